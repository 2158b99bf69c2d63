#pragma once

#include "emulator/emulated_device.h"
#include "emulator/firmware_model.h"
#include "emulator/replay/replayed_boot_loader.h"

#include <memory>

namespace emu {

struct ReplayedUnitOptions {
    HidIdentity hid;
    CdcIdentity cdc;
    FirmwareOptions firmware;     // its firmware switches as any unit's does
    BootLoaderOptions bootLoader; // the reply and reset delays; the healthy unit after a divergence
    ReplayedBootLoader::Told diverged;
};

// A unit of the family whose boot loader answers as a logged device did (ReplayedBootLoader).
// Its firmware is a healthy unit's: it answers the switch report by restarting into the boot
// loader, unless the log ends in the port search, where the logged device never showed its
// boot port (the switch report is then ignored).
class ReplayedUnit : public EmulatedDevice
{
public:
    ReplayedUnit(std::shared_ptr<const ReplayScript> script, const ReplayedUnitOptions &options);
    ReplayedUnit(const ReplayedUnit &) = delete;
    ReplayedUnit &operator=(const ReplayedUnit &) = delete;

    Mode mode() const override { return current; }
    HidIdentity hidIdentity() const override { return options.hid; }
    CdcIdentity cdcIdentity() const override { return options.cdc; }

    Reaction hidOutputReport(const QByteArray &report) override;
    Reaction serialBytes(const QByteArray &bytes) override;
    void eventDone(BusEvent event) override;

    const ReplayedBootLoader &bootLoader() const { return loader; }
    const QByteArray &flash() const { return flashBytes; }

private:
    ReplayedUnitOptions options;
    Mode current = Mode::Firmware;
    QByteArray flashBytes;
    FirmwareModel firmware;
    ReplayedBootLoader loader;
};

} // namespace emu
