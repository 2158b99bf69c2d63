/*
 * Finds the USB device behind a hidraw node or a serial port by climbing udev's device tree. Both
 * lookups first turn their argument into a udev device, one by device number and one by tty name,
 * and hand it to usbPositionAbove, which reads the name and serial number. A failed step gives an
 * empty UsbPosition instead of an error.
 */
#include "usb_position.h"

#include <QFile>
#include <libudev.h>
#include <memory>
#include <sys/stat.h>

namespace {

struct UdevUnref {
    void operator()(udev *context) const { udev_unref(context); }
    void operator()(udev_device *device) const { udev_device_unref(device); }
};
using Context = std::unique_ptr<udev, UdevUnref>;
using Device = std::unique_ptr<udev_device, UdevUnref>;

QString text(const char *value)
{
    // A device without a serial attribute gives a null pointer here, which becomes an empty text.
    return value ? QString::fromUtf8(value) : QString();
}

} // namespace

UsbPosition usbPositionAbove(udev_device *device)
{
    if (!device)
        return {};
    // owned by `device`
    udev_device *usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
    if (!usb)
        return {};
    return {text(udev_device_get_sysname(usb)), text(udev_device_get_sysattr_value(usb, "serial"))};
}

UsbPosition hidrawUsbPosition(const QString &nodePath)
{
    // by the node's device number, as the node's name need not be the kernel's hidraw name
    struct stat node = {};
    if (nodePath.isEmpty() || ::stat(QFile::encodeName(nodePath).constData(), &node) != 0 || !S_ISCHR(node.st_mode))
        return {};
    const Context context(udev_new());
    if (!context)
        return {};
    // Declared after the context, so it is released before it on return. The 'c' matches the
    // S_ISCHR check above, as block and character devices are numbered separately.
    const Device device(udev_device_new_from_devnum(context.get(), 'c', node.st_rdev));
    if (!device || qstrcmp(udev_device_get_subsystem(device.get()), "hidraw") != 0)
        return {};
    return usbPositionAbove(device.get());
}

UsbPosition serialPortUsbPosition(const QString &portName)
{
    // a plain name only: anything else would lead the lookup out of the tty class
    if (portName.isEmpty() || portName.contains(QLatin1Char('/')) || portName == QLatin1String(".")
        || portName == QLatin1String(".."))
        return {};
    const Context context(udev_new());
    if (!context)
        return {};
    const Device device(
        udev_device_new_from_subsystem_sysname(context.get(), "tty", QFile::encodeName(portName).constData()));
    return usbPositionAbove(device.get());
}
