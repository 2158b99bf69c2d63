#include "port_pipeline.h"

#include "hid/boot_port.h"
#include "hid/boot_port_places.h"
#include "hid/device_ids.h"
#include "hid/hid_channel.h"
#include "hid/usb_position.h"
#include "history/attempt_record.h"
#include "line/attempt_records.h"
#include "line/come_back.h"
#include "line/unit_identity.h"
#include "station/station_record.h"
#include "upgrade/protocol.h"
#include "upgrade/attempt_thread.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QSerialPortInfo>
#include <QTimer>
#include <QtConcurrent>

namespace {

qint64 monotonicNowMs()
{
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference();
}

} // namespace

const QString PortPipeline::kPassedBefore = QStringLiteral("passed before the station started: left alone");
const QString PortPipeline::kChecking = QStringLiteral("asking the factory");

PortPipeline::PortPipeline(const QString &position, const StationJob &job, QObject *parent)
    : QObject(parent)
    , pos(position)
    , job(job)
    , vendors(jobVendors(job))
    , comeBackTimer(new QTimer(this))
{
    comeBackTimer->setSingleShot(true);
    connect(comeBackTimer, &QTimer::timeout, this, &PortPipeline::comeBackTimeUp);
}

PortPipeline::~PortPipeline() = default;

void PortPipeline::seen(const QList<ListedDevice> &here, qint64 listedAtMs)
{
    if (stopping)
        return;
    // also a look at the bus for the unit held back, whatever the port does
    const int row = choice.choose(here, vendors);
    if (passedBefore) {
        // the first listing tells whether it is still there
        passedBefore = false;
        if (choice.holdsBack())
            leftAlone(kPassedBefore);
    }
    switch (current) {
    case State::Checking:
    case State::Switching:
    case State::Flashing:
        return;
    case State::ComingBack: {
        // only a listing begun after the reset can show the unit back
        if (listedAtMs < verdictAtMs)
            return;
        QList<ListedDevice> family;
        for (const ListedDevice &device : here) {
            if (!device.itemData.isValid() || vendors.contains(vendorIdOf(device.itemData.toUInt())))
                family << device;
        }
        // another unit in its place: this one did not come back, and the next listing starts
        // the new one
        const ComeBack judged = judgeLook(comeBack, family, listedAtMs);
        if (judged != ComeBack::Undecided) {
            comeBackTimer->stop();
            end(judged == ComeBack::Returned ? PortVerdict::Passed : PortVerdict::NotRestarted);
        }
        return;
    }
    case State::Waiting:
        if (row >= 0)
            start(here.at(row));
        return;
    }
}

void PortPipeline::start(const ListedDevice &device)
{
    emit unitSeen(device.serial);
    // no unit starts whose record and failure log the disk could not keep
    const QString noRoom = roomCheck ? roomCheck() : QString();
    if (noRoom != roomProblem && !noRoom.isEmpty())
        leftAlone(noRoom);
    roomProblem = noRoom;
    if (!noRoom.isEmpty())
        return;
    // the release gate again before each unit: a revoked key or a changed list stops it here
    const ImageAdmission admission = readmitImage(job.admitted, job.gates);
    if (!admission.admitted()) {
        leftAlone(admission.text());
        holdBack(device, device.serial);
        return;
    }
    release = admission.image;
    if (!unitCheck) {
        begin(device);
        return;
    }
    current = State::Checking;
    // a refusal's record starts here, when the factory is asked
    checkedFromUtc = QDateTime::currentDateTimeUtc();
    emit statusChanged(kChecking);
    emit stepLabelChanged(kChecking);
    const quint64 check = ++checkNumber;
    QPointer<PortPipeline> self(this);
    unitCheck(device.serial, [self, device, check](bool allowed, const QString &reason) {
        if (self)
            self->checked(device, check, allowed, reason);
    });
}

void PortPipeline::checked(const ListedDevice &device, quint64 check, bool allowed, const QString &reason)
{
    // the station stopped meanwhile, or this is an older check's late answer
    if (current != State::Checking || check != checkNumber)
        return;
    current = State::Waiting;
    if (!allowed) {
        refuse(device, reason);
        return;
    }
    begin(device);
    // allowed without an answer, as set: said until the attempt says more
    if (!reason.isEmpty())
        emit statusChanged(reason);
}

void PortPipeline::refuse(const ListedDevice &device, const QString &reason)
{
    const QString message = factoryRefusalText(reason);
    sinceStart.start();
    result = PortResult();
    result.position = pos;
    result.serial = device.serial;
    result.outcome.record = refusedRecord(stationRecordStart(job, release, checkedFromUtc, pos, device, device.serial),
                                          message, QDateTime::currentDateTimeUtc());
    result.outcome.verdict = AttemptVerdict::Failure;
    result.outcome.message = message;
    // not asked about again while it stays on the port
    holdBack(device, device.serial);
    end(PortVerdict::Refused);
}

void PortPipeline::begin(const ListedDevice &device)
{
    sinceStart.start();
    result = PortResult();
    result.position = pos;
    result.serial = device.serial;
    emit started(device.serial);
    if (!device.itemData.isValid()) {
        // already in boot mode
        startAttempt(device, device.serial);
        return;
    }
    current = State::Switching;
    emit statusChanged(QStringLiteral("switching"));
    // the HID calls block for up to 500 ms each: off the thread that handles the replies
    auto *watcher = new QFutureWatcher<BootSwitch>(this);
    connect(watcher, &QFutureWatcher<BootSwitch>::finished, this, [this, watcher, device] {
        watcher->deleteLater();
        switched(device, watcher->result());
    });
    const QString path = device.hidPath;
    watcher->setFuture(QtConcurrent::run([path] { return switchToBootLoader(path); }));
}

void PortPipeline::switched(const ListedDevice &device, const BootSwitch &switchResult)
{
    if (current != State::Switching)
        return;
    if (!switchResult.opened) {
        // gone or not ours to open: left alone until it leaves, never counted as an attempt
        current = State::Waiting;
        emit statusChanged(QStringLiteral("hid device not found"));
        holdBack(device, device.serial);
        emit lookWanted();
        return;
    }
    startAttempt(device, switchResult.serial.isEmpty() ? device.serial : switchResult.serial);
    // interrupted while it switched: it is in its boot loader now, and recorded as interrupted
    if (!interruptReason.isEmpty())
        interruptAttempt();
}

void PortPipeline::startAttempt(const ListedDevice &device, const QString &serial)
{
    current = State::Flashing;
    result.serial = serial;
    AttemptSetup setup;
    setup.image = job.image;
    setup.timing = job.timing;
    const QString position = pos;
    // the boot port at this same position, never another port's
    setup.acceptsPort = [position](const QSerialPortInfo &info) {
        return isBootPort(info) && serialPortUsbPosition(info.portName()).position == position;
    };
    if (bootPorts) {
        // the boot port the events showed at this position, without a listing of the serial
        // ports: a glance done at the tick, on the attempt's own thread, which has nothing
        // else to do meanwhile, rather than handed to a pool fifty times a second
        setup.lookForPorts = bootPortLookAt(bootPorts, position);
        setup.searchesAtTick = true;
    }
    const bool imageInfo = job.imageInfoWanted;
    setup.imageInfoWanted = [imageInfo] { return imageInfo; };
    const QDateTime startedUtc = QDateTime::currentDateTimeUtc().addMSecs(-sinceStart.elapsed());
    setup.record = startRecord(stationRecordStart(job, release, startedUtc, pos, device, serial));
    setup.sinceStart = sinceStart;

    delete attempt;
    attempt = new AttemptOnThread(setup, QStringLiteral("port ") + pos, this);
    const int maximum = job.image.blockTotal + StepDone;
    connect(attempt, &AttemptOnThread::progressChanged, this,
            [this, maximum](int value) { emit progressChanged(value, maximum); });
    connect(attempt, &AttemptOnThread::stepLabelChanged, this, &PortPipeline::stepLabelChanged);
    connect(attempt, &AttemptOnThread::statusChanged, this, &PortPipeline::statusChanged);
    connect(attempt, &AttemptOnThread::finished, this, &PortPipeline::attemptFinished);
    attempt->start();
    emit attemptStarted(serial);
    emit progressChanged(0, maximum);
}

void PortPipeline::attemptFinished(const AttemptOutcome &outcome)
{
    result.outcome = outcome;
    // whatever the verdict, this unit is not started again while it stays on the port; a HID
    // row was started with its firmware's serial number
    const bool inFirmware = outcome.record.vendorId != 0;
    const UnitIdentity unit = unitOf(pos, {result.serial, outcome.portSerial},
                                     inFirmware ? std::optional<QString>(result.serial) : std::nullopt);
    if (result.serial.isEmpty())
        result.serial = outcome.portSerial;
    choice.unitFlashed(unit);
    if (outcome.verdict == AttemptVerdict::Failure) {
        end(PortVerdict::Failed);
        return;
    }
    if (stopping) {
        end(PortVerdict::RestartUnseen);
        return;
    }
    current = State::ComingBack;
    verdictAtMs = monotonicNowMs();
    comeBack = ComeBackWatch{unit};
    emit statusChanged(QStringLiteral("waiting for the unit to restart"));
    comeBackTimer->start(job.comeBackWait);
    // it may be back already: its firmware's arrival came before the verdict
    emit lookWanted();
}

void PortPipeline::holdBack(const ListedDevice &device, const QString &serial)
{
    const UnitIdentity unit = unitOf(pos, {serial});
    if (!device.itemData.isValid())
        choice.unitFlashed(unit);
    else
        choice.unitLeftAlone(unit);
}

void PortPipeline::comeBackTimeUp()
{
    if (current == State::ComingBack)
        end(PortVerdict::NotRestarted);
}

void PortPipeline::end(PortVerdict verdict)
{
    current = State::Waiting;
    result.verdict = verdict;
    result.elapsedMs = sinceStart.elapsed();
    emit finished(result);
    emit lookWanted();
}

void PortPipeline::stop()
{
    stopping = true;
    // the answer of a check under way is not waited for: the unit is not started
    if (current == State::Checking)
        current = State::Waiting;
    if (current == State::ComingBack) {
        comeBackTimer->stop();
        end(PortVerdict::RestartUnseen);
    }
}

void PortPipeline::interrupt(const QString &reason)
{
    interruptReason = reason;
    stop();
    if (current == State::Flashing)
        interruptAttempt();
}

void PortPipeline::interruptAttempt()
{
    if (!attempt)
        return;
    AttemptOutcome outcome;
    const std::optional<AttemptRecord> record = attempt->abandon(interruptReason, &outcome.step, &outcome.log);
    // its verdict came meanwhile, and has just been taken
    if (!record)
        return;
    outcome.verdict = AttemptVerdict::Failure;
    outcome.message = interruptReason;
    outcome.record = *record;
    result.outcome = outcome;
    end(PortVerdict::Failed);
}

void PortPipeline::leftAlone(const QString &why)
{
    // the tile shows the step label
    emit statusChanged(why);
    emit stepLabelChanged(why);
}

void PortPipeline::leaveAlonePassedUnit(const QString &serial)
{
    choice.unitLeftAlone(unitOf(pos, {serial}));
    passedBefore = true;
}

std::optional<AttemptRecord> PortPipeline::abandon(const QString &reason)
{
    comeBackTimer->stop();
    if (current == State::Flashing && attempt) {
        if (std::optional<AttemptRecord> record = attempt->abandon(reason)) {
            current = State::Waiting;
            return record;
        }
        // its verdict came meanwhile, and has just been taken: a failure is recorded as such,
        // a success waits for its unit below
    }
    if (current == State::ComingBack) {
        comeBackTimer->stop();
        // flashed: its record stands, with what is not known of its restart
        current = State::Waiting;
        AttemptRecord record = result.outcome.record;
        record.statusMessage = reason;
        return record;
    }
    current = State::Waiting;
    return std::nullopt;
}
