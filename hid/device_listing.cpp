/*
 * Builds the device list in one blocking pass: the HID devices of both vendors through one helper,
 * then the serial ports that isBootPort accepts. Each row's USB position is looked up from its HID
 * path or port name.
 */
#include "device_listing.h"

#include "boot_port.h"
#include "device_ids.h"
#include "hid_discovery.h"
#include "usb_position.h"

#include <QSerialPortInfo>

namespace {

void appendHidDevices(QList<ListedDevice> &listed, std::optional<std::uint16_t> vendorId)
{
    // No vendor lists nothing, while a vendor of 0 still goes to the enumeration.
    if (!vendorId)
        return;
    const HidDeviceList devices = hidEnumerateDevices(*vendorId, 0);
    for (int i = 0; i < devices.count; ++i) {
        const HidDeviceEntry &entry = devices.entries[i];
        ListedDevice device;
        device.text = entry.product;
        device.product = entry.product;
        // The IDs come from the entry, since the vendor asked for may be 0.
        device.itemData = QVariant(packDeviceIds(entry.vendorId, entry.productId));
        device.serial = entry.serialNumber;
        device.hidPath = entry.path;
        device.position = hidrawUsbPosition(entry.path).position;
        listed << device;
    }
}

} // namespace

QList<ListedDevice> listDevices(std::optional<std::uint16_t> homeVendor, std::optional<std::uint16_t> customVendor)
{
    QList<ListedDevice> listed;
    appendHidDevices(listed, homeVendor);
    appendHidDevices(listed, customVendor);
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo &info : ports) {
        if (!isBootPort(info))
            continue;
        // itemData is left invalid: firstRepeatRow takes such a row as a port in boot mode.
        ListedDevice device;
        device.text = info.portName();
        device.product = info.description();
        device.serial = info.serialNumber();
        device.position = serialPortUsbPosition(info.portName()).position;
        listed << device;
    }
    return listed;
}
