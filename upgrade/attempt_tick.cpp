#include "upgrade_attempt.h"

#include "failure_messages.h"
#include "protocol.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QTimer>
#include <QtConcurrent>

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("Boot", source);
}

} // namespace

void UpgradeAttempt::TimeUp()
{
    // a tick that comes after the verdict finds no attempt to supervise
    if (!running) {
        timer->stop();
        return;
    }

    switch (currentStep) {
    case StepFindPort:
        searchTick();
        return;
    case StepHandshake:
        sendSerial(CmdHandshake);
        sinceHandshake.start();
        ++handshakeTries;
        if (handshakeTries > kHandshakeLimit)
            giveVerdict(AttemptVerdict::Failure, handshakeUnansweredMessage());
        return;
    case StepDone:
        giveVerdict(AttemptVerdict::Success);
        return;
    default:
        // a waiting step whose period ran out before its reply came
        giveVerdict(AttemptVerdict::Failure, stepTimedOutMessage(currentStep));
        return;
    }
}

void UpgradeAttempt::searchTick()
{
    ++portSearchTries;
    if (searchesAtTick) {
        looked(lookForPorts());
        return;
    }
    if (lookOut) {
        // a look that has not come back by the end of the search fails it as an empty one would
        if (portSearchTries > lineTiming.portSearchLimit)
            giveVerdict(AttemptVerdict::Failure, portNotFoundMessage());
        return;
    }
    lookOut = true;
    // the watcher goes with the attempt: a look that comes back after it is gone reaches nothing
    auto *watcher = new QFutureWatcher<QList<FoundBootPort>>(this);
    connect(watcher, &QFutureWatcher<QList<FoundBootPort>>::finished, this, [this, watcher] {
        watcher->deleteLater();
        lookOut = false;
        // an attempt that ended or was abandoned meanwhile takes no port
        if (running && currentStep == StepFindPort)
            looked(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(portSearchPool(), lookForPorts));
}

void UpgradeAttempt::looked(const QList<FoundBootPort> &found)
{
    if (!openBootPort(found) && portSearchTries > lineTiming.portSearchLimit)
        giveVerdict(AttemptVerdict::Failure, portNotFoundMessage());
}

bool UpgradeAttempt::openBootPort(const QList<FoundBootPort> &found)
{
    for (const FoundBootPort &candidate : found) {
        if (port->isOpen())
            port->close();
        port->setPortName(candidate.portName);
        if (!port->open(QIODevice::ReadWrite))
            continue;
        // bytes the port held before this attempt opened it are no reply to it
        port->clear(QSerialPort::Input);
        record.portName = candidate.portName;
        portSerial = candidate.serialNumber;
        portPosition = candidate.position;
        if (record.deviceSerial.isEmpty())
            record.deviceSerial = candidate.serialNumber;
        // the boot port sits on the device's own position: a front-end that did not know it
        // learns it here
        if (record.position.isEmpty())
            record.position = portPosition;
        emit statusChanged(text("find serial"));
        currentStep = StepHandshake;
        handshakeTries = 0;
        timer->start(kHandshakePeriod);
        return true;
    }
    return false;
}
