#pragma once

#include "hid/boot_port_places.h"
#include "hid/bus_devices.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <memory>

// The family's devices on the bus, kept up to date by udev's events: a monitor on udev's
// netlink source, filtered to the hidraw and tty subsystems, heard on a thread of its own.
//
// That thread lists the bus once when the monitor starts (after it listens, so that nothing
// that comes meanwhile is missed), reads each device that arrives once, on its event (its USB
// position, serial number and IDs), and drops each one whose remove event comes; it lists the
// bus in full again only when the monitor reports lost events (ENOBUFS) or an error, or when
// more changes wait than are kept for the owner's thread. It hands what changed to the owner's
// thread in batches, by a queued call: the owner's thread never waits for udev or sysfs.
//
// The thread only reads from the socket and from sysfs, so a storm of events costs it a
// read each (events for one device that come together are read once) and costs the owner
// one batch per turn of its event loop; memory stays bounded.
class DeviceMonitor : public QObject
{
    Q_OBJECT

public:
    explicit DeviceMonitor(const BusVendors &vendors, QObject *parent = nullptr);
    ~DeviceMonitor() override; // the thread ends before it returns

    // opens the monitor and starts its thread; false, with the reason in `error`, when udev's
    // monitor cannot be opened (the owner lists the bus itself then)
    bool start(QString *error);
    bool isRunning() const { return running; }
    // true once the first full listing has arrived
    bool hasListed() const { return listings > 0; }
    // the full listings so far, the first one included
    int listingCount() const { return listings; }

    // the devices on the bus now, in the order of sortBusDevices
    QList<ListedDevice> devices() const;
    // those at one position ("" for those whose position cannot be read)
    QList<ListedDevice> devicesAt(const QString &position) const;

    // the boot ports' positions, kept by the monitor's thread as it reads their events: for
    // port searches on other threads
    std::shared_ptr<const BootPortPlaces> bootPorts() const { return places; }

signals:
    // the devices at these positions changed (or a full listing came: every position that had
    // or has a device); `events` counts the events behind the change at each position
    void changed(const QHash<QString, int> &events);
    // a full listing replaced the devices after lost events or an error: says why
    void listedAgain(const QString &why);

private:
    class Listener;
    struct Batch;

    void takeBatches();

    const BusVendors vendors;
    const std::shared_ptr<BootPortPlaces> places = std::make_shared<BootPortPlaces>();
    std::unique_ptr<Listener> listener;
    bool running = false;
    int listings = 0;
    QHash<QString, BusDevice> bySysPath;
};
