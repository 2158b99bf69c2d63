#include "app/boot.h"
#include "ui_boot.h"

#include "settings/settings.h"
#include "upgrade/attempt_log.h"
#include "upgrade/progress_pacer.h"
#include "upgrade/protocol.h"
#include "upgrade/receive_limits.h"
#include "upgrade/step_sequence.h"
#include "upgrade/timing.h"

#include <QLabel>
#include <QSerialPort>
#include <QTimer>

#include <utility>

void Boot::ReadSerial()
{
    if (timing->replyExamineDelay.count() == 0) {
        SerialRecive();
        return;
    }
    // bytes that come within the delay are examined together
    QTimer::singleShot(timing->replyExamineDelay, this, SLOT(SerialRecive()));
}

void Boot::SerialRecive()
{
    // what a port that hung up in the meantime had received, then what the port holds now
    QByteArray received = std::exchange(hungUpBytes, QByteArray());
    if (serial->isOpen())
        received += serial->readAll();
    rxBuffer += received;
    if (rxBuffer.isEmpty())
        return;

    appendReceivedLine(logText, receivedLogCount, rxBuffer, received.size());
    progress->show(blockIndex + step);

    ReplyContext context;
    context.step = step;
    context.blockIndex = blockIndex;
    context.blockTotal = attemptImage.blockTotal;
    context.bootImage = attemptImage.bootImage;
    context.image = attemptImage.bytes;
    context.attemptRunning = attemptRunning;
    context.imageInfoWanted = [this] {
        attemptRecord.imageInfoChecked = readConfigBool(kKeyIsInfAck);
        return attemptRecord.imageInfoChecked;
    };
    const ReplyAction action = examineReply(rxBuffer, context);

    if (!action.send.isEmpty())
        sendSerial(action.send);
    if (action.sendsDataFrame)
        ++blockIndex;
    step = action.step;
    if (action.label)
        stepLabel->setText(*action.label);
    // the reset's acknowledgement hands over to the success verdict one verdict delay later
    if (action.timerPeriod)
        timer->start(action.step == StepDone ? timing->verdictDelay : *action.timerPeriod);
    if (action.consumesBuffer)
        rxBuffer.clear();
    else
        limitWaitingBuffer(rxBuffer);
}

void Boot::serialPortError(QSerialPort::SerialPortError error)
{
    // a device that left the bus: ResourceError, or ReadError on some drivers, which then
    // comes again and again while the port stays open. Without the close, the dead port
    // also stays held until the next search.
    if ((error != QSerialPort::ResourceError && error != QSerialPort::ReadError) || !serial->isOpen())
        return;
    // a reply that came just before the device left (the reset acknowledgement of a device
    // that restarts at once) is still examined by the call its readyRead arranged
    hungUpBytes += serial->readAll();
    serial->close();
    // examined at once, none is arranged: look at them now
    if (timing->replyExamineDelay.count() == 0 && !hungUpBytes.isEmpty())
        SerialRecive();
}
