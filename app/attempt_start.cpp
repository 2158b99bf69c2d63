#include "app/boot.h"
#include "ui_boot.h"

#include "app/progress_pacer.h"
#include "hid/device_ids.h"
#include "hid/device_listing.h"
#include "hid/boot_switch.h"
#include "line/line_settings.h"
#include "upgrade/upgrade_attempt.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLabel>
#include <QSerialPortInfo>

void Boot::on_pushButton_UpGrade_clicked()
{
    // the factory's answer about a unit decides first
    if (checkingUnit)
        return;
    const QDateTime pressed = QDateTime::currentDateTimeUtc();
    QElapsedTimer sincePressed;
    sincePressed.start();
    setBackgroundColor(Qt::white);
    // a failed reload keeps the image loaded before, and the attempt uses that
    loadBinFile();
    if (binSent.bytes.isEmpty()) {
        ui->statusBar->showMessage(tr("bin is empty"));
        recordNotStarted(pressed);
        return;
    }
    if (checkUnitFirst(pressed, sincePressed))
        return;
    upgrade(pressed, sincePressed);
}

void Boot::upgrade(const QDateTime &pressed, QElapsedTimer sincePressed)
{
    // serial-port rows carry no item data, which reads as vendor and product ID 0
    const std::uint32_t ids = ui->comboBox_hid->currentData(Qt::UserRole).toUInt();
    QString deviceSerial;
    const BootSwitch switched = switchToBootLoader(ui->comboBox_hid->currentData(kHidPathRole).toString(),
                                                   vendorIdOf(ids), productIdOf(ids));
    attemptFirmwareSerial.reset();
    if (switched.opened) {
        deviceSerial = switched.serial;
        attemptFirmwareSerial = deviceSerial;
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
    // a start while an attempt runs ends that attempt without a verdict
    abandonAttempt(QStringLiteral("interrupted by a new UpGrade"));

    AttemptSetup setup;
    // while the row is still listed
    setup.record = beginAttemptRecord(pressed, deviceSerial);
    setup.sinceStart = sincePressed;

    ui->comboBox_hid->blockSignals(true);
    ui->comboBox_hid->clear();
    ui->comboBox_hid->blockSignals(false);

    ui->statusBar->showMessage(tr("start upgrade"));
    // the attempt keeps this image and this timing whatever is loaded or set while it runs
    setup.image = binSent;
    setup.timing = lineTiming(readWindowLineSettings().fastLine);
    setup.imageInfoWanted = [] { return readWindowLineSettings().imageInfoWanted; };
    // one attempt at a time: its port search looks at each tick, as it always has
    setup.searchesAtTick = true;

    delete attempt;
    attempt = new UpgradeAttempt(setup, this);
    factoryUnitStarted(deviceSerial);
    connect(attempt, &UpgradeAttempt::progressChanged, progress, &ProgressPacer::show);
    connect(attempt, &UpgradeAttempt::stepLabelChanged, this, &Boot::showStep);
    connect(attempt, &UpgradeAttempt::statusChanged, ui->statusBar,
            [this](const QString &text) { ui->statusBar->showMessage(text); });
    connect(attempt, &UpgradeAttempt::finished, this, &Boot::showVerdict);
    progress->setInterval(setup.timing.progressInterval);
    attempt->start();
    progress->showNow(0);
}

void Boot::on_pushButton_repeat_clicked(bool checked)
{
    repeatMode = checked;
}

void Boot::abandonAttempt(const QString &reason)
{
    if (!attempt || !attempt->isRunning())
        return;
    writeRecord(attempt->abandon(reason), QString(), reason);
}
