#include "device_choice.h"

#include "hid/device_ids.h"
#include "hid/device_listing.h"

DeviceFit deviceFit(const ListedDevice &device, const DeviceCriteria &criteria)
{
    // The family's devices as the station and the window's repeat loop see them, but in their
    // firmware only, where those two also start a port already in boot mode: the command
    // switches each unit it takes from its firmware, and --serial picks a unit by the serial
    // number its firmware reports. A unit in its boot loader before the run is left to the
    // station or the window, which start it with no switch (docs/flash.md).
    if (!isFamilyInFirmware(device.itemData, criteria.vendors))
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
