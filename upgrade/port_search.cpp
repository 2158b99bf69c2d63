#include "port_search.h"

#include "hid/boot_port.h"
#include "hid/usb_position.h"

#include <QThreadPool>

namespace {

// a look is short; a few at once cover a line of many ports polling every 20 ms
constexpr int kSearchThreads = 4;

struct SearchPool {
    QThreadPool pool;
    SearchPool() { pool.setMaxThreadCount(kSearchThreads); }
};

Q_GLOBAL_STATIC(SearchPool, searchPool)

} // namespace

QList<FoundBootPort> findBootPorts(const PortListing &listing, const BootPortFilter &accepts)
{
    const QList<QSerialPortInfo> ports = listing ? listing() : QSerialPortInfo::availablePorts();
    QList<FoundBootPort> found;
    for (const QSerialPortInfo &info : ports) {
        if (accepts ? !accepts(info) : !isBootPort(info))
            continue;
        found << FoundBootPort{info.portName(), info.serialNumber(), serialPortUsbPosition(info.portName()).position};
    }
    return found;
}

QThreadPool *portSearchPool()
{
    return &searchPool()->pool;
}
