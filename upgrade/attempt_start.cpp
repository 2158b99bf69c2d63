#include "app/boot.h"
#include "ui_boot.h"

#include "hid/device_ids.h"
#include "hid/hid_channel.h"
#include "settings/settings.h"
#include "upgrade/attempt_log.h"
#include "upgrade/progress_pacer.h"
#include "upgrade/protocol.h"
#include "upgrade/timing.h"

#include <QDateTime>
#include <QSerialPortInfo>
#include <QTimer>

void Boot::on_pushButton_UpGrade_clicked()
{
    const QDateTime pressed = QDateTime::currentDateTimeUtc();
    setBackgroundColor(Qt::white);
    // a failed reload keeps the image loaded before, and the attempt uses that
    loadBinFile();
    if (binData.isEmpty()) {
        ui->statusBar->showMessage(tr("bin is empty"));
        recordNotStarted(pressed);
        return;
    }

    // serial-port rows carry no item data, which reads as vendor and product ID 0
    const std::uint32_t ids = ui->comboBox_hid->currentData(Qt::UserRole).toUInt();
    QString deviceSerial;
    if (hidOpenDevice(vendorIdOf(ids), productIdOf(ids))) {
        // asked before the switch report, while the device is still in its firmware
        deviceSerial = hidSerialNumber();
        hidSwitchToCdc();
    } else {
        // a port already in boot mode is listed by its port name
        const QString text = ui->comboBox_hid->currentText();
        if (!text.contains(QLatin1String("COM")) && !text.contains(QLatin1String("tty"))) {
            ui->statusBar->showMessage(tr("hid device not found"));
            recordNotStarted(pressed);
            return;
        }
        deviceSerial = QSerialPortInfo(text).serialNumber();
    }
    // while the row is still listed
    beginAttemptRecord(pressed, deviceSerial);

    ui->comboBox_hid->blockSignals(true);
    ui->comboBox_hid->clear();
    ui->comboBox_hid->blockSignals(false);

    ui->statusBar->showMessage(tr("start upgrade"));
    logText = QString();
    receivedLogCount = ReceivedLogCount();
    // the attempt keeps this image whatever is loaded while it runs
    attemptImage = AttemptImage{binData, blockTotal, bootImage};
    attemptRunning = true;
    // the attempt keeps its timing whatever the settings file says while it runs
    timing = &lineTiming(readConfigBool(kKeyFastLine));
    progress->setInterval(timing->progressInterval);
    step = StepFindPort;
    blockIndex = 0;
    portSearchTries = 0;
    timer->start(timing->portSearchPeriod);
    progress->showNow(0);
}

void Boot::on_pushButton_repeat_clicked(bool checked)
{
    repeatMode = checked;
}
