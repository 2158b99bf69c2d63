/*
 * Lists the devices and drives the repeat loop: a success arranges a scan, the scan fills the list
 * and chooses a row, and in repeat mode a row found leads to the next UpGrade while none found
 * leads to another scan. A failed verdict arranges no scan. The steps follow one another through
 * timers and callbacks, with `repeatChoice` carrying what is known of the units already handled
 * from one to the next.
 */
#include "app/boot.h"
#include "ui_boot.h"

#include "hid/device_ids.h"
#include "hid/device_listing.h"
#include "hid/hid_channel.h"
#include "line/line_settings.h"
#include "upgrade/timing.h"
#include "upgrade/upgrade_attempt.h"
#include "upgrade/when_ready.h"

#include <QSerialPortInfo>
#include <QStatusBar>
#include <QTimer>

namespace {

constexpr int kShortestDeviceText = 2;

bool portListed(const QString &portName)
{
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
        if (info.portName() == portName)
            return true;
    }
    return false;
}

} // namespace

void Boot::on_pushButton_scan_clicked()
{
    QComboBox *const list = ui->comboBox_hid;
    // Clearing and refilling would otherwise signal a change of selection for rows that are only
    // passing through.
    list->blockSignals(true);
    list->clear();

    const LineSettings settings = readWindowLineSettings();
    // HID devices of the home vendor, then of the custom one, then devices already in boot mode
    const QList<ListedDevice> listed = listDevices(settings.homeVendor, settings.customVendor);
    for (const ListedDevice &device : listed) {
        if (!device.itemData.isValid())
            list->addItem(device.text);
        else
            list->addItem(device.text, device.itemData);
        const int row = list->count() - 1;
        // which of several devices with the same IDs the row is
        if (device.itemData.isValid())
            list->setItemData(row, device.hidPath, kHidPathRole);
        // A role left unset reads back as an empty string in selectedDevice().
        if (!device.position.isEmpty())
            list->setItemData(row, device.position, kPositionRole);
        if (!device.serial.isEmpty())
            list->setItemData(row, device.serial, kSerialRole);
    }

    list->setCurrentIndex(0);
    // -1 stands for no row to start. Row 0 is already selected, so only a later row has to be set.
    const int repeatRow = repeatMode ? repeatChoice.choose(listed, repeatVendors(settings.homeVendor, settings.customVendor)) : -1;
    if (repeatRow > 0)
        list->setCurrentIndex(repeatRow);
    list->blockSignals(false);

    if (!repeatMode)
        return;

    // Giving up only tells the operator; the code below still arranges the next scan or attempt.
    if (repeatChoice.givesUp()) {
        ui->statusBar->showMessage(tr("Out time ,can not found device"));
        setBackgroundColor(Qt::red);
    }

    const LineTiming &scanTiming = lineTiming(settings.fastLine);
    // No unit to start, so the loop looks again later; the UpGrade slot is not called for whatever
    // row 0 holds.
    if (repeatRow < 0 || list->currentText().size() < kShortestDeviceText) {
        arrangeScan(scanTiming);
        repeatChoice.scanFoundNothing();
        return;
    }

    // Ready means that the chosen row's HID device can be opened; the channel made for each try is
    // a temporary, gone before the attempt opens its own.
    if (scanTiming.waitUntilReady) {
        // a port row (no item data) needs nothing more: the port search waits for the port
        const std::uint32_t ids = list->currentData(Qt::UserRole).toUInt();
        // The path and IDs are copied now, so the wait keeps asking for this device even if the
        // list is refilled meanwhile.
        const QString path = list->currentData(kHidPathRole).toString();
        const ReadyWait wait{scanTiming.startGuard, scanTiming.readyPoll, kRescanDelay};
        callWhenReady(
            this, wait, [ids, path] { return ids == 0 || HidChannel().openRow(path, vendorIdOf(ids), productIdOf(ids)); },
            [this] { on_pushButton_UpGrade_clicked(); });
    } else {
        QTimer::singleShot(kRescanDelay, this, SLOT(on_pushButton_UpGrade_clicked()));
    }
    repeatChoice.scanStarts();
    ui->statusBar->showMessage(tr("repeatCnt :  ") + QString::number(repeatChoice.emptyScanCount()));
}

bool Boot::scanWorthwhile()
{
    // While the last attempt's port is still listed, the unit just flashed has not left boot mode
    // or the line, and a scan would list it again.
    if (attempt && !attempt->portName().isEmpty() && portListed(attempt->portName()))
        return false;
    if (!repeatMode)
        return true;
    const LineSettings settings = readWindowLineSettings();
    const QList<ListedDevice> listed = listDevices(settings.homeVendor, settings.customVendor);
    const int row = repeatChoice.choose(listed, repeatVendors(settings.homeVendor, settings.customVendor));
    // The same test by which the scan decides to start an attempt, so a scan made early on this
    // answer finds a unit to start unless the bus changes in between.
    return row >= 0 && listed.at(row).text.size() >= kShortestDeviceText;
}

void Boot::watchFlashedUnit()
{
    if (!unitWatch) {
        unitWatch = new QTimer(this);
        unitWatch->setInterval(kPortSearchPeriod);
        connect(unitWatch, &QTimer::timeout, this, [this] {
            // The timer stops itself once repeat mode is off or no unit is held back; the next
            // success in repeat mode starts it again.
            if (!repeatMode || !repeatChoice.holdsBack()) {
                unitWatch->stop();
                return;
            }
            // Only this look is skipped; the timer runs on and looks again after the attempt.
            if (attempt && attempt->isRunning())
                return;
            const LineSettings settings = readWindowLineSettings();
            repeatChoice.look(listDevices(settings.homeVendor, settings.customVendor));
        });
    }
    unitWatch->start();
}

void Boot::arrangeScan(const LineTiming &timing)
{
    if (!timing.waitUntilReady) {
        QTimer::singleShot(kRescanDelay, this, SLOT(on_pushButton_scan_clicked()));
        return;
    }
    // No guard time here: scanWorthwhile() itself waits for the flashed unit's port to go.
    const ReadyWait wait{std::chrono::milliseconds{0}, timing.readyPoll, kRescanDelay};
    callWhenReady(this, wait, [this] { return scanWorthwhile(); }, [this] { on_pushButton_scan_clicked(); });
}

void Boot::on_pushButton_TEST_clicked()
{
    const auto itemData = ui->comboBox_hid->currentData(Qt::UserRole).toUInt();
    HidChannel hid;
    if (hid.openRow(ui->comboBox_hid->currentData(kHidPathRole).toString(), vendorIdOf(itemData),
                    productIdOf(itemData)))
        hid.switchToBootLoader();
}
