#include "device_choice.h"

#include "hid/device_ids.h"
#include "hid/device_listing.h"

DeviceFit deviceFit(const ListedDevice &device, const DeviceCriteria &criteria)
{
    if (!device.itemData.isValid() || !criteria.vendors.contains(vendorIdOf(device.itemData.toUInt())))
        return DeviceFit::NotFamily;
    if (!criteria.serial.isEmpty() && device.serial != criteria.serial)
        return DeviceFit::OtherSerial;
    // the boot port is matched by position: without one, it could be another device's
    if (device.position.isEmpty())
        return DeviceFit::PositionUnknown;
    if (!criteria.anyPort && !criteria.ports.allows(device.position))
        return DeviceFit::PortNotAllowed;
    return DeviceFit::Take;
}

QString deviceFitReason(DeviceFit fit)
{
    switch (fit) {
    case DeviceFit::Take:
    case DeviceFit::NotFamily:
        break;
    case DeviceFit::OtherSerial:
        return QStringLiteral("another serial number");
    case DeviceFit::PositionUnknown:
        return QStringLiteral("position unreadable");
    case DeviceFit::PortNotAllowed:
        return QStringLiteral("on a port not allowed");
    }
    return QString();
}

QString unitKey(const ListedDevice &device)
{
    return device.serial.isEmpty() ? QStringLiteral("position:") + device.position
                                   : QStringLiteral("serial:") + device.serial;
}
