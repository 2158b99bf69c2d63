#include "app/boot.h"
#include "ui_boot.h"

#include "app/status_mark.h"
#include "hid/device_listing.h"
#include "history/station_history.h"
#include "line/attempt_records.h"
#include "upgrade/protocol.h"
#include "upgrade/record_fill.h"

#include <QLabel>

RecordStart Boot::recordStart(const QDateTime &pressedUtc, const QString &deviceSerial) const
{
    RecordImage image = recordImage(binImage, binSent, binAllErase);
    image.path = binPath;
    // a row whose position the scan could not read leaves it to the boot port's
    return recordStartOf(kFrontEndWindow, pressedUtc, selectedDevice(), deviceSerial, image);
}

void Boot::recordNotStarted(const QDateTime &pressedUtc)
{
    if (!history)
        return;
    // an attempt that may still run keeps its own record
    AttemptRecord record = startRecord(recordStart(pressedUtc));
    setVerdictFields(record, QDateTime::currentDateTimeUtc(), kResultNotStarted, StepFindPort,
                     QString(), QString(), QString());
    writeRecord(record, QString());
}

AttemptRecord Boot::beginAttemptRecord(const QDateTime &pressedUtc, const QString &deviceSerial) const
{
    return startRecord(recordStart(pressedUtc, deviceSerial));
}

void Boot::writeRecord(const AttemptRecord &record, const QString &logFile, const QString &statusMessage)
{
    if (!history)
        return;
    RecordEnd end;
    end.statusMessage = statusMessage.isNull() ? ui->statusBar->currentMessage() : statusMessage;
    end.stepLabel = stepText;
    end.logFile = logFile;
    end.successCount = ui->spinBox_sucess->value();
    end.failCount = ui->spinBox_fail->value();
    const AttemptRecord finished = finishRecord(record, end);
    keepRecord(history, finished);
    factoryUnitEnded(finished);
}

void Boot::showHistoryProblem(const QString &problem)
{
    // made only when first needed: while records are saved the window is as it always was
    if (!historyMark && problem.isEmpty())
        return;
    if (!historyMark)
        historyMark = addStatusMark(ui->statusBar, QStringLiteral("label_historyNotSaved"), tr("history not saved"));
    historyMark->setToolTip(problem);
    historyMark->setVisible(!problem.isEmpty());
}
