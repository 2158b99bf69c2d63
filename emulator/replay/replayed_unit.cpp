/*
 * Runs a firmware model and a replaying boot loader behind one current mode, so that input for the
 * side that is not on the bus gets an empty reaction.
 */
#include "replayed_unit.h"

#include "emulator/family_device.h"

namespace emu {

namespace {

FirmwareOptions firmwareOf(const ReplayScript &script, FirmwareOptions options)
{
    if (!script.opensBootPort)
        options.ignoreSwitchReport = true;
    return options;
}

} // namespace

ReplayedUnit::ReplayedUnit(std::shared_ptr<const ReplayScript> script, const ReplayedUnitOptions &options)
    : options(options)
    , flashBytes(kFlashSize, kErasedByte)
    , firmware(firmwareOf(*script, options.firmware))
    , loader(script, &flashBytes, options.bootLoader, options.diverged)
{
}

Reaction ReplayedUnit::hidOutputReport(const QByteArray &report)
{
    return current == Mode::Firmware ? firmware.outputReport(report) : Reaction{};
}

Reaction ReplayedUnit::serialBytes(const QByteArray &bytes)
{
    return current == Mode::BootLoader ? loader.serialBytes(bytes) : Reaction{};
}

// The side about to run starts afresh before the mode changes; an unplug resets neither, and the
// new mode follows from modeAfter() alone.
void ReplayedUnit::eventDone(BusEvent event)
{
    if (event == BusEvent::RestartIntoBootLoader)
        loader.restart();
    else if (event == BusEvent::RestartIntoFirmware)
        firmware.restart();
    current = modeAfter(current, event);
}

} // namespace emu
