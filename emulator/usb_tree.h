#pragma once

#include "device.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// The sysfs/udev description of a device as umockdev takes it (umockdev_testbed_add_from_string):
// what hidapi and Qt Serial Port need to find the device, and nothing else. Pure text building.

namespace emu {

// where a device sits on the emulated bus 1: a port of the root hub, a port of a hub that
// sits on a root port, or a port of a hub on such a hub's port
struct UsbPort {
    int rootPort = 1;
    int hubPort = 0; // 0: on the root port itself
    int address = 2; // the device number the bus gave it (devnum)
    int subPort = 0; // > 0: on this port of the hub on hubPort
};

// the kernel's name of the usb device on that port, its position: 1-3 on a root port, 1-1.3
// on port 3 of the hub on 1-1, 1-1.3.4 on port 4 of the hub on 1-1.3
QString usbSysName(const UsbPort &port);
QString usbDevicePath(const UsbPort &port);

// one HID interface in firmware mode: the kernel's hid device and its hidraw node
struct HidInterfaceNode {
    QString hidName;    // 0003:7A3C:0001.0007
    QString hidrawName; // hidraw7, its name in sysfs
    QString nodeName;   // its node is /dev/<nodeName>: the hidraw name, or with a hint ("hidraw7-kbd")
    unsigned major = 0; // device number of the pty behind the node
    unsigned minor = 0;
};

struct CdcPortNode {
    QString ttyName;    // ttyACM3 (the node is /dev/<ttyName>)
    unsigned major = 0;
    unsigned minor = 0;
};

// a vendor-defined descriptor with the family's reports: command (0x4b, 10 bytes in and out)
// and switch (0x54, 9 bytes out)
QByteArray hidReportDescriptor();

// the kernel's name of the n-th hid device: bus 0003, vendor, product, sequence number
QString hidDeviceName(const HidIdentity &identity, int sequence);

// the devices of the firmware mode in the order they are added: usb device, then per
// interface its usb_interface, hid device and hidraw node
QString firmwareTree(const UsbPort &port, const HidIdentity &identity, const QList<HidInterfaceNode> &interfaces);
// the devices of the boot mode: usb device, cdc_acm interface, tty node
QString bootLoaderTree(const UsbPort &port, const CdcIdentity &identity, const HidIdentity &family,
                       const CdcPortNode &tty);
// a hub with `ports` downstream ports (multi-TT): its usb device and its hub interface
QString hubTree(const UsbPort &port, int ports);

// sysfs paths of the devices a tree holds, children last (remove them in reverse order)
QStringList firmwareTreePaths(const UsbPort &port, const QList<HidInterfaceNode> &interfaces);
QStringList bootLoaderTreePaths(const UsbPort &port, const CdcPortNode &tty);
QStringList hubTreePaths(const UsbPort &port);

} // namespace emu
