#pragma once

#include "hid/device_listing.h"

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

struct udev;
struct udev_device;

// The devices of the family as udev has them, read from the udev device of a node (a hidraw
// node in the firmware, the boot-mode port's tty): what a listing of the bus gives for it,
// read once, when the device arrives or when the bus is listed in full.

// the vendors whose HID devices count: the home vendor, and the custom vendor (0: any)
struct BusVendors {
    std::optional<std::uint16_t> home;
    std::optional<std::uint16_t> custom;
};

// one node of the family on the bus
struct BusDevice {
    QString sysPath;       // the node's sysfs path: what its remove event names
    ListedDevice device;   // as listDevices gives it
    int order = 0;         // 0: a HID device of the home vendor, 1: of the custom vendor, 2: a boot port
};

// the node as a device of the family, read through udev (its properties, its parents' and the
// usb device's attributes); none for a node of another kind, another vendor, an interface the
// enumeration leaves out, or one already gone from sysfs
std::optional<BusDevice> readBusDevice(udev_device *node, const BusVendors &vendors);

// every hidraw and tty node of the family now on the bus, through udev's enumeration (sysfs):
// the full listing the bus's events start from and go back to after lost events
QList<BusDevice> listBusDevices(udev *context, const BusVendors &vendors);

// `devices` in the order listDevices gives them: the home vendor's HID devices, the custom
// vendor's, then the boot ports; each group by its sysfs path
void sortBusDevices(QList<BusDevice> &devices);
