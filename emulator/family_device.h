#pragma once

#include "boot_loader_model.h"
#include "emulated_device.h"
#include "firmware_model.h"

#include <QList>
#include <QStringList>

namespace emu {

struct FamilyDeviceOptions {
    HidIdentity hid;
    CdcIdentity cdc;
    Mode initialMode = Mode::Firmware; // BootLoader: plugged in already in boot mode
    FirmwareOptions firmware;
    BootLoaderOptions bootLoader;
    int flashSize = kFlashSize;
};

// the mode a device of the family is in once the bus has carried out `event`
Mode modeAfter(Mode current, BusEvent event);

// A device of the family: its normal firmware and its boot loader around one flash (256 KiB
// unless options.flashSize says otherwise), which starts erased and keeps what was written
// across the restarts between the two.
// The mode changes only when the bus reports that it has carried out the restart
// (eventDone); input for the other mode, and any input once gone, is ignored.
class FamilyDevice : public EmulatedDevice
{
public:
    explicit FamilyDevice(const FamilyDeviceOptions &options = {});
    // the boot loader points at this device's own flash
    FamilyDevice(const FamilyDevice &) = delete;
    FamilyDevice &operator=(const FamilyDevice &) = delete;

    Mode mode() const override { return current; }
    HidIdentity hidIdentity() const override { return options.hid; }
    CdcIdentity cdcIdentity() const override { return options.cdc; }

    Reaction hidOutputReport(const QByteArray &report) override;
    Reaction serialBytes(const QByteArray &bytes) override;
    void eventDone(BusEvent event) override;

    // what the device received, for tests: the boot-loader messages in order, by the names
    // of BootMessage::name(), and the HID output reports as written
    const QStringList &bootMessages() const { return bootLoader.received(); }
    const QList<QByteArray> &hidReports() const { return firmware.received(); }
    const QByteArray &flash() const { return flashBytes; }
    const FirmwareModel &firmwareModel() const { return firmware; }
    const BootLoaderModel &bootLoaderModel() const { return bootLoader; }

private:
    FamilyDeviceOptions options;
    Mode current;
    QByteArray flashBytes;
    FirmwareModel firmware;
    BootLoaderModel bootLoader;
};

} // namespace emu
