#pragma once

#include "device.h"
#include "emulated_device.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace emu {

class BusEventBridge;
class HidReplyWriter;

// The emulated USB bus of this process: a umockdev testbed on which devices are plugged in
// the mode they are in (firmware: a HID device with one hidraw node per interface; boot
// loader: the CDC ACM port 8888:CDC0), so that the unmodified hidapi and Qt Serial Port calls
// of the same process find them. Lives in the Qt thread; the process must run under
// LD_PRELOAD=libumockdev-preload.so.0 (see preload.h). One bus per process.
//
// The bus feeds the model what the host writes and carries out what it answers: replies
// after their delays (HID input reports from a thread of their own, since the host waits for
// them with the Qt thread blocked in hid_read_timeout; serial bytes from the Qt event loop),
// and bus events (restart into the other mode, unplug) after theirs. A device keeps its USB
// port and its tty name across re-plugs.
//
// tty names are ttyACM<n> with n = $BOOT_EMU_TTY_BASE (default: this process id × 100) plus
// the device's index on the bus, so processes that run at the same time never share Qt's
// lock file /var/lock/LCK..<name>.
class UsbBus : public QObject
{
    Q_OBJECT

public:
    explicit UsbBus(QObject *parent = nullptr);
    ~UsbBus() override; // unplugs every device and removes the testbed with its directory

    // false when the process does not run under the preload, or the testbed could not be set up
    bool isActive() const { return active; }
    QString errorString() const { return error; }

    // plugs the device in its current mode; false (see errorString) when the bus is not
    // active, the device is already plugged or its mode is Gone. The bus shares ownership
    // of the device until it leaves the bus for good (the bus is destroyed).
    bool plug(std::shared_ptr<EmulatedDevice> device);
    // takes the device off the bus as a cable pull would: the nodes vanish, an open port sees
    // an error, pending replies and events are dropped; the model is not told (its mode stays)
    void unplug(EmulatedDevice *device);

    bool isPlugged(const EmulatedDevice *device) const;
    // the mode the device is on the bus in; Gone when it is not plugged
    Mode pluggedMode(const EmulatedDevice *device) const;
    // the CDC port's name (ttyACM<n>, fixed for the device from its first plug on); empty for
    // a device the bus has never seen
    QString portName(const EmulatedDevice *device) const;
    // the hidraw nodes (/dev/hidraw<n>) while the device is plugged in firmware mode
    QStringList hidrawNodes(const EmulatedDevice *device) const;

    // bytes of the device's replies that its CDC port has not taken yet because the host
    // does not read (0 when it is not plugged as a port); stays near the queue limit
    qint64 serialBacklog(const EmulatedDevice *device) const;

    // the testbed's root directory (its /dev and /sys live below)
    QString rootDir() const;
    // bytes a CDC port may hold for a host that does not read, before replies wait
    void setSerialQueueLimit(qint64 bytes) { serialQueueLimit = bytes; }

signals:
    void deviceArrived(emu::EmulatedDevice *device, emu::Mode mode);
    void deviceLeft(emu::EmulatedDevice *device, emu::Mode mode);
    // the bus has carried out an event the device asked for (after the device left and,
    // for a restart, came back in its new mode)
    void busEventDone(emu::EmulatedDevice *device, emu::BusEvent event);

private:
    struct Slot;

    Slot *find(const EmulatedDevice *device) const;
    bool addNodes(Slot &slot);
    void removeNodes(Slot &slot);
    void detachStaleTty(Slot &slot);
    bool addFirmwareNodes(Slot &slot);
    bool addBootLoaderNodes(Slot &slot);
    // umockdev's steps of a plug; on failure they say why in `error`
    bool addTree(const QString &tree, const QString &what);
    bool attachHandler(const QString &nodeName, UMockdevIoctlBase *handler); // takes the reference
    void detachHandler(const QString &nodeName);
    // an event the device asked for, carried out after its delay unless the plug has ended
    void scheduleEvent(EmulatedDevice *device, quint64 generation, BusEvent event, int delayMs);
    void carryOut(EmulatedDevice *device, quint64 generation, BusEvent event);
    bool makeNodeLink(const QString &name, const QString &target);
    void removeNodeLink(const QString &name);

    UMockdevTestbed *testbed = nullptr;
    bool active = false;
    QString error;
    QString root;
    std::shared_ptr<HidReplyWriter> hidWriter;
    std::unique_ptr<BusEventBridge> workerEvents;
    std::map<const EmulatedDevice *, std::unique_ptr<Slot>> devices; // every device the bus has seen
    int nextPort = 1;
    int nextHidSequence = 1;
    int nextHidraw = 0;
    qint64 ttyBase = 0;
    quint64 nextGeneration = 1;
    qint64 serialQueueLimit;
    static int instances;
};

} // namespace emu

Q_DECLARE_METATYPE(emu::Mode)
Q_DECLARE_METATYPE(emu::BusEvent)
Q_DECLARE_METATYPE(emu::EmulatedDevice *)
