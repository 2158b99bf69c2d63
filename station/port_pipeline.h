#pragma once

#include "hid/boot_switch.h"
#include "hid/device_listing.h"
#include "line/come_back.h"
#include "line/repeat_choice.h"
#include "station/port_result.h"
#include "station/station_job.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QTimer;
class AttemptOnThread;
class BootPortPlaces;

// One port of a station, at one USB position: it starts each unit that appears there, on its
// own and without waiting for any other port, and follows it to its verdict.
//
// A unit in its firmware is switched to its boot port off this thread (the HID calls may block
// for hundreds of milliseconds); then an UpgradeAttempt flashes it on a thread of its own
// (AttemptOnThread), opening only a boot port at this same position, so two units that switch at the same moment never take each other's
// port. After a success the port waits for the unit to come back in its firmware, up to the
// job's comeBackWait. Whatever the verdict, the unit is then left alone while it stays on
// the port (RepeatChoice): a new unit, or this one after it has been taken off, starts anew.
class PortPipeline : public QObject
{
    Q_OBJECT

public:
    enum class State { Waiting, Checking, Switching, Flashing, ComingBack };
    // `answer` of a unit check: whether the unit may be flashed, and why not (or a note to show
    // when it may)
    using CheckAnswer = std::function<void(bool allowed, const QString &reason)>;
    // asks whether the unit with `serial` (empty when it has none) may be flashed; `answer` is
    // called once on this thread, at once or later
    using UnitCheck = std::function<void(const QString &serial, CheckAnswer answer)>;

    PortPipeline(const QString &position, const StationJob &job, QObject *parent = nullptr);
    ~PortPipeline() override;

    const QString &position() const { return pos; }
    State state() const { return current; }
    bool isBusy() const { return current != State::Waiting; }

    // What a listing shows at this position (its HID rows and boot ports); `listedAtMs` is
    // when the listing began, as QElapsedTimer::msecsSinceReference() counts
    void seen(const QList<ListedDevice> &here, qint64 listedAtMs);

    // the unit with `serial` passed here before the station started: while it stays on the
    // port it is left alone, and the port says so; any other unit starts as usual
    void leaveAlonePassedUnit(const QString &serial);
    static const QString kPassedBefore;

    // a note of the station's about this port (e.g. its connector flaps), shown as its step
    void showNote(const QString &text) { leftAlone(text); }

    // the boot ports' positions as the bus's events tell them: the port search then lists the
    // serial ports only once a boot port is at this position, and reads no position itself
    void setBootPorts(std::shared_ptr<const BootPortPlaces> places) { bootPorts = std::move(places); }

    // every unit is checked first; a refused one is not flashed, and ends Refused
    void setUnitCheck(UnitCheck check) { unitCheck = std::move(check); }
    static const QString kChecking;

    // what keeps the next unit from starting for want of room for its record and failure log
    // (line/record_room.h); empty when there is room. Asked before each unit: a unit not
    // started for it is looked at again at the next listing.
    void setRoomCheck(std::function<QString()> check) { roomCheck = std::move(check); }

    // ends a running attempt without a verdict (the station closes); its record, if any
    std::optional<AttemptRecord> abandon(const QString &reason);

    // the station stops: no new unit; a unit being flashed goes on to its verdict, and a
    // unit flashed and waiting to come back ends at once as RestartUnseen
    void stop();
    // the station stops now: as stop(), and a unit being flashed (or switched) ends at once,
    // failed with `reason` and the log it has
    void interrupt(const QString &reason);

signals:
    // a new unit is here and is looked at: checked, refused or started
    void unitSeen(const QString &serial);
    void started(const QString &serial);
    // its boot loader is being flashed (after the switch, when it needed one)
    void attemptStarted(const QString &serial);
    void progressChanged(int value, int maximum);
    void stepLabelChanged(const QString &text);
    void statusChanged(const QString &text);
    void finished(const PortResult &result);
    // the port wants to see what is at its position now (it has ended a unit, or waits for
    // one to come back): the station shows it as seen() without waiting for the bus to change
    void lookWanted();

private:
    void start(const ListedDevice &device);
    void checked(const ListedDevice &device, quint64 check, bool allowed, const QString &reason);
    void begin(const ListedDevice &device);
    void refuse(const ListedDevice &device, const QString &reason);
    void switched(const ListedDevice &device, const BootSwitch &result);
    void startAttempt(const ListedDevice &device, const QString &serial);
    void attemptFinished(const AttemptOutcome &outcome);
    void comeBackTimeUp();
    // says why the unit on the port is not started
    void leftAlone(const QString &why);
    // the unit is left alone while it stays on the port
    void holdBack(const ListedDevice &device, const QString &serial);
    void end(PortVerdict verdict);
    void interruptAttempt();

    const QString pos;
    const StationJob job;
    const QList<std::uint16_t> vendors;
    State current = State::Waiting;
    RepeatChoice choice;
    QElapsedTimer sinceStart;
    AttemptOnThread *attempt = nullptr;
    QTimer *comeBackTimer = nullptr;
    qint64 verdictAtMs = 0;     // as msecsSinceReference() counts
    ComeBackWatch comeBack;     // the unit waited for after its success
    PortResult result;          // of the attempt running or waiting for its unit
    bool stopping = false;
    QString interruptReason;    // set by interrupt(): an attempt ends as soon as it exists
    AdmittedImage release;      // the image as the gate admitted it for the unit running
    bool passedBefore = false;  // a unit that passed before the start is held back, not yet seen
    UnitCheck unitCheck;
    std::function<QString()> roomCheck;
    QString roomProblem;        // the last one said
    std::shared_ptr<const BootPortPlaces> bootPorts;
    quint64 checkNumber = 0;    // of the check asked last; an answer to an older one is late
    QDateTime checkedFromUtc;   // when it was asked
};
