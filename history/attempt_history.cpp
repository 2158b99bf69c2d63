#include "app/boot.h"
#include "ui_boot.h"

#include "app/status_mark.h"
#include "hid/device_ids.h"
#include "history/record_fields.h"
#include "history/station_history.h"

#include <QLabel>
#include <QSerialPortInfo>

AttemptRecord Boot::newAttemptRecord(const QDateTime &pressedUtc) const
{
    AttemptRecord record;
    record.startedUtc = pressedUtc;
    record.deviceRow = ui->comboBox_hid->currentText();
    const std::uint32_t ids = ui->comboBox_hid->currentData(Qt::UserRole).toUInt();
    record.vendorId = vendorIdOf(ids);
    record.productId = productIdOf(ids);
    record.station = stationName();
    record.toolVersion = QStringLiteral(BOOT_TOOL_VERSION);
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
    writeRecord(record, kResultNotStarted, QString());
}

void Boot::beginAttemptRecord(const QDateTime &pressedUtc, const QString &deviceSerial)
{
    // a start while an attempt runs ends that attempt without a verdict
    if (attemptRunning)
        writeRecord(attemptRecord, kResultFailure, QString(), QStringLiteral("interrupted by a new UpGrade"));

    attemptRecord = newAttemptRecord(pressedUtc);
    attemptRecord.deviceSerial = deviceSerial;
    // a port row: the port it names, until the search opens one
    if (attemptRecord.vendorId == 0 && attemptRecord.productId == 0)
        attemptRecord.portName = attemptRecord.deviceRow;
    // the bytes the attempt is about to send
    setImageFields(attemptRecord, binPath, binData, bootImage, ui->checkBox_erase->isChecked(), blockTotal);
}

void Boot::noteBootPort(const QSerialPortInfo &port)
{
    attemptRecord.portName = port.portName();
    if (attemptRecord.deviceSerial.isEmpty())
        attemptRecord.deviceSerial = port.serialNumber();
}

void Boot::writeRecord(AttemptRecord &record, const QString &result, const QString &logFile,
                       const QString &statusMessage)
{
    if (!history)
        return;
    setVerdictFields(record, QDateTime::currentDateTimeUtc(), result, step,
                     statusMessage.isNull() ? ui->statusBar->currentMessage() : statusMessage,
                     stepLabel->text(), logFile);
    record.successCount = ui->spinBox_sucess->value();
    record.failCount = ui->spinBox_fail->value();
    history->record(record);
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
