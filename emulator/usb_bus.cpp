#include "usb_bus.h"

#include "bus_event_bridge.h"
#include "hid_reply_writer.h"
#include "hidraw_endpoint.h"
#include "ioctl_handlers.h"
#include "raw_pty.h"
#include "serial_pump.h"
#include "usb_tree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

// GLib names struct members `signals`, which Qt defines as a keyword
#pragma push_macro("signals")
#undef signals
#include <umockdev.h>
#pragma pop_macro("signals")

#include <atomic>
#include <mutex>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace emu {

struct UsbBus::Slot {
    std::shared_ptr<EmulatedDevice> device;
    std::shared_ptr<std::mutex> modelLock = std::make_shared<std::mutex>();
    int port = 0;
    qint64 ttyNumber = 0;
    Mode mode = Mode::Gone;   // as what it is on the bus now
    quint64 generation = 0;   // changes at every plug and unplug: late events are dropped
    QStringList sysPaths;     // parents first
    QStringList nodes;        // hidraw names under /dev, each with a handler attached
    QString ttyNode;          // the CDC port's name under /dev while plugged in boot mode
    std::shared_ptr<std::atomic<bool>> ttyGone; // makes the port's handler fail every call
    // the port's handler stays attached after an unplug, so that a host that still holds the
    // port open gets EIO; it is replaced when the device comes back under the same name
    QString staleTty;
    std::vector<std::shared_ptr<RawPty>> ptys;
    std::vector<std::shared_ptr<HidrawEndpoint>> endpoints;
    std::unique_ptr<QObject> plugLife; // parent of the pump and the event timers of this plug
    SerialPump *pump = nullptr;        // in boot-loader mode
};

int UsbBus::instances = 0;

namespace {

qint64 ttyBaseFromEnvironment()
{
    bool ok = false;
    const qint64 base = qEnvironmentVariable("BOOT_EMU_TTY_BASE").toLongLong(&ok);
    if (ok && base >= 0)
        return base;
    return qint64(::getpid()) * 100;
}

QString takeError(GError *error)
{
    const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    if (error)
        g_error_free(error);
    return text;
}

} // namespace

UsbBus::UsbBus(QObject *parent)
    : QObject(parent)
    , workerEvents(std::make_unique<BusEventBridge>(this))
    , serialQueueLimit(SerialPump::kDefaultQueueLimit)
{
    qRegisterMetaType<emu::Mode>();
    qRegisterMetaType<emu::BusEvent>();
    qRegisterMetaType<emu::EmulatedDevice *>();
    if (instances++ > 0) {
        error = QStringLiteral("another emulated USB bus exists in this process");
        return;
    }
    // umockdev makes its directory in TMPDIR, which a test run sets to a private one
    const QString tmp = qEnvironmentVariable("TMPDIR");
    if (!tmp.isEmpty()) {
        QDir().mkpath(tmp);
        // a private TMPDIR is ours alone: what is left there was left by a run that died
        if (tmp == qEnvironmentVariable("BOOT_EMU_PRIVATE_TMPDIR")) {
            const QDir dir(tmp);
            for (const QString &stale : dir.entryList({QStringLiteral("umockdev.*")}, QDir::Dirs | QDir::Hidden))
                QDir(dir.filePath(stale)).removeRecursively();
        }
    }
    testbed = umockdev_testbed_new();
    if (!testbed) {
        error = QStringLiteral("umockdev could not set up its testbed");
        return;
    }
    gchar *rootDir = umockdev_testbed_get_root_dir(testbed);
    root = QString::fromLocal8Bit(rootDir);
    g_free(rootDir);
    // umockdev answers ioctls through unix sockets below the root; a longer path than a
    // socket address holds leaves every device silently without its nodes
    constexpr int kSocketPathMax = 107;
    const int longestSocket = root.toLocal8Bit().size()
                              + int(qstrlen("/ioctl/dev/hidraw")) + 12;
    if (longestSocket > kSocketPathMax) {
        error = QStringLiteral("the testbed directory %1 is too deep for umockdev's sockets; "
                               "set TMPDIR to a shorter directory").arg(root);
        return;
    }
    // only meaningful after the testbed exists (umockdev caches the first answer)
    if (!umockdev_in_mock_environment()) {
        error = QStringLiteral("not running under LD_PRELOAD=libumockdev-preload.so.0");
        return;
    }
    QDir().mkpath(root + QStringLiteral("/dev"));
    hidWriter = std::make_shared<HidReplyWriter>();
    ttyBase = ttyBaseFromEnvironment();
    active = true;
}

UsbBus::~UsbBus()
{
    workerEvents.reset();
    for (auto &entry : devices) {
        Slot &slot = *entry.second;
        if (slot.mode != Mode::Gone)
            removeNodes(slot);
        detachStaleTty(slot);
    }
    devices.clear();
    if (testbed)
        g_object_unref(testbed);
    --instances;
}

UsbBus::Slot *UsbBus::find(const EmulatedDevice *device) const
{
    const auto it = devices.find(device);
    return it == devices.end() ? nullptr : it->second.get();
}

bool UsbBus::plug(std::shared_ptr<EmulatedDevice> device)
{
    if (!active) {
        if (error.isEmpty())
            error = QStringLiteral("the bus is not active");
        return false;
    }
    if (!device) {
        error = QStringLiteral("no device to plug");
        return false;
    }
    Slot *slot = find(device.get());
    if (slot && slot->mode != Mode::Gone) {
        error = QStringLiteral("the device is plugged already");
        return false;
    }
    if (!slot) {
        auto created = std::make_unique<Slot>();
        created->device = device;
        created->port = nextPort++;
        created->ttyNumber = ttyBase + created->port - 1;
        slot = created.get();
        devices.emplace(device.get(), std::move(created));
    }
    if (!addNodes(*slot))
        return false;
    emit deviceArrived(device.get(), slot->mode);
    return true;
}

void UsbBus::unplug(EmulatedDevice *device)
{
    Slot *slot = find(device);
    if (!slot || slot->mode == Mode::Gone)
        return;
    const Mode before = slot->mode;
    removeNodes(*slot);
    emit deviceLeft(device, before);
}

bool UsbBus::isPlugged(const EmulatedDevice *device) const
{
    return pluggedMode(device) != Mode::Gone;
}

Mode UsbBus::pluggedMode(const EmulatedDevice *device) const
{
    const Slot *slot = find(device);
    return slot ? slot->mode : Mode::Gone;
}

QString UsbBus::portName(const EmulatedDevice *device) const
{
    const Slot *slot = find(device);
    return slot ? QStringLiteral("ttyACM%1").arg(slot->ttyNumber) : QString();
}

QStringList UsbBus::hidrawNodes(const EmulatedDevice *device) const
{
    const Slot *slot = find(device);
    QStringList nodes;
    if (slot && slot->mode == Mode::Firmware) {
        for (const QString &name : slot->nodes)
            nodes << QStringLiteral("/dev/") + name;
    }
    return nodes;
}

qint64 UsbBus::serialBacklog(const EmulatedDevice *device) const
{
    const Slot *slot = find(device);
    return slot && slot->pump ? slot->pump->writeBacklog() : 0;
}

QString UsbBus::rootDir() const
{
    return root;
}

bool UsbBus::addNodes(Slot &slot)
{
    Mode mode;
    {
        std::lock_guard<std::mutex> lock(*slot.modelLock);
        mode = slot.device->mode();
    }
    slot.generation = nextGeneration++;
    slot.plugLife = std::make_unique<QObject>();
    bool ok = false;
    if (mode == Mode::Firmware)
        ok = addFirmwareNodes(slot);
    else if (mode == Mode::BootLoader)
        ok = addBootLoaderNodes(slot);
    else
        error = QStringLiteral("a device that is gone cannot be plugged");
    if (!ok) {
        slot.mode = mode; // lets removeNodes clean up whatever was made
        removeNodes(slot);
        return false;
    }
    slot.mode = mode;
    return true;
}

bool UsbBus::addFirmwareNodes(Slot &slot)
{
    HidIdentity identity;
    {
        std::lock_guard<std::mutex> lock(*slot.modelLock);
        identity = slot.device->hidIdentity();
    }
    QList<HidInterfaceNode> interfaces;
    for (int i = 0; i < qMax(1, identity.interfaces); ++i) {
        auto pty = std::make_shared<RawPty>();
        if (!pty->isOpen()) {
            error = pty->errorString();
            return false;
        }
        HidInterfaceNode node;
        node.hidName = hidDeviceName(identity, nextHidSequence++);
        node.hidrawName = QStringLiteral("hidraw%1").arg(nextHidraw++);
        node.nodeName = identity.pathHint.isEmpty() ? node.hidrawName
                                                    : node.hidrawName + QLatin1Char('-') + identity.pathHint;
        node.major = pty->deviceMajor();
        node.minor = pty->deviceMinor();
        interfaces << node;
        slot.ptys.push_back(pty);
    }
    slot.sysPaths = firmwareTreePaths(slot.port, interfaces);
    if (!addTree(firmwareTree(slot.port, identity, interfaces), QStringLiteral("the HID device")))
        return false;

    EmulatedDevice *device = slot.device.get();
    const quint64 generation = slot.generation;
    const auto events = workerEvents->sink([this, device, generation](BusEvent event, int delayMs) {
        scheduleEvent(device, generation, event, delayMs);
    });
    for (int i = 0; i < interfaces.size(); ++i) {
        const HidInterfaceNode &node = interfaces.at(i);
        const std::shared_ptr<RawPty> &pty = slot.ptys.at(size_t(i));
        if (!makeNodeLink(node.nodeName, pty->slavePath()))
            return false;
        auto endpoint = std::make_shared<HidrawEndpoint>(slot.device, slot.modelLock, hidWriter, pty->masterFd(),
                                                         events);
        slot.endpoints.push_back(endpoint);
        if (!attachHandler(node.nodeName, newHidrawHandler(endpoint)))
            return false;
        slot.nodes << node.nodeName;
    }
    return true;
}

bool UsbBus::addBootLoaderNodes(Slot &slot)
{
    CdcIdentity identity;
    HidIdentity family;
    {
        std::lock_guard<std::mutex> lock(*slot.modelLock);
        identity = slot.device->cdcIdentity();
        family = slot.device->hidIdentity();
    }
    auto pty = std::make_shared<RawPty>();
    if (!pty->isOpen()) {
        error = pty->errorString();
        return false;
    }
    slot.ptys.push_back(pty);
    CdcPortNode tty;
    tty.ttyName = QStringLiteral("ttyACM%1").arg(slot.ttyNumber);
    tty.major = pty->deviceMajor();
    tty.minor = pty->deviceMinor();

    slot.sysPaths = bootLoaderTreePaths(slot.port, tty);
    if (!addTree(bootLoaderTree(slot.port, identity, family, tty), QStringLiteral("the CDC port")))
        return false;
    if (!makeNodeLink(tty.ttyName, pty->slavePath()))
        return false;
    detachStaleTty(slot);
    slot.ttyGone = std::make_shared<std::atomic<bool>>(false);
    if (!attachHandler(tty.ttyName, newTtyPassThrough(slot.ttyGone)))
        return false;
    slot.ttyNode = tty.ttyName;

    std::shared_ptr<EmulatedDevice> device = slot.device;
    std::shared_ptr<std::mutex> modelLock = slot.modelLock;
    auto *pump = new SerialPump(
        pty->masterFd(),
        [device, modelLock](const QByteArray &bytes) {
            std::lock_guard<std::mutex> lock(*modelLock);
            return device->serialBytes(bytes);
        },
        [pty] { return pty->unreadByHost(); }, slot.plugLife.get());
    pump->setQueueLimit(serialQueueLimit);
    slot.pump = pump;
    const quint64 generation = slot.generation;
    EmulatedDevice *raw = device.get();
    connect(
        pump, &SerialPump::busEvent, this,
        [this, raw, generation](BusEvent event) { carryOut(raw, generation, event); }, Qt::QueuedConnection);
    return true;
}

void UsbBus::removeNodes(Slot &slot)
{
    // no more replies, events or bytes from this plug
    for (const auto &endpoint : slot.endpoints)
        endpoint->disconnect();
    slot.pump = nullptr;
    slot.plugLife.reset();
    for (const QString &name : qAsConst(slot.nodes))
        detachHandler(name);
    if (slot.ttyGone) {
        slot.ttyGone->store(true);
        slot.ttyGone.reset();
        slot.staleTty = slot.ttyNode;
    }
    // bottom-up: removing a parent alone leaves its children's nodes behind
    for (int i = slot.sysPaths.size() - 1; i >= 0; --i) {
        const QByteArray path = (QStringLiteral("/sys") + slot.sysPaths.at(i)).toUtf8();
        if (QFileInfo::exists(root + QString::fromUtf8(path)))
            umockdev_testbed_remove_device(testbed, path.constData());
    }
    for (const QString &name : qAsConst(slot.nodes))
        removeNodeLink(name);
    if (!slot.ttyNode.isEmpty())
        removeNodeLink(slot.ttyNode);
    slot.ttyNode.clear();
    // closing the masters is what an open port or hidraw handle sees as the device leaving
    slot.ptys.clear();
    slot.endpoints.clear();
    slot.nodes.clear();
    slot.sysPaths.clear();
    slot.mode = Mode::Gone;
    slot.generation = nextGeneration++;
}

void UsbBus::carryOut(EmulatedDevice *device, quint64 generation, BusEvent event)
{
    Slot *slot = find(device);
    if (!slot || slot->generation != generation || event == BusEvent::None)
        return;
    const Mode before = slot->mode;
    removeNodes(*slot);
    {
        std::lock_guard<std::mutex> lock(*slot->modelLock);
        device->eventDone(event);
    }
    bool back = false;
    if (event != BusEvent::Unplug) {
        back = addNodes(*slot);
        if (!back)
            qWarning("emulated bus: the device could not come back: %s", qPrintable(error));
    }
    QPointer<UsbBus> self(this);
    emit deviceLeft(device, before);
    if (self && back && slot->mode != Mode::Gone)
        emit deviceArrived(device, slot->mode);
    if (self)
        emit busEventDone(device, event);
}

void UsbBus::detachStaleTty(Slot &slot)
{
    if (slot.staleTty.isEmpty())
        return;
    detachHandler(slot.staleTty);
    slot.staleTty.clear();
}

bool UsbBus::addTree(const QString &tree, const QString &what)
{
    GError *gerror = nullptr;
    if (umockdev_testbed_add_from_string(testbed, tree.toUtf8().constData(), &gerror))
        return true;
    error = QStringLiteral("umockdev refused %1: %2").arg(what, takeError(gerror));
    return false;
}

bool UsbBus::attachHandler(const QString &nodeName, UMockdevIoctlBase *handler)
{
    GError *gerror = nullptr;
    const QByteArray devNode = (QStringLiteral("/dev/") + nodeName).toUtf8();
    const bool attached = umockdev_testbed_attach_ioctl(testbed, devNode.constData(), handler, &gerror);
    g_object_unref(handler);
    if (!attached) {
        error = QStringLiteral("umockdev refused the handler of %1: %2")
                    .arg(QString::fromUtf8(devNode), takeError(gerror));
    }
    return attached;
}

void UsbBus::detachHandler(const QString &nodeName)
{
    GError *gerror = nullptr;
    const QByteArray devNode = (QStringLiteral("/dev/") + nodeName).toUtf8();
    if (!umockdev_testbed_detach_ioctl(testbed, devNode.constData(), &gerror))
        qWarning("emulated bus: detaching %s: %s", devNode.constData(), qPrintable(takeError(gerror)));
}

void UsbBus::scheduleEvent(EmulatedDevice *device, quint64 generation, BusEvent event, int delayMs)
{
    Slot *slot = find(device);
    if (!slot || slot->generation != generation)
        return;
    // owned by the plug: a device that leaves first takes its pending events with it
    auto *timer = new QTimer(slot->plugLife.get());
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, device, generation, event] { carryOut(device, generation, event); });
    timer->start(delayMs);
}

bool UsbBus::makeNodeLink(const QString &name, const QString &target)
{
    const QByteArray linkPath = QFile::encodeName(root + QStringLiteral("/dev/") + name);
    ::unlink(linkPath.constData());
    if (::symlink(QFile::encodeName(target).constData(), linkPath.constData()) != 0) {
        error = QStringLiteral("cannot link %1 to %2: %3")
                    .arg(QString::fromLocal8Bit(linkPath), target, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

void UsbBus::removeNodeLink(const QString &name)
{
    ::unlink(QFile::encodeName(root + QStringLiteral("/dev/") + name).constData());
}

} // namespace emu
