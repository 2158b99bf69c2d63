#pragma once

#include "device.h"

#include <QByteArray>
#include <QList>
#include <cstdint>

namespace emu {

struct FirmwareOptions {
    int reEnumerationDelayMs = 300; // from the switch report to the restart into the boot loader
    int replyDelayMs = 0;           // before every input report
    bool ignoreSwitchReport = false; // fault: the switch report is taken for any other report
};

// The normal firmware of a device of the family, a HID device.
//
// Output reports it understands (anything else is recorded and ignored):
// - the switch report: 0x54, the eight characters of the switch code, 0x00 (bytes after the
//   tenth are not looked at): BusEvent::RestartIntoBootLoader after the re-enumeration delay;
//   from then on nothing is answered until restart(). Another code is ignored.
// - command reports of 11 bytes or more: 0x4B, first argument (LE), code, 0x00, second
//   argument (LE). The answer is one 11-byte input report laid out the same way: 0x4B, the
//   first field, the code, 0x00, the second field, where
//     0x08        first field = the word at byte address `first argument` of the memory
//                 (bytes beyond the memory read as 0), second field = 0
//     0x31..0x33  second field = 3 (done)
//     0x21        second field = first argument + second argument (mod 2^32)
//     0x88        no answer: the second argument is stored as a word at byte address
//                 `first argument` (the bytes beyond the memory are lost)
//     any other   second field = the code
//   and the first field is 0 except for 0x08.
class FirmwareModel
{
public:
    static constexpr int kMemorySize = 256;
    // what the memory holds at address 0 when the firmware starts, zero-terminated
    static constexpr char kMemoryText[] = "LD firmware 3.1";

    explicit FirmwareModel(const FirmwareOptions &options);

    Reaction outputReport(const QByteArray &report);
    // after a restart the firmware answers again; the memory is set up afresh
    void restart();

    const QByteArray &memory() const { return ram; }
    const QList<QByteArray> &received() const { return reports; }

private:
    Reaction commandReport(const QByteArray &report);

    FirmwareOptions options;
    QByteArray ram;
    QList<QByteArray> reports;
    bool leaving = false;
};

} // namespace emu
