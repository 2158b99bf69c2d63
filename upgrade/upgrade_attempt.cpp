/*
 * Sets an attempt up, starts it and ends it. The constructor copies the setup and wires the timers
 * and the port to their slots, but no step runs until start() arms the port search. Both endings,
 * abandon() and giveVerdict(), clear the running flag, stop both timers, close the port and fill
 * in the record's verdict fields; only giveVerdict() emits finished().
 */
#include "upgrade_attempt.h"

#include "upgrade/record_fill.h"
#include "protocol.h"

#include <QDateTime>
#include <QTimer>

namespace {

PortLook lookOf(const AttemptSetup &setup)
{
    if (setup.lookForPorts)
        return setup.lookForPorts;
    // The lambda holds its own copies of both functions, so it can outlive the setup.
    return [listing = setup.listPorts, accepts = setup.acceptsPort] { return findBootPorts(listing, accepts); };
}

} // namespace

UpgradeAttempt::UpgradeAttempt(const AttemptSetup &setup, QObject *parent)
    : QObject(parent)
    , attemptImage(setup.image)
    , lineTiming(setup.timing)
    , lookForPorts(lookOf(setup))
    , searchesAtTick(setup.searchesAtTick)
    , imageInfoWanted(setup.imageInfoWanted)
    , record(setup.record)
    , sinceStart(setup.sinceStart)
{
    // Without a running clock from the front-end, the duration counts from here; elapsed() on an
    // invalid timer is undefined.
    if (!sinceStart.isValid())
        sinceStart.start();
    // the outcome travels in signals that may be queued or recorded
    qRegisterMetaType<AttemptOutcome>();

    timer = new QTimer(this);
    // a coarse timer may end a step's period up to 5 % early or late
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, &UpgradeAttempt::TimeUp);

    quietTimer = new QTimer(this);
    quietTimer->setSingleShot(true);
    quietTimer->setTimerType(Qt::PreciseTimer);
    connect(quietTimer, &QTimer::timeout, this, &UpgradeAttempt::quietReached);

    port = new QSerialPort(this);
    connect(port, &QSerialPort::readyRead, this, &UpgradeAttempt::ReadSerial);
    connect(port, &QSerialPort::errorOccurred, this, &UpgradeAttempt::portError);
}

// The timers and the port are children of this object, so QObject deletes them.
UpgradeAttempt::~UpgradeAttempt() = default;

void UpgradeAttempt::start()
{
    running = true;
    currentStep = StepFindPort;
    timer->start(lineTiming.portSearchPeriod);
}

AttemptRecord UpgradeAttempt::abandon(const QString &reason)
{
    running = false;
    timer->stop();
    quietTimer->stop();
    closePort();
    // The step is left as it was, so the failure record tells where the attempt was broken off.
    setVerdictFields(record, QDateTime::currentDateTimeUtc(), kResultFailure, currentStep, reason, lastLabel,
                     QString(), sinceStart.elapsed());
    return record;
}

QString UpgradeAttempt::portName() const
{
    return record.portName;
}

void UpgradeAttempt::giveVerdict(AttemptVerdict verdict, const QString &failureMessage)
{
    running = false;
    timer->stop();
    quietTimer->stop();
    // nothing the device sends from now on is taken
    closePort();

    AttemptOutcome outcome;
    outcome.verdict = verdict;
    outcome.message = failureMessage;
    outcome.step = currentStep;
    outcome.log = logText;
    outcome.portSerial = portSerial;
    outcome.portPosition = portPosition;
    const bool success = verdict == AttemptVerdict::Success;
    setVerdictFields(record, QDateTime::currentDateTimeUtc(), success ? kResultSuccess : kResultFailure,
                     currentStep, failureMessage, lastLabel, QString(), sinceStart.elapsed());
    outcome.record = record;
    // Emitted last: a directly connected slot already finds isRunning() false and the port closed,
    // and the outcome carries its own copies of the log and the record.
    emit finished(outcome);
}

void UpgradeAttempt::closePort()
{
    if (port->isOpen())
        port->close();
}
