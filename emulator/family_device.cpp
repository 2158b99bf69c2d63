#include "family_device.h"

namespace emu {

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

void FamilyDevice::eventDone(BusEvent event)
{
    switch (event) {
    case BusEvent::RestartIntoBootLoader:
        bootLoader.restart();
        current = Mode::BootLoader;
        break;
    case BusEvent::RestartIntoFirmware:
        firmware.restart();
        current = Mode::Firmware;
        break;
    case BusEvent::Unplug:
        current = Mode::Gone;
        break;
    case BusEvent::None:
        break;
    }
}

} // namespace emu
