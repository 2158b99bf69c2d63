/*
 * Runs the emulated line: puts units on the ports of an emulated hub, reports what happens to them
 * as timed lines, and takes them off on request or by timer. start has to succeed first, since it
 * makes the bus, the hubs and the port entries that the rest relies on. plug stores the unit in
 * its port's entry, and the bus signals get back to that entry through portOf. A take-off timer
 * can outlive its unit, so it carries the plugging number and acts only while the port still has
 * that number.
 */
#include "hub_line.h"

#include "emulator/replay/replayed_unit.h"
#include "emulator/usb_bus.h"

#include <QTimer>

namespace emu {

namespace {

// The length is given because the literal holds NULs: without it the array would end after the 5
// visible characters instead of keeping all 8 bytes.
const QByteArray kOtherChipModel("LD-B7\0\0\0", 8);
// the block a rejected-block or silent-data unit fails at
constexpr int kFaultyBlock = 2;

// about 2 MB/s of garbage for 8 s: the host gives up on the unit long before it ends
GarbageFlood lineFlood()
{
    // 16 MiB in pieces of 4096 bytes makes 4096 pieces, and with 2 ms for each that comes to about
    // 8.2 s.
    GarbageFlood flood;
    flood.at = FaultPoint{BootMessage::Kind::Handshake, 0};
    flood.bytes = 16 * 1024 * 1024;
    flood.pieceSize = 4096;
    flood.pieceDelayMs = 2;
    return flood;
}

} // namespace

// Starts from the profile's healthy unit and changes only its boot loader options, so a faulty
// unit keeps the same identity and firmware options as a healthy one. None and Replay leave the
// profile's options as they are.
FamilyDeviceOptions lineUnit(DeviceProfile profile, UnitFault fault, const QString &serial)
{
    FamilyDeviceOptions options = profiledDevice(profile, serial);
    switch (fault) {
    case UnitFault::None:
        break;
    case UnitFault::WrongChipModel:
        options.bootLoader.chipModel = kOtherChipModel;
        break;
    case UnitFault::Silent:
        options.bootLoader.faults.silentFrom = FaultPoint{BootMessage::Kind::StartBoot, 0};
        break;
    case UnitFault::Flood:
        options.bootLoader.faults.flood = lineFlood();
        break;
    case UnitFault::NoRestart:
        options.bootLoader.afterReset = AfterReset::LeaveTheBus;
        break;
    case UnitFault::RejectedBlock:
        options.bootLoader.faults.errorForBlock = kFaultyBlock;
        break;
    case UnitFault::SilentData:
        options.bootLoader.faults.silentFrom = FaultPoint{BootMessage::Kind::DataFrame, kFaultyBlock};
        break;
    case UnitFault::Replay:
        break; // a replayed unit is made by the line, from its log
    }
    return options;
}

HubLine::HubLine(const LineDescription &description, Say say, QObject *parent)
    : QObject(parent)
    , description(description)
    , say(std::move(say))
{
    // The times in the reported lines count from construction, not from start().
    clock.start();
}

HubLine::~HubLine()
{
    // the units go before the bus, which takes the testbed with it
    if (bus) {
        for (auto &entry : ports) {
            if (entry.second.unit)
                bus->unplug(entry.second.unit.get());
        }
    }
    bus.reset();
}

// Call it once, before plug or putFirstUnits. The bus must be active before hubs are added, and
// the signals are connected before a unit can be plugged, so no event of a first unit is missed.
bool HubLine::start(QString *error)
{
    bus = std::make_unique<UsbBus>();
    if (!bus->isActive()) {
        *error = bus->errorString();
        return false;
    }
    bus->setReplyTurnaroundSink([this](const EmulatedDevice *device, qint64 microseconds) {
        // Units with a fault, replayed ones included, stay out of the summary; a device that is
        // not registered in faultOf is left out too.
        const auto found = faultOf.find(device);
        if (found != faultOf.end() && found->second == UnitFault::None)
            turnarounds.add(microseconds);
    });
    // With 2 hubs and 8 ports the top hub gets 2 ports and each hub below it gets 4. Without hubs
    // the top hub carries all the ports itself.
    const int each = description.hubs > 0 ? description.ports / description.hubs : 0;
    hub = bus->addHub(description.hubs > 0 ? description.hubs : description.ports);
    for (int at = 1; hub != 0 && at <= description.hubs; ++at) {
        subHubs[at] = bus->addHub(each, hub, at);
        // A hub number of 0 marks failure: clearing `hub` ends the loop and leads to the error
        // return below.
        if (subHubs[at] == 0)
            hub = 0;
    }
    if (hub == 0) {
        *error = bus->errorString();
        return false;
    }
    connect(bus.get(), &UsbBus::busEventDone, this, &HubLine::onBusEventDone);
    connect(bus.get(), &UsbBus::deviceArrived, this, &HubLine::onArrived);
    connect(bus.get(), &UsbBus::eventAsked, this, [this](EmulatedDevice *device, BusEvent event) {
        // portOf gives 0 for a device that is on none of the ports, and such a device is not
        // reported.
        const int port = portOf(device);
        if (port > 0 && event == BusEvent::RestartIntoBootLoader)
            tell(QStringLiteral("switch"), port);
    });
    connect(bus.get(), &UsbBus::flapDone, this, [this](EmulatedDevice *device) {
        if (const int port = portOf(device))
            tell(QStringLiteral("flapped"), port);
    });
    for (int port = 1; port <= description.ports; ++port) {
        ports[port].fault = description.faults.value(port, UnitFault::None);
        // A replayed port takes its entry from `replays`, which holds the loaded log; the others
        // get a choice made from the bare fault. Later units on the port are made from this same
        // entry.
        ports[port].configured = description.replays.value(port, UnitFaultChoice{ports[port].fault, nullptr, QString()});
    }
    return true;
}

// Stops at the first port that fails and leaves the units already plugged where they are. A line
// that starts empty skips the loop and succeeds.
bool HubLine::putFirstUnits(QString *error)
{
    for (int port = 1; port <= description.ports && !description.emptyAtStart; ++port) {
        if (!plug(port, ports[port].configured, error))
            return false;
    }
    return true;
}

QString HubLine::umockdevDir() const
{
    return bus ? bus->rootDir() : QString();
}

QString HubLine::position(int port) const
{
    if (description.hubs == 0)
        return QStringLiteral("1-%1.%2").arg(hub).arg(port);
    const int each = description.ports / description.hubs;
    // Ports are numbered through the hubs in order: with 4 ports on each, port 6 gives (6 - 1) / 4
    // + 1 = 2 and (6 - 1) % 4 + 1 = 2, the second port of the second hub.
    return QStringLiteral("1-%1.%2.%3").arg(hub).arg((port - 1) / each + 1).arg((port - 1) % each + 1);
}

std::pair<int, int> HubLine::hubPort(int port) const
{
    if (description.hubs == 0)
        return {hub, port};
    const int each = description.ports / description.hubs;
    // Must split the port just as position does, or the reported place and the real one differ.
    // at() throws when start has not filled subHubs.
    return {subHubs.at((port - 1) / each + 1), (port - 1) % each + 1};
}

bool HubLine::plug(int port, UnitFault fault, QString *error)
{
    return plug(port, UnitFaultChoice{fault, nullptr, QString()}, error);
}

std::shared_ptr<EmulatedDevice> HubLine::makeUnit(int port, const UnitFaultChoice &fault, const QString &serial)
{
    const FamilyDeviceOptions options = lineUnit(description.profile, fault.fault, serial);
    // A Replay choice without a loaded log ends up as a plain unit with the profile's options.
    if (fault.fault != UnitFault::Replay || !fault.replay)
        return std::make_shared<FamilyDevice>(options);
    ReplayedUnitOptions replayed;
    replayed.hid = options.hid;
    replayed.cdc = options.cdc;
    replayed.firmware = options.firmware;
    replayed.bootLoader = options.bootLoader;
    replayed.diverged = [this, port, serial](const QString &text) {
        say(QStringLiteral("%1 s  %2 (%3 %4)").arg(clock.elapsed() / 1000.0, 0, 'f', 3).arg(text, position(port), serial));
    };
    return std::make_shared<ReplayedUnit>(fault.replay, replayed);
}

bool HubLine::plug(int port, const UnitFaultChoice &chosen, QString *error)
{
    // The port is not checked against the description here, and an unknown one would get a new
    // entry; parseLineCommand keeps typed ports in range.
    Port &at = ports[port];
    if (at.unit) {
        *error = QStringLiteral("%1 has a unit already (%2)").arg(position(port), at.serial);
        return false;
    }
    const UnitFault fault = chosen.fault;
    // The count goes up only after a successful plug, so a failed try leaves its serial for the
    // next one. The first unit on port 3 is SN-3-1, its successor SN-3-2.
    const QString serial = QStringLiteral("SN-%1-%2").arg(port).arg(at.units + 1);
    std::shared_ptr<EmulatedDevice> unit = makeUnit(port, chosen, serial);
    // Registered before the bus gets the unit, because the turnaround sink looks the fault up by
    // this pointer.
    faultOf[unit.get()] = fault;
    const std::pair<int, int> onHub = hubPort(port);
    if (!bus->plug(unit, onHub.first, onHub.second)) {
        *error = bus->errorString();
        return false;
    }
    ++at.units;
    at.unit = unit;
    at.serial = serial;
    at.fault = fault;
    at.replayLog = chosen.replayLog;
    at.flashed = false;
    // A fresh number for each plug lets the timers tell this unit from a later one on the same
    // port.
    const quint64 plugging = nextPlugging++;
    at.plugging = plugging;
    tell(QStringLiteral("plugged"), port);
    if (description.takeOffAfterSeconds > 0) {
        QTimer::singleShot(description.takeOffAfterSeconds * 1000, this, [this, port, plugging] {
            const auto found = ports.find(port);
            // Does nothing when the unit was flashed in time, has left, or has been replaced,
            // since the last two change the plugging number.
            if (found != ports.end() && found->second.plugging == plugging && !found->second.flashed) {
                takeOff(port, plugging);
                plugNextLater(port);
            }
        });
    }
    return true;
}

bool HubLine::unplug(int port, QString *error)
{
    const auto found = ports.find(port);
    if (found == ports.end() || !found->second.unit) {
        *error = QStringLiteral("%1 has no unit").arg(position(port));
        return false;
    }
    takeOff(port, found->second.plugging);
    return true;
}

bool HubLine::flap(int port, int events, QString *error)
{
    const auto found = ports.find(port);
    if (found == ports.end() || !found->second.unit || !bus->flap(found->second.unit.get(), events)) {
        *error = QStringLiteral("%1 has no unit").arg(position(port));
        return false;
    }
    return true;
}

QStringList HubLine::status() const
{
    QStringList lines;
    for (int port = 1; port <= description.ports; ++port) {
        const auto found = ports.find(port);
        if (found == ports.end() || !found->second.unit) {
            lines << QStringLiteral("%1 empty").arg(position(port));
            continue;
        }
        const Port &at = found->second;
        // The mode is asked from the bus each time; a unit can hold its port while it is in
        // neither mode, for instance between leaving and coming back.
        const Mode mode = bus->pluggedMode(at.unit.get());
        const QString modeName = mode == Mode::Firmware     ? QStringLiteral("firmware")
                                 : mode == Mode::BootLoader ? QStringLiteral("boot-loader")
                                                            : QStringLiteral("off the bus");
        QString line = QStringLiteral("%1 %2 %3").arg(position(port), at.serial, modeName);
        if (at.fault == UnitFault::Replay)
            line += QStringLiteral(" replay=") + at.replayLog;
        else if (at.fault != UnitFault::None)
            line += QLatin1Char(' ') + unitFaultName(at.fault);
        lines << line + (at.flashed ? QStringLiteral(" flashed") : QString());
    }
    return lines;
}

void HubLine::onArrived(EmulatedDevice *device, Mode mode)
{
    const int port = portOf(device);
    if (port > 0 && mode == Mode::BootLoader)
        tell(QStringLiteral("boot-loader"), port);
}

void HubLine::onBusEventDone(EmulatedDevice *device, BusEvent event)
{
    const int port = portOf(device);
    if (port == 0)
        return;
    Port &at = ports[port];
    // A restart into the firmware counts as flashed only if the unit is on the bus again; one that
    // stayed away falls to the branch below.
    if (event == BusEvent::RestartIntoFirmware && bus->isPlugged(device)) {
        at.flashed = true;
        tell(QStringLiteral("flashed"), port);
        if (description.nextUnit) {
            const quint64 plugging = at.plugging;
            QTimer::singleShot(kFlashedUnitStaysMs, this, [this, port, plugging] {
                // An unplug during the wait sets the number to 0 and a new unit brings another, so
                // only the flashed unit itself is taken off.
                if (ports[port].plugging == plugging) {
                    takeOff(port, plugging);
                    plugNextLater(port);
                }
            });
        }
    } else if (!bus->isPlugged(device)) {
        // it left by itself (a unit that does not restart): the port is free again
        tell(QStringLiteral("left"), port);
        at.unit.reset();
        at.plugging = 0;
        if (description.nextUnit)
            plugNextLater(port);
    }
}

// Does nothing if the port is empty or holds another plugging, so a late call cannot remove a
// newer unit.
void HubLine::takeOff(int port, quint64 plugging)
{
    Port &at = ports[port];
    if (!at.unit || at.plugging != plugging)
        return;
    bus->unplug(at.unit.get());
    tell(QStringLiteral("taken-off"), port);
    at.unit.reset();
    // Numbers start at 1, so 0 matches no timer.
    at.plugging = 0;
}

void HubLine::plugNextLater(int port)
{
    QTimer::singleShot(kNextUnitMs, this, [this, port] {
        QString error;
        // The port is looked at again when the timer fires, because a plug command may have filled
        // it meanwhile. No caller is left to take an error, so it goes out as a line.
        if (!ports[port].unit && !plug(port, ports[port].configured, &error))
            say(QStringLiteral("error: %1").arg(error));
    });
}

int HubLine::portOf(const EmulatedDevice *device) const
{
    for (const auto &entry : ports) {
        if (entry.second.unit.get() == device)
            return entry.first;
    }
    // Ports start at 1, which leaves 0 free to mean that no port holds the device.
    return 0;
}

void HubLine::tell(const QString &what, int port)
{
    const Port &at = ports[port];
    // The serial stays in the entry after the unit is gone, so the line can still name it. 12345
    // ms is written as 12.345.
    QString line = QStringLiteral("%1 s  %2 %3 %4").arg(clock.elapsed() / 1000.0, 0, 'f', 3).arg(what, position(port), at.serial);
    if (what == QLatin1String("taken-off"))
        line += at.flashed ? QStringLiteral(" flashed") : QStringLiteral(" not-flashed");
    say(line);
}

} // namespace emu
