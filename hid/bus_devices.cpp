/*
 * Turns udev nodes into the family's list entries, for one node on its event or for the whole bus.
 * readBusDevice sends a node by its subsystem to readHidraw or readTty, which reject what is not
 * of the family, and puts the sysfs path on what they accept. listBusDevices runs the enumerated
 * nodes through that same function and sorts the result, so a full listing and a single event
 * describe a device alike. Strings are copied out of udev, so an entry outlives its node.
 */
#include "bus_devices.h"

#include "boot_port.h"
#include "device_ids.h"
#include "hid_discovery.h"
#include "usb_position.h"

#include <QFile>
#include <algorithm>
#include <libudev.h>
#include <unistd.h>

namespace {

QString text(const char *value)
{
    // udev returns null for a property or attribute that is missing; callers get an empty string,
    // which hex16 turns into none.
    return value ? QString::fromUtf8(value) : QString();
}

// a hexadecimal field of udev's: "7A3C", "00007A3C"; none when it is no 16-bit number
std::optional<std::uint16_t> hex16(const QString &field)
{
    bool ok = false;
    const uint value = field.toUInt(&ok, 16);
    if (!ok || value > 0xFFFF)
        return std::nullopt;
    return std::uint16_t(value);
}

std::optional<BusDevice> readHidraw(udev_device *node, const BusVendors &vendors)
{
    // A parent found this way belongs to the child node, so it is not unreferenced here.
    udev_device *hid = udev_device_get_parent_with_subsystem_devtype(node, "hid", nullptr);
    if (!hid)
        return std::nullopt;
    // HID_ID: bus, vendor, product, as 0003:00007A3C:00000001
    const QStringList id = text(udev_device_get_property_value(hid, "HID_ID")).split(QLatin1Char(':'));
    if (id.size() != 3)
        return std::nullopt;
    const std::optional<std::uint16_t> vendor = hex16(id.at(1));
    const std::optional<std::uint16_t> product = hex16(id.at(2));
    if (!vendor || !product)
        return std::nullopt;
    BusDevice found;
    // The home vendor is tested first: its devices stay in group 0 even when the custom vendor is
    // 0 or the same ID.
    if (vendors.home && *vendors.home == *vendor)
        found.order = 0;
    else if (vendors.custom && (*vendors.custom == 0 || *vendors.custom == *vendor))
        found.order = 1;
    else
        return std::nullopt;
    udev_device *usb = udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device");
    // as the HID enumeration reads them: the usb device's product string, the HID serial
    QString productText = usb ? text(udev_device_get_sysattr_value(usb, "product")) : QString();
    if (productText.isEmpty())
        productText = text(udev_device_get_property_value(hid, "HID_NAME"));
    QString serial = text(udev_device_get_property_value(hid, "HID_UNIQ"));
    const QString path = text(udev_device_get_devnode(node));
    if (path.isEmpty() || isExcludedHidInterface(productText, path))
        return std::nullopt;
    const UsbPosition position = usbPositionAbove(node);
    // Without a HID_UNIQ, the serial number found along with the USB position is used.
    if (serial.isEmpty())
        serial = position.serialNumber;
    found.device.text = productText;
    found.device.product = productText;
    // 0x7A3C and 0x0001 pack to 0x7A3C0001.
    found.device.itemData = QVariant(packDeviceIds(*vendor, *product));
    found.device.serial = serial;
    found.device.hidPath = path;
    found.device.position = position.position;
    return found;
}

std::optional<BusDevice> readTty(udev_device *node)
{
    // the tty device's own properties, as the serial port listing reads them
    const std::optional<std::uint16_t> vendor = hex16(text(udev_device_get_property_value(node, "ID_VENDOR_ID")));
    const std::optional<std::uint16_t> product = hex16(text(udev_device_get_property_value(node, "ID_MODEL_ID")));
    if (!vendor || !product || *vendor != kCdcVendorId || *product != kCdcProductId)
        return std::nullopt;
    BusDevice found;
    // itemData stays invalid, which is how firstRepeatRow tells a boot port from a HID row.
    found.order = 2;
    found.device.text = text(udev_device_get_sysname(node));
    udev_device *usb = udev_device_get_parent_with_subsystem_devtype(node, "usb", "usb_device");
    found.device.product = usb ? text(udev_device_get_sysattr_value(usb, "product")) : QString();
    found.device.serial = text(udev_device_get_property_value(node, "ID_SERIAL_SHORT"));
    found.device.position = usbPositionAbove(node).position;
    return found;
}

} // namespace

std::optional<BusDevice> readBusDevice(udev_device *node, const BusVendors &vendors)
{
    const char *syspath = udev_device_get_syspath(node);
    // a device that left before its event is read: nothing of it is left to read
    if (!syspath || ::access(syspath, F_OK) != 0)
        return std::nullopt;
    const QByteArray subsystem(udev_device_get_subsystem(node) ? udev_device_get_subsystem(node) : "");
    std::optional<BusDevice> found;
    if (subsystem == "hidraw")
        found = readHidraw(node, vendors);
    else if (subsystem == "tty")
        found = readTty(node);
    // DeviceMonitor keys its devices by this path and matches remove events against it.
    if (found)
        found->sysPath = QString::fromUtf8(syspath);
    return found;
}

QList<BusDevice> listBusDevices(udev *context, const BusVendors &vendors)
{
    QList<BusDevice> devices;
    udev_enumerate *enumeration = udev_enumerate_new(context);
    if (!enumeration)
        return devices;
    // Two subsystem matches widen the scan: a node of either one is listed.
    udev_enumerate_add_match_subsystem(enumeration, "hidraw");
    udev_enumerate_add_match_subsystem(enumeration, "tty");
    udev_enumerate_scan_devices(enumeration);
    udev_list_entry *entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumeration))
    {
        // This gives a new reference, dropped below once the node is read; it can be null when the
        // node left after the scan.
        udev_device *node = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (!node)
            continue;
        if (std::optional<BusDevice> found = readBusDevice(node, vendors))
            devices << *found;
        udev_device_unref(node);
    }
    udev_enumerate_unref(enumeration);
    sortBusDevices(devices);
    return devices;
}

void sortBusDevices(QList<BusDevice> &devices)
{
    // The group decides first. Paths compare as text, so under the same parent hidraw10 comes
    // before hidraw2.
    std::stable_sort(devices.begin(), devices.end(), [](const BusDevice &a, const BusDevice &b) {
        return a.order != b.order ? a.order < b.order : a.sysPath < b.sysPath;
    });
}
