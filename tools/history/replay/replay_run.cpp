/*
 * Runs one upgrade attempt against an emulated unit and reports how it ended through finished().
 * start() plugs the unit and has it switched to its boot loader, switched() starts the attempt,
 * and attemptEnded() either ends the run or waits for the unit's return, which unitEvent() or the
 * comeBack timer then decides. The ways out are end(), for an attempt that ran, and fail(), for
 * one that could not; both complete the shared `outcome` and set `done`. Nothing resets `done`, so
 * an object serves for one run.
 */
#include "replay_run.h"

#include "diagnosis/failure_log.h"
#include "diagnosis/logged_image.h"
#include "emulator/device_profiles.h"
#include "emulator/replay/replayed_unit.h"
#include "emulator/usb_bus.h"
#include "hid/boot_port.h"
#include "hid/boot_switch.h"
#include "upgrade/attempt_log.h"
#include "upgrade/protocol.h"

#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent>

ReplayRun::ReplayRun(std::shared_ptr<const emu::ReplayScript> script, const AttemptImage &image,
                     bool imageInfoWanted, const LineTiming &timing, QObject *parent)
    : QObject(parent)
    , script(std::move(script))
    , image(image)
    , imageInfoWanted(imageInfoWanted)
    , timing(timing)
    , comeBack(new QTimer(this))
{
    // A queued connection to finished() has to store a copy of the outcome, which needs the type
    // registered.
    qRegisterMetaType<ReplayOutcome>();
    comeBack->setSingleShot(true);
    connect(comeBack, &QTimer::timeout, this, [this] {
        end(AttemptEndPoint::Verdict::NotRestarted, StepDone, kNotRestartedMessage);
    });
}

ReplayRun::~ReplayRun()
{
    // The attempt has no parent, so it is deleted here, and before the unplug, so that it does not
    // see its port vanish. Bus or unit may still be null when start() failed early or was never
    // called.
    delete attempt;
    if (bus && unit)
        bus->unplug(unit.get());
}

void ReplayRun::start()
{
    bus = std::make_unique<emu::UsbBus>();
    if (!bus->isActive())
        return fail(QStringLiteral("the emulated USB bus could not be set up: ") + bus->errorString());
    // a unit of the realistic profile: its USB turnaround, programming, erase and re-enumeration
    emu::FamilyDeviceOptions profile = emu::profiledDevice(emu::DeviceProfile::Realistic, QStringLiteral("REPLAY"));
    emu::ReplayedUnitOptions options;
    options.hid = profile.hid;
    options.cdc = profile.cdc;
    options.firmware = profile.firmware;
    options.bootLoader = profile.bootLoader;
    unit = std::make_shared<emu::ReplayedUnit>(script, options);
    connect(bus.get(), &emu::UsbBus::busEventDone, this, &ReplayRun::unitEvent);
    if (!bus->plug(unit))
        return fail(QStringLiteral("the replayed unit could not be plugged: ") + bus->errorString());
    const QStringList nodes = bus->hidrawNodes(unit.get());
    if (nodes.isEmpty())
        return fail(QStringLiteral("the replayed unit shows no HID node"));
    // the switch blocks on HID calls: off this thread, as the station does it
    auto *watcher = new QFutureWatcher<BootSwitch>(this);
    // The watcher lives on this thread, so switched() runs here and not on the pool's thread.
    // deleteLater keeps it alive until its result has been read.
    connect(watcher, &QFutureWatcher<BootSwitch>::finished, this, [this, watcher] {
        watcher->deleteLater();
        switched(watcher->result().opened);
    });
    const QString node = nodes.first();
    watcher->setFuture(QtConcurrent::run([node] { return switchToBootLoader(node); }));
}

void ReplayRun::switched(bool opened)
{
    if (!opened)
        return fail(QStringLiteral("the replayed unit's HID node did not open"));
    AttemptSetup setup;
    setup.image = image;
    setup.timing = timing;
    setup.acceptsPort = [](const QSerialPortInfo &port) { return isBootPort(port); };
    // A copy, so that the lambda given to the attempt does not depend on this object.
    const bool wanted = imageInfoWanted;
    setup.imageInfoWanted = [wanted] { return wanted; };
    attempt = new UpgradeAttempt(setup);
    connect(attempt, &UpgradeAttempt::finished, this, &ReplayRun::attemptEnded);
    attempt->start();
}

void ReplayRun::attemptEnded(const AttemptOutcome &attemptOutcome)
{
    // Stored first, and for a failure closed with its message, because end() reads the block
    // number back out of this log.
    outcome.todayLog = attemptOutcome.log;
    if (attemptOutcome.verdict == AttemptVerdict::Failure) {
        appendClosingMessage(outcome.todayLog, attemptOutcome.message);
        return end(AttemptEndPoint::Verdict::Failed, attemptOutcome.step, attemptOutcome.message);
    }
    // flashed: does it come back in its firmware?
    waitingForComeBack = true;
    // unitEvent ignored whatever happened before the flag was set, so a unit that has already gone
    // or come back is recognised by its present state. Firmware mode alone is not enough: while
    // the unit is off the bus, the wait goes on.
    if (unit->mode() == emu::Mode::Gone)
        return end(AttemptEndPoint::Verdict::NotRestarted, StepDone, kNotRestartedMessage);
    if (unit->mode() == emu::Mode::Firmware && bus->isPlugged(unit.get()))
        return end(AttemptEndPoint::Verdict::Passed, StepDone, QStringLiteral("passed"));
    comeBack->start(kComeBackWait);
}

void ReplayRun::unitEvent(emu::EmulatedDevice *device, emu::BusEvent event)
{
    if (device != unit.get() || !waitingForComeBack)
        return;
    if (event == emu::BusEvent::RestartIntoFirmware)
        end(AttemptEndPoint::Verdict::Passed, StepDone, QStringLiteral("passed"));
    else if (event == emu::BusEvent::Unplug)
        end(AttemptEndPoint::Verdict::NotRestarted, StepDone, kNotRestartedMessage);
}

// Needs the unit, whose boot loader it asks how far the log was followed; trouble before the
// attempt goes to fail() instead.
void ReplayRun::end(AttemptEndPoint::Verdict verdict, int step, const QString &message)
{
    // The first end counts: an unplug after a pass, or a late timer, neither changes the outcome
    // nor emits finished() twice.
    if (done)
        return;
    done = true;
    comeBack->stop();
    outcome.ran = true;
    outcome.today.verdict = verdict;
    outcome.today.step = step;
    outcome.today.message = message;
    // Blocks count from 0, so the last one sent is the number of data frames less one: 5 frames
    // give block 4. No frame at all gives -1, which the JSON report shows as null.
    if (verdict == AttemptEndPoint::Verdict::Failed && step == StepWriteBlock) {
        const FailureLogParse parse = parseFailureLog(outcome.todayLog.toUtf8());
        outcome.today.block = imageFromLog(parse.log, {}).dataFramesSent - 1;
    }
    outcome.divergence = unit->bootLoader().divergence();
    outcome.reachedTurns = unit->bootLoader().reachedTurns();
    emit finished(outcome);
}

// `ran` stays false, which tells the receiver to read `error`. The signal waits for the event
// loop, so start() has returned before anyone reacts to it.
void ReplayRun::fail(const QString &why)
{
    done = true;
    outcome.error = why;
    QTimer::singleShot(0, this, [this] { emit finished(outcome); });
}
