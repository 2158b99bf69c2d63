#include "upgrade_attempt.h"

#include "protocol.h"
#include "receive_limits.h"
#include "step_rules.h"

#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// A reply judged whole waits at most this long for the line to go quiet: a device that never
// stops sending is judged on what it sent by then.
constexpr std::chrono::milliseconds kLongestQuietWait{100};
// how long a handshake's answer may take, on a busy host included
constexpr std::chrono::milliseconds kHandshakeAnswerTime{50};

} // namespace

void UpgradeAttempt::sendSerial(const QByteArray &bytes)
{
    // the line goes first, so that it is there even when the write fails; a lost write shows
    // up as a missing reply, which the step's time-out turns into a failure
    appendSentLine(logText, bytes);
    // a port that went away with its device was closed: a write there could only fail
    if (port->isOpen())
        port->write(bytes);
}

void UpgradeAttempt::ReadSerial()
{
    if (lineTiming.replyExamineDelay.count() == 0) {
        SerialRecive();
        return;
    }
    // bytes that come within the delay are examined together
    QTimer::singleShot(lineTiming.replyExamineDelay, this, SLOT(SerialRecive()));
}

void UpgradeAttempt::SerialRecive()
{
    if (!running)
        return;
    // what a port that hung up in the meantime had received, then what the port holds now
    QByteArray received = std::exchange(hungUpBytes, QByteArray());
    if (port->isOpen())
        received += port->readAll();
    rxBuffer += received;
    if (rxBuffer.isEmpty())
        return;

    appendReceivedLine(logText, receivedLogCount, rxBuffer, received.size());
    emit progressChanged(blockIndex + currentStep);

    if (quietTimer->isActive()) {
        // a piece of the reply a field query waits behind: the wait starts over, up to its bound
        if (sinceQuietWait.elapsed() < kLongestQuietWait.count())
            quietTimer->start(quietWait());
        limitWaitingBuffer(rxBuffer);
        return;
    }
    examine(true);
}

void UpgradeAttempt::examine(bool mayWaitForQuiet)
{
    ReplyContext context;
    context.step = currentStep;
    context.blockIndex = blockIndex;
    context.blockTotal = attemptImage.blockTotal;
    context.bootImage = attemptImage.bootImage;
    context.image = attemptImage.bytes;
    context.imageInfoWanted = [this] {
        record.imageInfoChecked = imageInfoWanted && imageInfoWanted();
        return record.imageInfoChecked;
    };
    const ReplyAction action = examineReply(rxBuffer, context);

    if (mayWaitForQuiet && waitsForQuiet(action)) {
        // nothing moves until the reply is judged whole; the step's period starts with the query
        timer->stop();
        sinceQuietWait.start();
        quietTimer->start(quietWait());
        return;
    }
    apply(action);
}

bool UpgradeAttempt::waitsForQuiet(const ReplyAction &action) const
{
    if (lineTiming.quietBeforeFieldQuery.count() == 0 || action.step == currentStep)
        return false;
    return action.step == StepChipModel || action.step == StepInfo;
}

std::chrono::milliseconds UpgradeAttempt::quietWait() const
{
    qint64 wait = lineTiming.quietBeforeFieldQuery.count();
    // Handshakes sent while the device was still starting may each be acknowledged (some boot
    // loaders answer every one). Until as many acknowledgements as handshakes have come, or
    // their time is up, one may still be on its way, and it must not stand in front of the
    // query's reply.
    const auto acknowledgements = quint32(rxBuffer.count(ReplyAck));
    if (currentStep == StepHandshake && sinceHandshake.isValid() && acknowledgements < handshakeTries)
        wait = std::max(wait, kHandshakeAnswerTime.count() - sinceHandshake.elapsed());
    return std::chrono::milliseconds(wait);
}

void UpgradeAttempt::quietReached()
{
    if (!running)
        return;
    // everything that came meanwhile is judged with the reply, as one examination
    examine(false);
}

void UpgradeAttempt::apply(const ReplyAction &action)
{
    if (!action.send.isEmpty())
        sendSerial(action.send);
    if (action.sendsDataFrame)
        ++blockIndex;
    currentStep = action.step;
    if (action.label) {
        lastLabel = *action.label;
        emit stepLabelChanged(lastLabel);
    }
    if (action.verdictDue)
        timer->start(lineTiming.verdictDelay);
    else if (action.timerPeriod)
        timer->start(*action.timerPeriod);
    if (action.consumesBuffer)
        rxBuffer.clear();
    else
        limitWaitingBuffer(rxBuffer);
}

void UpgradeAttempt::portError(QSerialPort::SerialPortError error)
{
    // a device that left the bus: ResourceError, or ReadError on some drivers, which then
    // comes again and again while the port stays open. Without the close, the dead port
    // also stays held until the next search.
    if ((error != QSerialPort::ResourceError && error != QSerialPort::ReadError) || !port->isOpen())
        return;
    // a reply that came just before the device left (the reset acknowledgement of a device
    // that restarts at once) is still examined by the call its readyRead arranged
    hungUpBytes += port->readAll();
    port->close();
    // examined at once, none is arranged: look at them now
    if (lineTiming.replyExamineDelay.count() == 0 && !hungUpBytes.isEmpty())
        SerialRecive();
}
