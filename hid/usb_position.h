#pragma once

#include <QString>

struct udev_device;

// Where a device sits on the USB bus, and who it is, as udev has them: the position is the
// kernel's name of the device's usb device (its port path from the root hub, e.g. 1-1.3),
// which a device keeps across its re-enumeration from HID into its boot loader and back;
// the serial number is that usb device's own.
//
// The lookups read sysfs through libudev and nothing else: they never open the node nor talk
// to the device, so they do not wait on USB traffic. They may run on any thread: each call has
// a udev context of its own.

struct UsbPosition {
    QString position;     // e.g. "1-1.3"; empty when it could not be read
    QString serialNumber; // empty when the device has none or it could not be read

    bool isKnown() const { return !position.isEmpty(); }
};

// of a hidraw node, by its path as hidapi lists it (hid_device_info::path, "/dev/hidraw3");
// empty when the node is gone, is not a hidraw node, or sits on no USB device. Blocks for a
// stat() of the node and a few sysfs reads: typically well under a millisecond.
UsbPosition hidrawUsbPosition(const QString &nodePath);

// of a serial port, by its name as Qt lists it (QSerialPortInfo::portName(), "ttyACM0");
// empty when the port is gone, the name is not a plain port name, or the port sits on no
// USB device. Blocks for a few sysfs reads: typically well under a millisecond.
UsbPosition serialPortUsbPosition(const QString &portName);

// of a device udev already has (a hidraw or tty device, as a listing or an event gives it):
// the usb device above it; empty when there is none
UsbPosition usbPositionAbove(udev_device *device);
