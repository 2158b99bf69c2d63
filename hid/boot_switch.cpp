/*
 * Opens a HID device, notes its serial number and sends it into its boot loader; the two overloads
 * differ only in how they open it.
 */
#include "boot_switch.h"

#include "hid/hid_channel.h"

namespace {

// asked before the switch report, while the device still runs its firmware
BootSwitch switchOpened(HidChannel &hid, bool opened)
{
    BootSwitch out;
    out.opened = opened;
    if (opened) {
        out.serial = hid.serialNumber();
        hid.switchToBootLoader();
        hid.close();
    }
    return out;
}

} // namespace

BootSwitch switchToBootLoader(const QString &hidPath)
{
    HidChannel hid;
    // An empty path is never tried; the result then keeps opened false.
    return switchOpened(hid, !hidPath.isEmpty() && hid.openPath(hidPath));
}

BootSwitch switchToBootLoader(const QString &hidPath, std::uint16_t vendorId, std::uint16_t productId)
{
    HidChannel hid;
    return switchOpened(hid, hid.openRow(hidPath, vendorId, productId));
}
