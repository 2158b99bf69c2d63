#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

// The contract between the device models (pure, no I/O, no timers) and the emulated USB bus
// that plugs them in. A model only turns what the host sent into what the device answers and
// does; the bus applies delays, plugs and unplugs nodes, and pumps bytes.

namespace emu {

// bytes the device sends after `delayMs` (counted from the previous piece of the same reaction)
struct TimedBytes {
    QByteArray bytes;
    int delayMs = 0;
};

// what the device does besides answering
enum class BusEvent {
    None,
    RestartIntoBootLoader, // leave the bus as HID, come back as the CDC port 8888:CDC0
    RestartIntoFirmware,   // leave the bus as CDC port, come back as HID running the new image
    Unplug,                // leave the bus for good (taken off the line, cable pulled)
};

struct Reaction {
    QList<TimedBytes> replies;
    BusEvent event = BusEvent::None;
    int eventDelayMs = 0; // after the last reply has gone out
};

// USB identity of the normal (HID) mode
struct HidIdentity {
    std::uint16_t vendorId = 0x7a3c;
    std::uint16_t productId = 0x0001;
    QString product = QStringLiteral("Line Device");
    QString manufacturer = QStringLiteral("Line Devices Ltd");
    QString serial = QStringLiteral("0001");
    int interfaces = 1;              // HID interfaces the device exposes
    QString pathHint;                // extra text in each interface's node path (e.g. "kbd")
};

// USB identity of the boot mode (CDC ACM)
struct CdcIdentity {
    std::uint16_t vendorId = 0x8888;
    std::uint16_t productId = 0xCDC0;
    QString serial = QStringLiteral("0001");
};

enum class Mode { Firmware, BootLoader, Gone };

} // namespace emu
