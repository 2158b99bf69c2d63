#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <cstdint>
#include <optional>

// A device as a scan lists it: one row of the device list.
struct ListedDevice {
    QString text;       // the row's text: the product string, or the boot-mode port's name
    QVariant itemData;  // vendor and product ID (packDeviceIds) of a HID row; none for a port row
    QString serial;     // the USB serial number; empty when the device reports none
    QString position;   // the USB port path (e.g. 1-1.3); empty when it cannot be read
    QString hidPath;    // a HID row's interface path, for opening exactly this device
    QString product;    // the USB product string, a port row's too; empty when none is reported
};

// the device list's item data role that holds a HID row's interface path; the vendor and
// product IDs stay in Qt::UserRole
constexpr int kHidPathRole = Qt::UserRole + 1;
// the role that holds a row's USB port position; none when it could not be read
constexpr int kPositionRole = Qt::UserRole + 2;
// and its USB serial number, when it reports one
constexpr int kSerialRole = Qt::UserRole + 3;

// The HID devices of the home vendor, then those of the custom vendor, each in enumeration
// order (a vendor the settings do not give lists none), then the serial ports already in boot
// mode. Blocks for the HID and serial-port enumerations and a sysfs look-up of each device's
// position (a few milliseconds).
QList<ListedDevice> listDevices(std::optional<std::uint16_t> homeVendor, std::optional<std::uint16_t> customVendor);
