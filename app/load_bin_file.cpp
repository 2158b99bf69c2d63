#include "app/boot.h"
#include "ui_boot.h"

#include "files/image_rules.h"
#include "line/release_gate.h"
#include "settings/settings.h"
#include "upgrade/protocol.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>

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
    // only a regular file is opened: opening a FIFO would block the window until a writer
    // comes, and a device node or a directory is no image either
    QFile file(binPath);
    if (!QFileInfo(binPath).isFile() || !file.open(QIODevice::ReadOnly)) {
        ui->statusBar->showMessage(tr("file can not open"));
        return;
    }

    // judged by its size and first bytes before the rest is read, so that a huge file
    // never lands in memory
    const qint64 fileSize = file.size();
    switch (checkImageFile(file.peek(kImageHeadSize), fileSize)) {
    case ImageFileVerdict::Accepted:
        break;
    case ImageFileVerdict::Empty:
        ui->statusBar->showMessage(tr("file is empty"));
        return;
    case ImageFileVerdict::TooLarge:
        ui->statusBar->showMessage(tr("file is too large"));
        return;
    case ImageFileVerdict::SizeFieldWrong:
        ui->statusBar->showMessage(tr("file size is wrong"));
        return;
    }

    const QByteArray image = file.read(fileSize);
    file.close();
    // the file changed under us between the check and the read
    if (image.size() != fileSize) {
        ui->statusBar->showMessage(tr("file size is wrong"));
        return;
    }

    // a line that flashes released images only: an image loaded before that is no longer
    // released goes too, so that no attempt flashes it after this refusal
    const ReleaseGateVerdict release = checkReleasedImage(image, binData);
    if (release.dropLoaded) {
        binData.clear();
        binRelease = ImageRelease();
    }
    if (!release.refusal.isEmpty()) {
        ui->statusBar->showMessage(release.refusal);
        return;
    }

    writeConfigString(kKeyBinPath, binPath);

    binData = image;
    binRelease = ImageRelease{release.releaseLabel, release.releaseListSha256};
    bootImage = isBootImage(binData);
    ui->pushButton_BootFlag->setStyleSheet(bootImage ? QStringLiteral("background-color: green ")
                                                     : QStringLiteral("background-color: white "));
    ui->lineEdit->setText(binPath);

    if (ui->checkBox_erase->isChecked())
        fillToRegionSize(binData, bootImage);
    blockTotal = blockCount(binData.size());
    ui->progressBar->setRange(0, blockTotal + StepDone);

    ui->statusBar->showMessage(tr("open file sucess"));
}
