/*
 * Puts device models on an emulated USB bus as device trees with nodes under /dev, and takes them
 * through restarts. Each device has one slot, which outlasts an unplug; plugging fills it with
 * ptys, handlers and paths to suit the model's mode, and removeNodes() empties it again. An event
 * the model asks for reaches carryOut() through the event loop, where the nodes are removed, the
 * model is told, and after a restart new nodes are made before the signals go out. A generation
 * number, new at each plug and unplug, lets events of an earlier plug be recognised and dropped.
 */
#include "usb_bus.h"

#include "bus_event_bridge.h"
#include "hid_reply_writer.h"
#include "hidraw_endpoint.h"
#include "ioctl_handlers.h"
#include "node_flapper.h"
#include "raw_pty.h"
#include "restart_group.h"
#include "serial_pump.h"
#include "testbed.h"
#include "usb_tree.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace emu {

// What the bus knows of one device, plugged or not. The device, its lock, port and tty number
// outlast an unplug; the ptys, endpoints, nodes and paths belong to the current plug and are
// cleared by removeNodes().
struct UsbBus::Slot {
    std::shared_ptr<EmulatedDevice> device;
    // Handed to the hidraw endpoints and the pump's feed as well, so that calls into the model can
    // exclude each other; shared ownership keeps the mutex alive for a holder that outlasts the
    // slot.
    std::shared_ptr<std::mutex> modelLock = std::make_shared<std::mutex>();
    UsbPort port;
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
    std::shared_ptr<RestartGroup> restartGroup; // while its next restart waits for others
};

int UsbBus::instances = 0;

namespace {

// A number of zero or more from the environment is used as it is. Otherwise process 1234 starts at
// 123400, so two processes do not share a tty number while each has at most 100 devices.
qint64 ttyBaseFromEnvironment()
{
    bool ok = false;
    const qint64 base = qEnvironmentVariable("BOOT_EMU_TTY_BASE").toLongLong(&ok);
    if (ok && base >= 0)
        return base;
    return qint64(::getpid()) * 100;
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
    // The count goes up even for a bus that is refused, because the destructor lowers it for that
    // one too.
    if (instances++ > 0) {
        error = QStringLiteral("another emulated USB bus exists in this process");
        return;
    }
    testbed = std::make_unique<Testbed>();
    if (!testbed->isActive()) {
        error = testbed->errorString();
        return;
    }
    hidWriter = std::make_shared<HidReplyWriter>();
    ttyBase = ttyBaseFromEnvironment();
    active = true;
}

// The event source goes first, then the devices, then the hubs that carry them, and the testbed
// last, as the steps before it use it. No deviceLeft is sent. On an inactive bus both maps are
// empty, so the loops do not reach the testbed, which may be null.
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
    // hubs on hubs first: they sit in their hubs' folders
    for (auto hub = hubs.rbegin(); hub != hubs.rend(); ++hub)
        testbed->removeDevices(hubTreePaths(hub->second.at));
    testbed.reset();
    --instances;
}

UsbBus::Slot *UsbBus::find(const EmulatedDevice *device) const
{
    const auto it = devices.find(device);
    return it == devices.end() ? nullptr : it->second.get();
}

bool UsbBus::mayPlug(const std::shared_ptr<EmulatedDevice> &device)
{
    if (!active) {
        // A reason left by a failed setup is kept, as it says more than this general text.
        if (error.isEmpty())
            error = QStringLiteral("the bus is not active");
        return false;
    }
    if (!device) {
        error = QStringLiteral("no device to plug");
        return false;
    }
    const Slot *slot = find(device.get());
    if (slot && slot->mode != Mode::Gone) {
        error = QStringLiteral("the device is plugged already");
        return false;
    }
    return true;
}

// Returns the device's slot or makes one. The tty number is given out here once, so the boot port
// keeps its name through restarts and replugs, and the slot's shared pointer keeps the device
// alive until the bus goes.
UsbBus::Slot &UsbBus::slotOf(const std::shared_ptr<EmulatedDevice> &device)
{
    if (Slot *slot = find(device.get()))
        return *slot;
    auto created = std::make_unique<Slot>();
    created->device = device;
    created->ttyNumber = ttyBase + nextTtyIndex++;
    // The reference stays valid after the move below, which hands over the pointer and leaves the
    // Slot where it is.
    Slot &slot = *created;
    devices.emplace(device.get(), std::move(created));
    return slot;
}

// A new device takes the next root port; a known one goes back to the port it had last. Only a hub
// port can have been taken by another device meanwhile, since root port numbers are not given out
// twice.
bool UsbBus::plug(std::shared_ptr<EmulatedDevice> device)
{
    if (!mayPlug(device))
        return false;
    // Asked before slotOf(), which makes the slot and would let a new device look like a known
    // one.
    const bool seen = find(device.get()) != nullptr;
    Slot &slot = slotOf(device);
    if (!seen) {
        slot.port.rootPort = nextPort++;
        slot.port.address = slot.port.rootPort + 1;
    } else if (slot.port.hubPort > 0 && occupant(slot.port)) {
        error = QStringLiteral("another device is plugged on %1").arg(usbSysName(slot.port));
        return false;
    }
    return plugSlot(slot);
}

// The port is found and seen to be free before the slot is made or changed, so a refused plug
// leaves the device with the port it had.
bool UsbBus::plug(std::shared_ptr<EmulatedDevice> device, int hub, int hubPort)
{
    if (!mayPlug(device))
        return false;
    UsbPort port;
    if (!hubPortOf(hub, hubPort, &port)) {
        error = QStringLiteral("there is no such hub port on the bus (hub %1, port %2)").arg(hub).arg(hubPort);
        return false;
    }
    if (occupant(port)) {
        error = QStringLiteral("another device is plugged on %1").arg(usbSysName(port));
        return false;
    }
    Slot &slot = slotOf(device);
    if (usbSysName(slot.port) != usbSysName(port)) {
        // device numbers below hubs count on from 64, clear of the root ports' ones
        constexpr int kFirstHubAddress = 64;
        // The remainder is taken before the sum, so addresses stay within 64 to 127, the highest a
        // USB device can have; the plug after the one that got 127 gets 64 again.
        port.address = kFirstHubAddress + hubPlugs++ % kFirstHubAddress;
        slot.port = port;
    }
    return plugSlot(slot);
}

// Turns a hub number and a port on it, counted from 1, into a position: on a hub at a root port it
// fills hubPort, on a hub below another hub it fills subPort. The address copied along is still
// the hub's own, so a caller that uses the result for something new must set another.
bool UsbBus::hubPortOf(int hub, int hubPort, UsbPort *port) const
{
    const auto found = hubs.find(hub);
    if (found == hubs.end() || hubPort < 1 || hubPort > found->second.ports)
        return false;
    *port = found->second.at;
    if (port->hubPort == 0)
        port->hubPort = hubPort;
    else
        port->subPort = hubPort;
    return true;
}

// The nodes are complete before deviceArrived goes out, so a receiver finds them there.
bool UsbBus::plugSlot(Slot &slot)
{
    if (!addNodes(slot))
        return false;
    emit deviceArrived(slot.device.get(), slot.mode);
    return true;
}

// Positions are compared by name. A device off the bus keeps its port in its slot but does not
// hold it, so another may take a hub port meanwhile.
const UsbBus::Slot *UsbBus::occupant(const UsbPort &port) const
{
    const QString position = usbSysName(port);
    for (const auto &entry : devices) {
        const Slot &slot = *entry.second;
        if (slot.mode != Mode::Gone && usbSysName(slot.port) == position)
            return &slot;
    }
    return nullptr;
}

// The hub's number is its root port, and 0 stands for failure. nextPort moves on only after the
// tree was accepted, so a failed call uses up no port.
int UsbBus::addHub(int ports)
{
    if (!active) {
        if (error.isEmpty())
            error = QStringLiteral("the bus is not active");
        return 0;
    }
    if (ports < 1 || ports > kMaxHubPorts) {
        error = QStringLiteral("a hub has 1 to %1 ports, not %2").arg(kMaxHubPorts).arg(ports);
        return 0;
    }
    const UsbPort port{nextPort, 0, nextPort + 1};
    if (!testbed->addTree(hubTree(port, ports), QStringLiteral("the hub"), &error))
        return 0;
    hubs.emplace(port.rootPort, Hub{port, ports});
    return nextPort++;
}

int UsbBus::addHub(int ports, int hub, int hubPort)
{
    UsbPort port;
    const auto found = hubs.find(hub);
    // Hubs nest one level deep: a hub whose own position already has a hub port is refused as a
    // parent.
    if (!active || found == hubs.end() || found->second.at.hubPort > 0 || !hubPortOf(hub, hubPort, &port)) {
        error = QStringLiteral("a hub goes on a port of a hub on a root port");
        return 0;
    }
    if (ports < 1 || ports > kMaxHubPorts) {
        error = QStringLiteral("a hub has 1 to %1 ports, not %2").arg(kMaxHubPorts).arg(ports);
        return 0;
    }
    // The number is worked out from the parent hub and the port, so looking it up in hubs tells
    // whether a hub sits there already.
    const int number = kHubOnHub * hub + hubPort;
    if (occupant(port) || hubs.count(number)) {
        error = QStringLiteral("%1 is taken").arg(usbSysName(port));
        return 0;
    }
    // Counts on from 32 by the hubs present, those on root ports included: with one hub there,
    // this one gets 33. Hubs stay until the bus goes, so the count does not fall back to a number
    // already used.
    port.address = 32 + int(hubs.size());
    if (!testbed->addTree(hubTree(port, ports), QStringLiteral("the hub"), &error))
        return 0;
    hubs.emplace(number, Hub{port, ports});
    return number;
}

// The whole list is checked before any slot is changed, so a refused call leaves nobody in the new
// group.
bool UsbBus::restartTogether(const QList<EmulatedDevice *> &members)
{
    std::vector<EmulatedDevice *> devices;
    for (EmulatedDevice *device : members) {
        const Slot *slot = find(device);
        const bool twice = std::find(devices.begin(), devices.end(), device) != devices.end();
        if (!slot || slot->mode == Mode::Gone || slot->restartGroup || twice) {
            error = QStringLiteral("a device to restart together is not plugged, or waits already");
            return false;
        }
        devices.push_back(device);
    }
    const auto group = std::make_shared<RestartGroup>(devices);
    for (EmulatedDevice *device : devices)
        find(device)->restartGroup = group;
    return true;
}

// Leaving may complete a restart group whose other members have all asked; their held restarts are
// then carried out here, after the signal.
void UsbBus::unplug(EmulatedDevice *device)
{
    Slot *slot = find(device);
    if (!slot || slot->mode == Mode::Gone)
        return;
    // removeNodes() sets the mode to Gone, so the one to announce is kept first.
    const Mode before = slot->mode;
    removeNodes(*slot);
    const std::shared_ptr<RestartGroup> ready = leaveRestartGroup(*slot);
    // A receiver of deviceLeft may delete the bus; the pointer then turns null and the release is
    // skipped.
    QPointer<UsbBus> self(this);
    emit deviceLeft(device, before);
    if (self && ready)
        releaseRestartGroup(*ready);
}

// The lambda looks the device up again at each call, so one that leaves or restarts during the
// flapping gives an empty list or its new nodes, not the old ones.
bool UsbBus::flap(EmulatedDevice *device, int events)
{
    Slot *slot = find(device);
    if (!slot || slot->mode == Mode::Gone)
        return false;
    // the nodes the host looks for, as they are at each step: the hidraw nodes, or the tty
    const auto nodes = [this, device] {
        QStringList paths;
        const Slot *now = find(device);
        for (const QString &path : now ? now->sysPaths : QStringList()) {
            if (path.contains(QLatin1String("/hidraw/")) || path.contains(QLatin1String("/tty/")))
                paths << path;
        }
        return paths;
    };
    auto *flapper = new NodeFlapper(testbed.get(), nodes, events, this);
    connect(flapper, &NodeFlapper::done, this, [this, device, flapper] {
        // Deleted later, because this runs inside the flapper's own signal.
        flapper->deleteLater();
        emit flapDone(device);
    });
    return true;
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

// The tty number belongs to the slot, so a device in firmware mode already has the name its boot
// port will get.
QString UsbBus::portName(const EmulatedDevice *device) const
{
    const Slot *slot = find(device);
    return slot ? QStringLiteral("ttyACM%1").arg(slot->ttyNumber) : QString();
}

QString UsbBus::position(const EmulatedDevice *device) const
{
    const Slot *slot = find(device);
    return slot ? usbSysName(slot->port) : QString();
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
    return testbed ? testbed->rootDir() : QString();
}

// Reads the mode under the lock and builds the nodes that suit it. A failure at any step leads to
// removeNodes(), which also copes with a plug made half-way and leaves the slot as Gone.
bool UsbBus::addNodes(Slot &slot)
{
    Mode mode;
    {
        std::lock_guard<std::mutex> lock(*slot.modelLock);
        mode = slot.device->mode();
    }
    // Taken before the nodes are made, because the event callbacks capture it while they are set
    // up.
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
    // Each interface has a pty of its own, and an identity that gives zero interfaces still gets
    // one.
    for (int i = 0; i < qMax(1, identity.interfaces); ++i) {
        auto pty = std::make_shared<RawPty>();
        if (!pty->isOpen()) {
            error = pty->errorString();
            return false;
        }
        HidInterfaceNode node;
        node.hidName = hidDeviceName(identity, nextHidSequence++);
        node.hidrawName = QStringLiteral("hidraw%1").arg(nextHidraw++);
        // The node hidraw3 with the hint abc becomes hidraw3-abc, while hidrawName stays hidraw3.
        node.nodeName = identity.pathHint.isEmpty() ? node.hidrawName
                                                    : node.hidrawName + QLatin1Char('-') + identity.pathHint;
        node.major = pty->deviceMajor();
        node.minor = pty->deviceMinor();
        interfaces << node;
        slot.ptys.push_back(pty);
    }
    // Stored before the tree is added, so that removeNodes() knows the paths if a later step
    // fails; removeDevices() passes over those that are not there.
    slot.sysPaths = firmwareTreePaths(slot.port, interfaces);

    EmulatedDevice *device = slot.device.get();
    const quint64 generation = slot.generation;
    // Captures the device and the generation rather than the slot: scheduleEvent() looks the slot
    // up again and drops the event if the plug has changed since.
    const auto events = workerEvents->sink([this, device, generation](BusEvent event, int delayMs) {
        scheduleEvent(device, generation, event, delayMs);
    });
    for (int i = 0; i < interfaces.size(); ++i) {
        const HidInterfaceNode &node = interfaces.at(i);
        const std::shared_ptr<RawPty> &pty = slot.ptys.at(size_t(i));
        if (!testbed->makeNodeLink(node.nodeName, pty->slavePath(), &error))
            return false;
        auto endpoint = std::make_shared<HidrawEndpoint>(slot.device, slot.modelLock, hidWriter, pty->masterFd(),
                                                         events);
        slot.endpoints.push_back(endpoint);
        if (!testbed->attachHandler(node.nodeName, newHidrawHandler(endpoint), &error))
            return false;
        slot.nodes << node.nodeName;
    }
    // the "add" events go out with the tree: as with a kernel, whoever they wake finds the
    // nodes there and answering
    return testbed->addTree(firmwareTree(slot.port, identity, interfaces), QStringLiteral("the HID device"), &error);
}

// Makes the link, the handler and the tree for one pty, then the pump between its master and the
// model. The pump comes last, so bytes a host writes before that wait in the pty.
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
    // the node answers before the tree's "add" events wake anyone
    if (!testbed->makeNodeLink(tty.ttyName, pty->slavePath(), &error))
        return false;
    // The handler left from the last boot port is attached under this same name, so it has to go
    // before the new one comes. The new handler needs a flag of its own, as the old one was set to
    // true when its plug ended.
    detachStaleTty(slot);
    slot.ttyGone = std::make_shared<std::atomic<bool>>(false);
    if (!testbed->attachHandler(tty.ttyName, newTtyPassThrough(slot.ttyGone), &error))
        return false;
    slot.ttyNode = tty.ttyName;
    if (!testbed->addTree(bootLoaderTree(slot.port, identity, family, tty), QStringLiteral("the CDC port"), &error))
        return false;

    // The pump's callbacks hold shared pointers of their own, so the model, its lock and the pty
    // stay valid for as long as the pump can call them.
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
    if (replyTurnaround) {
        const ReplyTurnaround sink = replyTurnaround;
        EmulatedDevice *replying = device.get();
        pump->setTurnaroundSink([sink, replying](qint64 microseconds) { sink(replying, microseconds); });
    }
    slot.pump = pump;
    const quint64 generation = slot.generation;
    EmulatedDevice *raw = device.get();
    // Queued, because carryOut() deletes the pump by way of plugLife, which must not happen while
    // the pump is still emitting. If the plug changes before delivery, the generation no longer
    // matches.
    connect(
        pump, &SerialPump::busEvent, this,
        [this, raw, generation](BusEvent event) { carryOut(raw, generation, event); }, Qt::QueuedConnection);
    return true;
}

// Undoes addNodes(), whole or half done. Whatever could still send bytes or events is silenced
// first; then the hidraw handlers, the tree, the links and at last the ptys go.
void UsbBus::removeNodes(Slot &slot)
{
    // no more replies, events or bytes from this plug
    for (const auto &endpoint : slot.endpoints)
        endpoint->disconnect();
    // plugLife owns the pump, so the plain pointer is cleared before the pump is deleted together
    // with the plug's pending event timers.
    slot.pump = nullptr;
    slot.plugLife.reset();
    for (const QString &name : qAsConst(slot.nodes))
        testbed->detachHandler(name);
    if (slot.ttyGone) {
        // From here the handler that stays behind fails its calls; its name is kept so that
        // detachStaleTty() can take it off later.
        slot.ttyGone->store(true);
        slot.ttyGone.reset();
        slot.staleTty = slot.ttyNode;
    }
    testbed->removeDevices(slot.sysPaths);
    for (const QString &name : qAsConst(slot.nodes))
        testbed->removeNodeLink(name);
    if (!slot.ttyNode.isEmpty())
        testbed->removeNodeLink(slot.ttyNode);
    slot.ttyNode.clear();
    // closing the masters is what an open port or hidraw handle sees as the device leaving
    slot.ptys.clear();
    slot.endpoints.clear();
    slot.nodes.clear();
    slot.sysPaths.clear();
    slot.mode = Mode::Gone;
    // With a new number, an event already queued for the plug that has just ended is dropped by
    // carryOut().
    slot.generation = nextGeneration++;
}

// Due events from the pump and from the timers both end here. The restart of a group member is
// held instead of done, while an unplug goes through at once, takes the device out of its group
// and may so set the others free.
void UsbBus::carryOut(EmulatedDevice *device, quint64 generation, BusEvent event)
{
    Slot *slot = find(device);
    if (!slot || slot->generation != generation || event == BusEvent::None)
        return;
    if (slot->restartGroup && event != BusEvent::Unplug) {
        // held until the group's last member asks for its restart
        const std::shared_ptr<RestartGroup> group = std::move(slot->restartGroup);
        // Slots of members that have not asked yet keep the group alive; once the last one asks,
        // this local pointer alone does so through the release.
        if (group->hold(device, event, generation))
            releaseRestartGroup(*group);
        return;
    }
    const std::shared_ptr<RestartGroup> ready = leaveRestartGroup(*slot);
    if (announce({reEnumerate(*slot, event)}) && ready)
        releaseRestartGroup(*ready);
}

// Takes the device off the bus, lets the model change its mode and, unless the event is an unplug,
// makes its new nodes. The record it returns holds the mode from before, which removeNodes()
// overwrites, and is what announce() later turns into signals.
UsbBus::Change UsbBus::reEnumerate(Slot &slot, BusEvent event)
{
    Change change{slot.device.get(), event, slot.mode, false};
    removeNodes(slot);
    {
        // Released before addNodes(), which locks the same mutex; a std::mutex locked twice by one
        // thread would hang here.
        std::lock_guard<std::mutex> lock(*slot.modelLock);
        slot.device->eventDone(event);
    }
    if (event != BusEvent::Unplug) {
        change.back = addNodes(slot);
        if (!change.back)
            qWarning("emulated bus: the device could not come back: %s", qPrintable(error));
    }
    return change;
}

// Sends left, arrived and done for each change in turn. Any receiver may delete the bus, so it is
// checked before each signal, and false tells the caller not to touch the bus again.
bool UsbBus::announce(const std::vector<Change> &changes)
{
    QPointer<UsbBus> self(this);
    for (const Change &change : changes) {
        if (self)
            emit deviceLeft(change.device, change.before);
        const Slot *slot = self ? find(change.device) : nullptr;
        // A receiver of deviceLeft may have unplugged the device again, and then no arrival is
        // sent. The slot itself is there as long as the bus is.
        if (self && change.back && slot->mode != Mode::Gone)
            emit deviceArrived(change.device, slot->mode);
        if (self)
            emit busEventDone(change.device, change.event);
    }
    return self;
}

// Empties the slot's pointer in any case, but returns the group only when this departure completed
// it and it holds restarts for the caller to release.
std::shared_ptr<RestartGroup> UsbBus::leaveRestartGroup(Slot &slot)
{
    const std::shared_ptr<RestartGroup> group = std::move(slot.restartGroup);
    return group && group->drop(slot.device.get()) ? group : nullptr;
}

// All restarts are carried out before the first signal is sent: with A and B held, both are
// plugged again, then A's signals go out, then B's. A receiver woken for A thus finds B restarted
// too.
void UsbBus::releaseRestartGroup(const RestartGroup &group)
{
    std::vector<Change> changes;
    for (const RestartGroup::Member &member : group.members()) {
        Slot *slot = find(member.device);
        // a member pulled off the bus after it asked has nothing left to restart
        if (member.asked && slot && slot->generation == member.generation)
            changes.push_back(reEnumerate(*slot, member.event));
    }
    announce(changes);
}

// Does nothing when no handler was left behind, as before a device's first boot port.
void UsbBus::detachStaleTty(Slot &slot)
{
    if (slot.staleTty.isEmpty())
        return;
    testbed->detachHandler(slot.staleTty);
    slot.staleTty.clear();
}

// The generation is compared here for an event that arrives after its plug ended, and once more in
// carryOut() for a plug that ends during the delay.
void UsbBus::scheduleEvent(EmulatedDevice *device, quint64 generation, BusEvent event, int delayMs)
{
    Slot *slot = find(device);
    if (!slot || slot->generation != generation)
        return;
    emit eventAsked(device, event);
    // owned by the plug: a device that leaves first takes its pending events with it
    auto *timer = new QTimer(slot->plugLife.get());
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, device, generation, event] { carryOut(device, generation, event); });
    // Even a delay of 0 passes through the event loop, so carryOut() does not run inside this
    // call.
    timer->start(delayMs);
}

} // namespace emu
