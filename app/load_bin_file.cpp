#include "app/boot.h"
#include "ui_boot.h"

#include "line/image_admission.h"
#include "line/line_settings.h"
#include "line/sent_image.h"
#include "settings/settings.h"
#include "upgrade/protocol.h"

#include <QFileDialog>

void Boot::on_pushButton_File_clicked()
{
    const QString lastPath = readConfigString(kKeyBinPath);
    binPath = QFileDialog::getOpenFileName(this, tr("Open File"), lastPath, tr("Bin File(*.bin)"));
    if (binPath.isEmpty()) {
        ui->statusBar->showMessage(tr("file path is error"));
        return;
    }
    loadBinFile();
}

void Boot::loadBinFile()
{
    // the image rules and the release gate, as every front-end applies them; the gate's
    // settings are read afresh at each load, so a list or key changed meanwhile counts
    const LineSettings settings = readWindowLineSettings();
    const ReleaseGates gates({settings.releaseList, settings.releaseKeys});
    const ImageAdmission admission = admitImage(binPath, gates);

    // a line that flashes released images only: an image loaded before that is no longer
    // released goes too, so that no attempt flashes it after this refusal
    if (admission.refusal == ImageRefusal::NotReleased && !binSent.bytes.isEmpty()
        && !readmitImage(binImage, gates).admitted()) {
        binImage = AdmittedImage();
        binSent = AttemptImage();
    }
    if (!admission.admitted()) {
        ui->statusBar->showMessage(admission.text());
        return;
    }

    writeConfigString(kKeyBinPath, binPath);

    binImage = admission.image;
    ui->pushButton_BootFlag->setStyleSheet(binImage.bootImage ? QStringLiteral("background-color: green ")
                                                              : QStringLiteral("background-color: white "));
    ui->lineEdit->setText(binPath);

    binAllErase = ui->checkBox_erase->isChecked();
    binSent = imageToSend(binImage, binAllErase);
    ui->progressBar->setRange(0, binSent.blockTotal + StepDone);

    ui->statusBar->showMessage(tr("open file sucess"));
}
