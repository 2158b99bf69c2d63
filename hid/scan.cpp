#include "app/boot.h"
#include "ui_boot.h"

#include "hid/boot_port.h"
#include "hid/device_ids.h"
#include "hid/hid_channel.h"
#include "hid/hid_discovery.h"
#include "settings/settings.h"
#include "upgrade/timing.h"
#include "upgrade/when_ready.h"

#include <QSerialPort>
#include <QSerialPortInfo>
#include <QStatusBar>
#include <QTimer>

namespace {

// scans in repeat mode that found nothing since the last one that found something or the
// last give-up message
unsigned int repeatCnt = 0;

constexpr unsigned int kEmptyScansBeforeGiveUp = 20; // the message comes above this
constexpr int kShortestDeviceText = 2;

void appendHidRows(QComboBox *list, const HidDeviceList &devices)
{
    for (int i = 0; i < devices.count; ++i) {
        const HidDeviceEntry &entry = devices.entries[i];
        list->addItem(entry.product, QVariant(packDeviceIds(entry.vendorId, entry.productId)));
    }
}

// a setting that gives no vendor ID lists nothing
HidDeviceList devicesOfVendor(std::optional<std::uint16_t> vendorId)
{
    return vendorId ? hidEnumerateDevices(*vendorId, 0) : HidDeviceList{};
}

QList<QVariant> itemDataOfRows(const QComboBox *list)
{
    QList<QVariant> data;
    for (int row = 0; row < list->count(); ++row)
        data << list->itemData(row, Qt::UserRole);
    return data;
}

// the text of the row a scan in repeat mode would start now, by the same rule as the scan;
// empty when there is none
QString repeatRowText()
{
    const std::optional<std::uint16_t> home = vendorIdFromText(readConfigString(kKeyHomeVid));
    const std::optional<std::uint16_t> custom = vendorIdFromText(readConfigString(kKeyCustomVid));
    const QList<std::uint16_t> vendors = repeatVendors(home, custom);
    for (const HidDeviceList &devices : {devicesOfVendor(home), devicesOfVendor(custom)}) {
        for (int i = 0; i < devices.count; ++i) {
            if (vendors.contains(devices.entries[i].vendorId))
                return devices.entries[i].product;
        }
    }
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
        if (isBootPort(info))
            return info.portName();
    }
    return QString();
}

} // namespace

void Boot::on_pushButton_scan_clicked()
{
    QComboBox *const list = ui->comboBox_hid;
    list->blockSignals(true);
    list->clear();

    const std::optional<std::uint16_t> homeVendor = vendorIdFromText(readConfigString(kKeyHomeVid));
    const std::optional<std::uint16_t> customVendor = vendorIdFromText(readConfigString(kKeyCustomVid));
    const HidDeviceList home = devicesOfVendor(homeVendor);
    const HidDeviceList custom = devicesOfVendor(customVendor);
    appendHidRows(list, home);
    appendHidRows(list, custom);

    // devices already in boot mode; serial ends up pointing at the last of them
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
        if (isBootPort(info)) {
            list->addItem(info.portName());
            serial->setPort(info);
        }
    }

    list->setCurrentIndex(0);
    // the loop starts on its own only a device of a configured vendor or a port in boot
    // mode, never another vendor's device that a custom vendor ID of 0 lists as well
    const int repeatRow = repeatMode
        ? firstRepeatRow(itemDataOfRows(list), repeatVendors(homeVendor, customVendor)) : -1;
    if (repeatRow > 0)
        list->setCurrentIndex(repeatRow);
    list->blockSignals(false);

    if (!repeatMode)
        return;

    if (repeatCnt > kEmptyScansBeforeGiveUp) {
        ui->statusBar->showMessage(tr("Out time ,can not found device"));
        setBackgroundColor(Qt::red);
        repeatCnt = 0;
    }

    const LineTiming &scanTiming = lineTiming(readConfigBool(kKeyFastLine));
    if (repeatRow < 0 || list->currentText().size() < kShortestDeviceText) {
        arrangeScan(scanTiming);
        ++repeatCnt;
        return;
    }

    if (scanTiming.waitUntilReady) {
        // a port row (no item data) needs nothing more: the port search waits for the port
        const std::uint32_t ids = list->currentData(Qt::UserRole).toUInt();
        const ReadyWait wait{scanTiming.startGuard, scanTiming.readyPoll, kRescanDelay};
        callWhenReady(
            this, wait, [ids] { return ids == 0 || hidDeviceOpens(vendorIdOf(ids), productIdOf(ids)); },
            [this] { on_pushButton_UpGrade_clicked(); });
    } else {
        QTimer::singleShot(kRescanDelay, this, SLOT(on_pushButton_UpGrade_clicked()));
    }
    repeatCnt = 0;
    ui->statusBar->showMessage(tr("repeatCnt :  ") + QString::number(repeatCnt));
}

bool Boot::scanWorthwhile()
{
    if (serial->isOpen())
        return false;
    return !repeatMode || repeatRowText().size() >= kShortestDeviceText;
}

void Boot::arrangeScan(const LineTiming &timing)
{
    if (!timing.waitUntilReady) {
        QTimer::singleShot(kRescanDelay, this, SLOT(on_pushButton_scan_clicked()));
        return;
    }
    const ReadyWait wait{std::chrono::milliseconds{0}, timing.readyPoll, kRescanDelay};
    callWhenReady(this, wait, [this] { return scanWorthwhile(); }, [this] { on_pushButton_scan_clicked(); });
}

void Boot::on_pushButton_TEST_clicked()
{
    const auto itemData = ui->comboBox_hid->currentData(Qt::UserRole).toUInt();
    if (hidOpenDevice(vendorIdOf(itemData), productIdOf(itemData)))
        hidSwitchToCdc();
}
