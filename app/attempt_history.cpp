#include "app/boot.h"
#include "ui_boot.h"

#include "app/status_mark.h"
#include "hid/device_ids.h"
#include "hid/device_listing.h"
#include "history/record_fields.h"
#include "history/station_history.h"
#include "upgrade/protocol.h"

#include <QLabel>

AttemptRecord Boot::newAttemptRecord(const QDateTime &pressedUtc) const
{
    AttemptRecord record;
    record.startedUtc = pressedUtc;
    record.deviceRow = ui->comboBox_hid->currentText();
    const std::uint32_t ids = ui->comboBox_hid->currentData(Qt::UserRole).toUInt();
    record.vendorId = vendorIdOf(ids);
    record.productId = productIdOf(ids);
    // a row whose position the scan could not read leaves it to the boot port's
    record.position = ui->comboBox_hid->currentData(kPositionRole).toString();
    record.station = stationName();
    record.toolVersion = QStringLiteral(BOOT_TOOL_VERSION);
    record.frontEnd = kFrontEndWindow;
    record.releaseLabel = binRelease.label;
    record.releaseListSha256 = binRelease.listSha256;
    return record;
}

void Boot::recordNotStarted(const QDateTime &pressedUtc)
{
    if (!history)
        return;
    // an attempt that may still run keeps its own record
    AttemptRecord record = newAttemptRecord(pressedUtc);
    if (!binData.isEmpty())
        setImageFields(record, binPath, binData, bootImage, ui->checkBox_erase->isChecked(), blockTotal);
    setVerdictFields(record, QDateTime::currentDateTimeUtc(), kResultNotStarted, StepFindPort,
                     QString(), QString(), QString());
    writeRecord(record, QString());
}

AttemptRecord Boot::beginAttemptRecord(const QDateTime &pressedUtc, const QString &deviceSerial) const
{
    AttemptRecord record = newAttemptRecord(pressedUtc);
    record.deviceSerial = deviceSerial;
    // a port row: the port it names, until the search opens one
    if (record.vendorId == 0 && record.productId == 0)
        record.portName = record.deviceRow;
    // the bytes the attempt is about to send
    setImageFields(record, binPath, binData, bootImage, ui->checkBox_erase->isChecked(), blockTotal);
    return record;
}

void Boot::writeRecord(AttemptRecord record, const QString &logFile, const QString &statusMessage)
{
    if (!history)
        return;
    record.statusMessage = statusMessage.isNull() ? ui->statusBar->currentMessage() : statusMessage;
    record.stepLabel = stepLabel->text();
    record.logFile = logFile;
    record.successCount = ui->spinBox_sucess->value();
    record.failCount = ui->spinBox_fail->value();
    history->record(record);
    factoryUnitEnded(record);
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
