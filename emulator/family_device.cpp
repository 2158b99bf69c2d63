/*
 * Routes host input to the firmware or the boot loader model according to the current mode. A
 * restart reaction only announces a change: the mode moves when the bus calls eventDone, after the
 * model about to take over has been restarted.
 */
#include "family_device.h"

namespace emu {

// flashBytes is declared before bootLoader, so it is already filled when the boot loader gets its
// address.
FamilyDevice::FamilyDevice(const FamilyDeviceOptions &options)
    : options(options)
    , current(options.initialMode)
    , flashBytes(options.flashSize, kErasedByte)
    , firmware(options.firmware)
    , bootLoader(&flashBytes, options.bootLoader)
{
}

Reaction FamilyDevice::hidOutputReport(const QByteArray &report)
{
    if (current != Mode::Firmware)
        return {};
    return firmware.outputReport(report);
}

Reaction FamilyDevice::serialBytes(const QByteArray &bytes)
{
    if (current != Mode::BootLoader)
        return {};
    return bootLoader.serialBytes(bytes);
}

Mode modeAfter(Mode current, BusEvent event)
{
    switch (event) {
    case BusEvent::RestartIntoBootLoader:
        return Mode::BootLoader;
    case BusEvent::RestartIntoFirmware:
        return Mode::Firmware;
    case BusEvent::Unplug:
        return Mode::Gone;
    case BusEvent::None:
        break;
    }
    return current;
}

void FamilyDevice::eventDone(BusEvent event)
{
    if (event == BusEvent::RestartIntoBootLoader)
        bootLoader.restart();
    else if (event == BusEvent::RestartIntoFirmware)
        firmware.restart();
    current = modeAfter(current, event);
}

} // namespace emu
