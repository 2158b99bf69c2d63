#include "boot_switch.h"

#include "hid/hid_channel.h"

BootSwitch switchToBootLoader(const QString &hidPath)
{
    BootSwitch out;
    HidChannel hid;
    out.opened = !hidPath.isEmpty() && hid.openPath(hidPath);
    if (out.opened) {
        out.serial = hid.serialNumber();
        hid.switchToCdc();
        hid.close();
    }
    return out;
}
