/*
 * Writes the umockdev description text for one USB position: the usb device, its interfaces and
 * the hid, hidraw or tty entries below them, for a device in firmware mode, in its boot loader, or
 * for a hub. The functions keep no state; a UsbPort plus identity and node structs go in, text or
 * a list of paths comes out. Paths grow from usbDevicePath through interfacePath to the leaf
 * nodes. The tree functions and the matching path lists share these helpers, so a list names
 * exactly the entries of its text as long as both get the same port and nodes.
 */
#include "usb_tree.h"

namespace emu {

namespace {

// values end at the line's end in umockdev's format
QString oneLine(QString text)
{
    // A line break left inside a value would begin a new line of the record. Each character is
    // replaced by itself, so "a\r\nb" becomes "a" and "b" with two blanks between them.
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

// udev's encoding of a string in ID_VENDOR/ID_MODEL: blanks become underscores
QString udevWord(const QString &text)
{
    // Trimming comes after the line breaks have become blanks, so one at the end vanishes instead
    // of turning into an underscore: " Acme Inc\n" gives "Acme_Inc".
    QString word = oneLine(text).trimmed();
    word.replace(QLatin1Char(' '), QLatin1Char('_'));
    return word;
}

// the emulated hub's USB IDs, made up and apart from the family's
constexpr unsigned kHubVendorId = 0xffff;
constexpr unsigned kHubProductId = 0x0009;

QString hex4(unsigned value)
{
    // The width of 4 is only a minimum, so the mask is what keeps the result at four digits:
    // 0x18888 gives 8888, and 9 gives 0009.
    return QStringLiteral("%1").arg(value & 0xffff, 4, 16, QLatin1Char('0'));
}

// the ports from the root hub down: 3, or 1.3 below the hub on root port 1
QString portChain(const UsbPort &port)
{
    QString chain = QString::number(port.rootPort);
    if (port.hubPort > 0)
        chain += QLatin1Char('.') + QString::number(port.hubPort);
    // subPort counts only below a hubPort: root port 1, hub port 3, sub port 2 give 1.3.2, but
    // without the hub port just 1. usbDevicePath makes the same tests, and the two must stay in
    // step.
    if (port.hubPort > 0 && port.subPort > 0)
        chain += QLatin1Char('.') + QString::number(port.subPort);
    return chain;
}

QString interfacePath(const UsbPort &port, int index)
{
    // The device's name appears twice, as directory and as prefix: interface 0 of the device on
    // 1-1.3 ends in /1-1.3/1-1.3:1.0.
    return QStringLiteral("%1/%2:1.%3").arg(usbDevicePath(port), usbSysName(port), QString::number(index));
}

// `more`: further lines of attributes
QString usbDeviceBlock(const UsbPort &port, unsigned vendorId, unsigned productId, const QString &manufacturer,
                       const QString &product, const QString &serial, const QString &more = QString())
{
    // All values go in with a single arg() call, which fills the markers in one pass; with chained
    // calls a product name containing "%6" would itself be filled in. `more` stands before the
    // blank line that ends the record, so it must be empty or whole lines, each with its line
    // break.
    return QStringLiteral("P: %1\n"
                          "E: SUBSYSTEM=usb\n"
                          "E: DEVTYPE=usb_device\n"
                          "E: DRIVER=usb\n"
                          "A: idVendor=%2\n"
                          "A: idProduct=%3\n"
                          "A: bcdDevice=0100\n"
                          "A: manufacturer=%4\n"
                          "A: product=%5\n"
                          "A: serial=%6\n"
                          "A: busnum=1\n"
                          "A: devnum=%7\n"
                          "%8"
                          "\n")
        .arg(usbDevicePath(port), hex4(vendorId), hex4(productId), oneLine(manufacturer), oneLine(product),
             oneLine(serial), QString::number(port.address), more);
}

QString interfaceBlock(const UsbPort &port, int index, int interfaceClass, const QString &driver)
{
    // The attributes are padded to two digits while the path is not: interface 1 is :1.1 in the
    // path and 01 in bInterfaceNumber.
    return QStringLiteral("P: %1\n"
                          "E: SUBSYSTEM=usb\n"
                          "E: DEVTYPE=usb_interface\n"
                          "E: DRIVER=%2\n"
                          "A: bInterfaceNumber=%3\n"
                          "A: bInterfaceClass=%4\n"
                          "\n")
        .arg(interfacePath(port, index), driver, QStringLiteral("%1").arg(index, 2, 10, QLatin1Char('0')),
             QStringLiteral("%1").arg(interfaceClass, 2, 16, QLatin1Char('0')));
}

QString hidPath(const UsbPort &port, int index, const HidInterfaceNode &node)
{
    return QStringLiteral("%1/%2").arg(interfacePath(port, index), node.hidName);
}

QString hidrawPath(const UsbPort &port, int index, const HidInterfaceNode &node)
{
    return QStringLiteral("%1/hidraw/%2").arg(hidPath(port, index, node), node.hidrawName);
}

QString ttyPath(const UsbPort &port, const CdcPortNode &tty)
{
    return QStringLiteral("%1/tty/%2").arg(interfacePath(port, 0), tty.ttyName);
}

} // namespace

QString usbSysName(const UsbPort &port)
{
    return QStringLiteral("1-") + portChain(port);
}

QString usbDevicePath(const UsbPort &port)
{
    // a device below a hub sits in the hub's directory, as the kernel puts it
    QString path = QStringLiteral("/devices/pci0000:00/0000:00:14.0/usb1/1-%1").arg(port.rootPort);
    // Each level adds a directory with the full name so far: root port 1, hub port 3, sub port 2
    // give .../usb1/1-1/1-1.3/1-1.3.2.
    if (port.hubPort > 0)
        path += QStringLiteral("/1-%1.%2").arg(port.rootPort).arg(port.hubPort);
    if (port.hubPort > 0 && port.subPort > 0)
        path += QLatin1Char('/') + usbSysName(port);
    return path;
}

QByteArray hidReportDescriptor()
{
    // Report size is a global item and still holds for report 0x54, so that report has 9 bytes
    // after its id; report 0x4b has 10 in either direction. Usage is a local item, used up by each
    // input or output, and is therefore repeated before each one.
    return QByteArray::fromHex("0600ff" // usage page (vendor defined 0xff00)
                               "0901"   // usage 1
                               "a101"   // collection (application)
                               "854b"   // report id 0x4b: commands and their replies
                               "7508"   //   report size 8
                               "950a"   //   report count 10
                               "0901"   //   usage 1
                               "8102"   //   input (data, variable, absolute)
                               "0901"   //   usage 1
                               "9102"   //   output (data, variable, absolute)
                               "8554"   // report id 0x54: the switch report
                               "9509"   //   report count 9
                               "0901"   //   usage 1
                               "9102"   //   output
                               "c0");   // end collection
}

QString hidDeviceName(const HidIdentity &identity, int sequence)
{
    // The sequence is cut to 16 bits to keep the name's width, so names repeat after 65536
    // numbers. 26 gives 001A.
    return QStringLiteral("0003:%1:%2.%3")
        .arg(hex4(identity.vendorId).toUpper(), hex4(identity.productId).toUpper())
        .arg(sequence & 0xffff, 4, 16, QLatin1Char('0'))
        .toUpper();
}

QString firmwareTree(const UsbPort &port, const HidIdentity &identity, const QList<HidInterfaceNode> &interfaces)
{
    QString text = usbDeviceBlock(port, identity.vendorId, identity.productId, identity.manufacturer,
                                  identity.product, identity.serial);
    // HID_ID takes eight digits per id, unlike the four in hidDeviceName: 0x8888 becomes 00008888.
    const QString hidId = QStringLiteral("0003:%1:%2")
                              .arg(identity.vendorId, 8, 16, QLatin1Char('0'))
                              .arg(identity.productId, 8, 16, QLatin1Char('0'))
                              .toUpper();
    const QString descriptor = QString::fromLatin1(hidReportDescriptor().toHex());
    // The position in the list is the interface number, here and in firmwareTreePaths, so both
    // need the list in the same order. An empty list leaves the bare usb device.
    for (int i = 0; i < interfaces.size(); ++i) {
        const HidInterfaceNode &node = interfaces.at(i);
        text += interfaceBlock(port, i, 3, QStringLiteral("usbhid"));
        text += QStringLiteral("P: %1\n"
                               "E: SUBSYSTEM=hid\n"
                               "E: DRIVER=hid-generic\n"
                               "E: HID_ID=%2\n"
                               "E: HID_NAME=%3\n"
                               "E: HID_UNIQ=%4\n"
                               "E: HID_PHYS=usb-0000:00:14.0-%5/input%6\n"
                               "H: report_descriptor=%7\n"
                               "\n")
                    .arg(hidPath(port, i, node), hidId,
                         oneLine(identity.manufacturer + QLatin1Char(' ') + identity.product).trimmed(),
                         oneLine(identity.serial), portChain(port), QString::number(i), descriptor);
        // The link is resolved from the hidraw node's own directory: three steps up lead past
        // hidraw and the HID device to the interface, from where hidName leads back down to the
        // HID device.
        text += QStringLiteral("P: %1\n"
                               "E: SUBSYSTEM=hidraw\n"
                               "E: DEVNAME=/dev/%2\n"
                               "E: MAJOR=%3\n"
                               "E: MINOR=%4\n"
                               "A: dev=%3:%4\n"
                               "L: device=../../../%5\n"
                               "\n")
                    .arg(hidrawPath(port, i, node), node.nodeName, QString::number(node.major),
                         QString::number(node.minor), node.hidName);
    }
    return text;
}

QString bootLoaderTree(const UsbPort &port, const CdcIdentity &identity, const HidIdentity &family,
                       const CdcPortNode &tty)
{
    const QString product = family.product + QStringLiteral(" Boot Loader");
    // The ids and the serial number are the boot loader's own; the manufacturer and the product
    // name come from the HID identity.
    QString text = usbDeviceBlock(port, identity.vendorId, identity.productId, family.manufacturer, product,
                                  identity.serial);
    text += interfaceBlock(port, 0, 2, QStringLiteral("cdc_acm"));
    // The ID_ properties are what Qt Serial Port reads through libudev to describe a port. %10 is
    // the tenth argument, since arg() accepts two-digit markers. Three steps up from the tty lead
    // to the usb device, and the link then names its interface 0.
    text += QStringLiteral("P: %1\n"
                           "E: SUBSYSTEM=tty\n"
                           "E: DEVNAME=/dev/%2\n"
                           "E: MAJOR=%3\n"
                           "E: MINOR=%4\n"
                           "E: ID_BUS=usb\n"
                           "E: ID_VENDOR_ID=%5\n"
                           "E: ID_MODEL_ID=%6\n"
                           "E: ID_VENDOR=%7\n"
                           "E: ID_MODEL=%8\n"
                           "E: ID_SERIAL_SHORT=%9\n"
                           "A: dev=%3:%4\n"
                           "L: device=../../../%10:1.0\n"
                           "\n")
                .arg(ttyPath(port, tty), tty.ttyName, QString::number(tty.major), QString::number(tty.minor),
                     hex4(identity.vendorId), hex4(identity.productId), udevWord(family.manufacturer),
                     udevWord(product), oneLine(identity.serial), usbSysName(port));
    return text;
}

QString hubTree(const UsbPort &port, int ports)
{
    // The port count is filled in here, before usbDeviceBlock inserts the finished lines as its
    // `more`.
    const QString hubClass = QStringLiteral("A: bDeviceClass=09\n"
                                            "A: bDeviceProtocol=02\n" // multi-TT
                                            "A: maxchild=%1\n")
                                 .arg(ports);
    QString text = usbDeviceBlock(port, kHubVendorId, kHubProductId, QString(), QStringLiteral("Emulated Hub"),
                                  QString(), hubClass);
    text += interfaceBlock(port, 0, 9, QStringLiteral("hub"));
    return text;
}

QStringList firmwareTreePaths(const UsbPort &port, const QList<HidInterfaceNode> &interfaces)
{
    // Parents come before their children, in the order of firmwareTree's records: two interfaces
    // give 1 + 2 × 3 = 7 paths.
    QStringList paths{usbDevicePath(port)};
    for (int i = 0; i < interfaces.size(); ++i) {
        paths << interfacePath(port, i) << hidPath(port, i, interfaces.at(i))
              << hidrawPath(port, i, interfaces.at(i));
    }
    return paths;
}

QStringList bootLoaderTreePaths(const UsbPort &port, const CdcPortNode &tty)
{
    return {usbDevicePath(port), interfacePath(port, 0), ttyPath(port, tty)};
}

QStringList hubTreePaths(const UsbPort &port)
{
    // Only the hub's own two entries; devices plugged below it have paths inside the first one but
    // are not listed.
    return {usbDevicePath(port), interfacePath(port, 0)};
}

} // namespace emu
