#include "app/boot.h"
#include "ui_boot.h"

#include "upgrade/progress_pacer.h"
#include "upgrade/protocol.h"
#include "upgrade/timing.h"

#include <QLabel>
#include <QTimer>

void Boot::giveVerdict(AttemptVerdict verdict, const QString &failureMessage)
{
    attemptRunning = false;
    timer->stop();

    if (verdict == AttemptVerdict::Failure) {
        // the message first: the log file ends with it
        ui->statusBar->showMessage(failureMessage);
        ui->spinBox_fail->setValue(ui->spinBox_fail->value() + 1);
        const QString logFile = writeLogFile();
        setBackgroundColor(Qt::red);
        writeRecord(attemptRecord, kResultFailure, logFile);
        return;
    }

    // the top of the attempt's range, also when a reload meanwhile set the range of another image
    ui->progressBar->setRange(0, attemptImage.blockTotal + StepDone);
    progress->showNow(step + attemptImage.blockTotal);
    setBackgroundColor(Qt::green);
    ui->statusBar->showMessage(tr("UPGRADE FIRMWARE SUCESS "));
    stepLabel->setText(tr("UPGRADE FIRMWARE SUCESS"));
    ui->spinBox_sucess->setValue(ui->spinBox_sucess->value() + 1);
    writeRecord(attemptRecord, kResultSuccess, QString());
    // the scan refreshes the list and, in repeat mode, starts the next attempt
    arrangeScan(*timing);
}
