#include "app/boot.h"
#include "ui_boot.h"

#include "settings/settings.h"
#include "upgrade/attempt_log.h"
#include "upgrade/receive_limits.h"
#include "upgrade/step_sequence.h"
#include "upgrade/timing.h"

#include <QLabel>
#include <QSerialPort>
#include <QTimer>

void Boot::ReadSerial()
{
    // bytes that come within the delay are examined together
    QTimer::singleShot(kReplyExamineDelay, this, SLOT(SerialRecive()));
}

void Boot::SerialRecive()
{
    // a port closed in the meantime (the device went away) has nothing to read
    const QByteArray received = serial->isOpen() ? serial->readAll() : QByteArray();
    rxBuffer += received;
    if (rxBuffer.isEmpty())
        return;

    appendReceivedLine(logText, rxBuffer, received.size());
    ui->progressBar->setValue(blockIndex + step);

    ReplyContext context;
    context.step = step;
    context.blockIndex = blockIndex;
    context.blockTotal = blockTotal;
    context.bootImage = bootImage;
    context.image = binData;
    context.timerRunning = timer->isActive();
    context.imageInfoWanted = [] { return readConfigBool(kKeyIsInfAck); };
    const ReplyAction action = examineReply(rxBuffer, context);

    if (!action.send.isEmpty())
        sendSerial(action.send);
    if (action.sendsDataFrame)
        ++blockIndex;
    step = action.step;
    if (action.label)
        stepLabel->setText(*action.label);
    if (action.timerPeriod)
        timer->start(*action.timerPeriod);
    if (action.consumesBuffer)
        rxBuffer.clear();
    else
        limitWaitingBuffer(rxBuffer);
}
