#include "app/boot.h"
#include "ui_boot.h"

#include "app/progress_pacer.h"
#include "line/unit_identity.h"
#include "upgrade/protocol.h"
#include "upgrade/upgrade_attempt.h"

#include <QLabel>

void Boot::showVerdict(const AttemptOutcome &outcome)
{
    if (outcome.verdict == AttemptVerdict::Failure) {
        // the message first: the log file ends with it
        ui->statusBar->showMessage(outcome.message);
        ui->spinBox_fail->setValue(ui->spinBox_fail->value() + 1);
        const QString logFile = writeLogFile(outcome.log);
        setBackgroundColor(Qt::red);
        writeRecord(outcome.record, logFile);
        return;
    }

    // the top of the attempt's range, also when a reload meanwhile set the range of another image
    const int blocks = attempt->image().blockTotal;
    ui->progressBar->setRange(0, blocks + StepDone);
    progress->showNow(outcome.step + blocks);
    setBackgroundColor(Qt::green);
    ui->statusBar->showMessage(tr("UPGRADE FIRMWARE SUCESS "));
    showStep(tr("UPGRADE FIRMWARE SUCESS"));
    ui->spinBox_sucess->setValue(ui->spinBox_sucess->value() + 1);
    writeRecord(outcome.record, QString());
    // the repeat loop leaves this unit alone while it stays on the line
    repeatChoice.unitFlashed(
        unitOf(outcome.portPosition, {outcome.record.deviceSerial, outcome.portSerial}, attemptFirmwareSerial));
    if (repeatMode)
        watchFlashedUnit();
    // the scan refreshes the list and, in repeat mode, starts the next attempt
    arrangeScan(attempt->timing());
}
