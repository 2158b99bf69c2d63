#include "device_monitor.h"

#include <QMetaObject>
#include <QMutex>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <libudev.h>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// the socket's receive buffer: room for a burst of the kernel's events while the thread reads
constexpr int kReceiveBuffer = 4 * 1024 * 1024;
// changes read in a row before they are handed over, so that a storm reaches the owner in
// batches and not at its end
constexpr int kBatchChanges = 256;
// events behind the changes waiting for the owner's thread; past it the changes are dropped
// for a full listing
constexpr int kMostWaiting = 8192;
// events read but not yet looked up; past it, they are dropped for a full listing
constexpr size_t kMostPending = 4096;

// a boot port (order 2) as the port searches take it
FoundBootPort bootPortOf(const BusDevice &port)
{
    return FoundBootPort{port.device.text, port.device.serial, port.device.position};
}

} // namespace

// a device's state after the events the thread read for it: null when it left
struct DeviceMonitor::Batch {
    bool full = false;          // `devices` is the whole bus
    QString why;                // of a full listing after the first: what made it
    QList<BusDevice> devices;   // full: every device; else those that arrived or changed
    QStringList removed;        // sysfs paths of nodes that left (or are no longer ours)
    QHash<QString, int> events; // events read per sysfs path
};

class DeviceMonitor::Listener
{
public:
    Listener(DeviceMonitor *owner, const BusVendors &vendors, std::shared_ptr<BootPortPlaces> places)
        : owner(owner)
        , vendors(vendors)
        , places(std::move(places))
    {
    }

    ~Listener()
    {
        if (thread.joinable()) {
            stopping = true;
            wake();
            thread.join();
        }
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    bool open(QString *error)
    {
        context = udev_new();
        if (!context) {
            *error = QStringLiteral("udev cannot be opened");
            return false;
        }
        errno = 0;
        monitor = udev_monitor_new_from_netlink(context, "udev");
        if (!monitor) {
            *error = QStringLiteral("udev's monitor cannot be opened (%1)").arg(errnoText());
            return false;
        }
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "hidraw", nullptr);
        udev_monitor_filter_add_match_subsystem_devtype(monitor, "tty", nullptr);
        udev_monitor_set_receive_buffer_size(monitor, kReceiveBuffer);
        if (udev_monitor_enable_receiving(monitor) < 0) {
            *error = QStringLiteral("udev's monitor cannot listen (%1)").arg(errnoText());
            return false;
        }
        const int fd = udev_monitor_get_fd(monitor);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd < 0) {
            *error = QStringLiteral("no event descriptor for the monitor's thread (%1)").arg(errnoText());
            return false;
        }
        thread = std::thread([this] { run(); });
        return true;
    }

    // what the thread has handed over since the last call
    std::vector<Batch> take()
    {
        QMutexLocker lock(&mutex);
        posted = false;
        waiting = 0;
        std::vector<Batch> taken;
        taken.swap(outbox);
        return taken;
    }

private:
    static QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno ? errno : EIO)); }

    void wake()
    {
        const std::uint64_t one = 1;
        if (wakeFd >= 0)
            (void)!::write(wakeFd, &one, sizeof one);
    }

    void run()
    {
        listBus(QString());
        const int fd = udev_monitor_get_fd(monitor);
        while (!stopping) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            // waits only while nothing read is left to look up
            if (::poll(fds, 2, pending.empty() ? -1 : 0) < 0 && errno != EINTR) {
                const QString why = QStringLiteral("the monitor's socket failed (%1)").arg(errnoText());
                pauseAfterFailure();
                listBusAfter(why);
                continue;
            }
            if (fds[1].revents & POLLIN) {
                std::uint64_t count;
                (void)!::read(wakeFd, &count, sizeof count);
            }
            if (stopping)
                break;
            const QString lost = drain();
            if (!lost.isEmpty()) {
                if (lost.startsWith(QLatin1String("the monitor failed")))
                    pauseAfterFailure();
                listBusAfter(lost);
                continue;
            }
            lookUpOne();
        }
        dropPending();
    }

    // a socket that fails over and over is not listed after in a busy loop: a second between
    // the listings (the owner's end still ends the wait)
    void pauseAfterFailure()
    {
        pollfd wakeUp{wakeFd, POLLIN, 0};
        ::poll(&wakeUp, 1, 1000);
    }

    // reads every event waiting on the socket; what made events lost, or empty
    QString drain()
    {
        for (;;) {
            errno = 0;
            udev_device *device = udev_monitor_receive_device(monitor);
            if (!device) {
                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == 0)
                    return QString();
                if (errno == EINTR)
                    continue;
                return errno == ENOBUFS ? QStringLiteral("events were lost")
                                        : QStringLiteral("the monitor failed (%1)").arg(errnoText());
            }
            const QString sysPath = QString::fromUtf8(udev_device_get_syspath(device));
            auto found = pending.find(sysPath);
            if (found == pending.end()) {
                order.push_back(sysPath);
                found = pending.emplace(sysPath, Pending{}).first;
            } else {
                udev_device_unref(found->second.latest);
            }
            found->second.latest = device;
            ++found->second.events;
            if (pending.size() > kMostPending)
                return QStringLiteral("more events came than could be read");
        }
    }

    // looks the device of the oldest pending event up, and hands the batch over when
    // nothing more waits or it is full
    void lookUpOne()
    {
        if (!order.empty()) {
            const QString sysPath = order.front();
            order.erase(order.begin());
            const auto found = pending.find(sysPath);
            udev_device *device = found->second.latest;
            current.events[sysPath] += found->second.events;
            pending.erase(found);
            const bool removed = qstrcmp(udev_device_get_action(device), "remove") == 0;
            std::optional<BusDevice> read;
            if (!removed)
                read = readBusDevice(device, vendors);
            udev_device_unref(device);
            current.devices.erase(std::remove_if(current.devices.begin(), current.devices.end(),
                                                 [&](const BusDevice &d) { return d.sysPath == sysPath; }),
                                  current.devices.end());
            current.removed.removeAll(sysPath);
            if (read)
                current.devices << *read;
            else
                current.removed << sysPath;
            // a boot port's place at once, for the port searches that wait for it
            const QString portName = sysPath.section(QLatin1Char('/'), -1);
            if (read && read->order == 2)
                places->set(bootPortOf(*read));
            else if (sysPath.contains(QLatin1String("/tty/")))
                places->remove(portName);
        }
        if (current.events.isEmpty() || (!order.empty() && current.events.size() < kBatchChanges))
            return;
        Batch batch;
        std::swap(batch, current);
        handOver(std::move(batch));
    }

    void listBusAfter(const QString &why)
    {
        dropPending();
        listBus(why);
    }

    void listBus(const QString &why)
    {
        Batch batch;
        batch.full = true;
        batch.why = why;
        batch.devices = listBusDevices(context, vendors);
        QList<FoundBootPort> ports;
        for (const BusDevice &device : qAsConst(batch.devices)) {
            if (device.order == 2)
                ports << bootPortOf(device);
        }
        places->replace(ports);
        // what was read before the listing is in it
        QMutexLocker lock(&mutex);
        outbox.clear();
        waiting = 0;
        lock.unlock();
        handOver(std::move(batch));
    }

    void dropPending()
    {
        for (auto &entry : pending)
            udev_device_unref(entry.second.latest);
        pending.clear();
        order.clear();
        current = Batch();
    }

    void handOver(Batch batch)
    {
        QMutexLocker lock(&mutex);
        if (batch.full) {
            waiting += 1;
        } else {
            for (const int events : qAsConst(batch.events))
                waiting += events;
        }
        if (waiting > kMostWaiting) {
            // the owner's thread does not keep up: a full listing in place of it all
            lock.unlock();
            listBus(QStringLiteral("more changes came than could be handed over"));
            return;
        }
        outbox.push_back(std::move(batch));
        if (posted)
            return;
        posted = true;
        DeviceMonitor *to = owner;
        QMetaObject::invokeMethod(to, [to] { to->takeBatches(); }, Qt::QueuedConnection);
    }

    struct Pending {
        udev_device *latest = nullptr;
        int events = 0;
    };

    DeviceMonitor *const owner;
    const BusVendors vendors;
    const std::shared_ptr<BootPortPlaces> places;
    udev *context = nullptr;
    udev_monitor *monitor = nullptr;
    int wakeFd = -1;
    std::thread thread;
    std::atomic<bool> stopping{false};
    // the thread's own
    std::map<QString, Pending> pending;
    std::vector<QString> order;
    Batch current;
    // shared with the owner's thread
    QMutex mutex;
    std::vector<Batch> outbox;
    int waiting = 0;
    bool posted = false;
};

DeviceMonitor::DeviceMonitor(const BusVendors &vendors, QObject *parent)
    : QObject(parent)
    , vendors(vendors)
{
}

DeviceMonitor::~DeviceMonitor()
{
    listener.reset();
}

bool DeviceMonitor::start(QString *error)
{
    if (running)
        return true;
    auto opened = std::make_unique<Listener>(this, vendors, places);
    if (!opened->open(error))
        return false;
    listener = std::move(opened);
    running = true;
    return true;
}

QList<ListedDevice> DeviceMonitor::devices() const
{
    QList<BusDevice> all = bySysPath.values();
    sortBusDevices(all);
    QList<ListedDevice> listed;
    listed.reserve(all.size());
    for (const BusDevice &device : qAsConst(all))
        listed << device.device;
    return listed;
}

QList<ListedDevice> DeviceMonitor::devicesAt(const QString &position) const
{
    QList<BusDevice> here;
    for (const BusDevice &device : bySysPath) {
        if (device.device.position == position)
            here << device;
    }
    sortBusDevices(here);
    QList<ListedDevice> listed;
    for (const BusDevice &device : qAsConst(here))
        listed << device.device;
    return listed;
}

void DeviceMonitor::takeBatches()
{
    if (!listener)
        return;
    QHash<QString, int> events;
    QStringList why;
    bool listed = false;
    for (Batch &batch : listener->take()) {
        if (batch.full) {
            listed = true;
            for (const BusDevice &device : qAsConst(bySysPath))
                events[device.device.position] += 1;
            bySysPath.clear();
            for (const BusDevice &device : qAsConst(batch.devices)) {
                bySysPath.insert(device.sysPath, device);
                events[device.device.position] += 1;
            }
            ++listings;
            if (!batch.why.isEmpty())
                why << batch.why;
            continue;
        }
        for (const QString &sysPath : qAsConst(batch.removed)) {
            // an event for a device already gone, or never one of ours: nothing changes
            const auto found = bySysPath.find(sysPath);
            if (found == bySysPath.end())
                continue;
            events[found->device.position] += batch.events.value(sysPath, 1);
            bySysPath.erase(found);
        }
        for (const BusDevice &device : qAsConst(batch.devices)) {
            const int count = batch.events.value(device.sysPath, 1);
            const auto before = bySysPath.find(device.sysPath);
            if (before != bySysPath.end() && before->device.position != device.device.position)
                events[before->device.position] += count;
            events[device.device.position] += count;
            bySysPath.insert(device.sysPath, device);
        }
    }
    for (const QString &reason : qAsConst(why))
        emit listedAgain(reason);
    if (!events.isEmpty() || listed)
        emit changed(events);
}
