#include "replayed_unit.h"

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

void ReplayedUnit::eventDone(BusEvent event)
{
    switch (event) {
    case BusEvent::RestartIntoBootLoader:
        loader.restart();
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
