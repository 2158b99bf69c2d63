#pragma once

#include "line_description.h"
#include "reply_turnarounds.h"

#include "emulator/family_device.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>
#include <map>
#include <memory>

namespace emu {

class UsbBus;

// The emulated line of boot-emulated-line: a hub on the emulated bus of this process, a unit
// per port as the description says, and an operator who puts units on and takes them off.
// Says what happens through `say`, a line each, the seconds since the start first:
//   "12.345 s  plugged 1-1.3 SN-3-1"             a unit was put on the port
//   "12.360 s  switch 1-1.3 SN-3-1"              it got the switch report (and restarts)
//   "13.052 s  boot-loader 1-1.3 SN-3-1"         it came back as its boot loader's CDC port
//   "19.870 s  flashed 1-1.3 SN-3-1"             it came back in its firmware after a reset
//   "20.370 s  taken-off 1-1.3 SN-3-1 flashed"   (or "not-flashed")
//   "20.370 s  left 1-1.3 SN-3-1"                it left the bus by itself
//   "21.000 s  flapped 1-1.3 SN-3-1"             the events of a flapping connector went out
class HubLine : public QObject
{
    Q_OBJECT

public:
    using Say = std::function<void(const QString &line)>;

    // how long the operator leaves a flashed unit on its port (--next-unit), long enough for a
    // host that lists the bus a few times a second to see it back, and how long until the next
    // unit is on
    static constexpr int kFlashedUnitStaysMs = 500;
    static constexpr int kNextUnitMs = 50;

    HubLine(const LineDescription &description, Say say, QObject *parent = nullptr);
    ~HubLine() override; // every unit off the bus, the testbed removed

    // sets up the bus and the hub; false with the reason in `error` when it cannot be done
    bool start(QString *error);
    // a unit on every port, unless the line starts empty
    bool putFirstUnits(QString *error);
    // the testbed's root: UMOCKDEV_DIR for the programs that use the line
    QString umockdevDir() const;
    QString position(int port) const;

    // a new unit on `port`, in its firmware; false when one is there already
    bool plug(int port, UnitFault fault, QString *error);
    // the same with a fault that may be a replayed failure log
    bool plug(int port, const UnitFaultChoice &fault, QString *error);
    // false when there is no unit on `port`
    bool unplug(int port, QString *error);
    // the unit's connector flaps: `events` add and remove events for its nodes, while it stays
    // on the port; false when there is no unit on `port`
    bool flap(int port, int events, QString *error);
    // a line per port: position, unit and mode, or "empty"
    QStringList status() const;
    // how long the host took to act on the replies of units without a fault
    QString turnaroundSummary() const { return turnarounds.summary(); }

private:
    struct Port {
        std::shared_ptr<EmulatedDevice> unit;
        QString serial;
        UnitFault fault = UnitFault::None;
        UnitFaultChoice configured; // what the line's description puts on this port
        QString replayLog;          // of the unit on the port, when it replays one
        bool flashed = false;
        int units = 0;        // put on this port so far
        quint64 plugging = 0; // which plug the timers of this unit belong to
    };

    void onBusEventDone(EmulatedDevice *device, BusEvent event);
    void onArrived(EmulatedDevice *device, Mode mode);
    void takeOff(int port, quint64 plugging);
    void plugNextLater(int port);
    int portOf(const EmulatedDevice *device) const;
    // the hub and its port that the line's port `port` is
    std::pair<int, int> hubPort(int port) const;
    void tell(const QString &what, int port);
    // the unit a plug puts on `port`: of the line's profile, with that fault
    std::shared_ptr<EmulatedDevice> makeUnit(int port, const UnitFaultChoice &fault, const QString &serial);

    LineDescription description;
    Say say;
    std::unique_ptr<UsbBus> bus;
    int hub = 0;
    std::map<int, int> subHubs; // with --hubs: the hub on each port of `hub`
    std::map<int, Port> ports;
    std::map<const EmulatedDevice *, UnitFault> faultOf; // every unit the bus has had
    quint64 nextPlugging = 1;
    ReplyTurnarounds turnarounds;
    QElapsedTimer clock;
};

// the options of a unit of the line's profile with that fault
FamilyDeviceOptions lineUnit(DeviceProfile profile, UnitFault fault, const QString &serial);

} // namespace emu
