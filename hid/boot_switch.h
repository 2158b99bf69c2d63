#pragma once

#include <QString>
#include <cstdint>

// What switching one device into its boot loader gave: whether its HID node opened, and the
// USB serial number the device gave before the switch report (empty when it has none).
struct BootSwitch {
    bool opened = false;
    QString serial;
};

// Opens the device at `hidPath`, asks its serial number while it still runs its firmware and
// sends the switch report. The HID calls block for up to a few hundred milliseconds each:
// run it off the thread that handles the attempts' replies.
BootSwitch switchToBootLoader(const QString &hidPath);

// the same for a device list row: the interface at `hidPath` when the listing gave one, else
// the first with these IDs (HidChannel::openRow)
BootSwitch switchToBootLoader(const QString &hidPath, std::uint16_t vendorId, std::uint16_t productId);
