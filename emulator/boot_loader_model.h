#pragma once

#include "boot_stream_parser.h"
#include "device.h"

#include <QByteArray>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace emu {

// the flash of a device of the family, erased (0xFF) when the device is made; a device may be
// given a larger one (FamilyDeviceOptions::flashSize) to take images beyond 256 KiB
constexpr int kFlashSize = 256 * 1024;
constexpr char kErasedByte = static_cast<char>(0xFF);

// the model the boot loader reports unless told otherwise: "LD-A1" and three zero bytes
inline const QByteArray kDefaultChipModel = QByteArray("LD-A1\0\0\0", 8);

// a point in the conversation where a fault starts: the first message of `kind` after a
// restart; for data frames the one numbered `block` (counted from 0 since the last start-boot
// command, bad frames included, which is the block number when the host sends them in order)
struct FaultPoint {
    BootMessage::Kind kind = BootMessage::Kind::Handshake;
    int block = 0;
};

// garbage the device sends at a chosen point, in pieces
struct GarbageFlood {
    FaultPoint at;
    int bytes = 64 * 1024;
    int pieceSize = 1024;
    int pieceDelayMs = 0;        // before every piece (the first one also waits the reply delay)
    bool withReplyBytes = false; // by default the garbage holds no 0x78, 0xA5 or 0x03
    bool replyAfter = false;     // by default the flood takes the place of the reply
};

// a repeating run of every byte value, or of every value but the three reply bytes
QByteArray garbage(qint64 size, bool withReplyBytes);

// one reply that comes late, the others on time
struct LateReply {
    FaultPoint at;
    int delayMs = 1100;          // on top of the reply delay
};

// bytes the device sends after a reply, as a reply spread over further USB frames would
struct Trailer {
    QByteArray bytes;
    int delayMs = 2;             // after the reply's last piece
};

struct BootLoaderFaults {
    std::optional<FaultPoint> silentFrom;   // from this message on, nothing is answered or done
    std::optional<int> errorForBlock;       // this data frame is refused with 0x03 and not written
    int replyPieceSize = 0;                 // > 0: every reply goes out in pieces of this size
    int pieceDelayMs = 0;                   // before every piece of a reply, on top of the reply delay
    bool wrongImageInfoCrc = false;         // the image-info CRC has its lowest bit flipped
    std::optional<GarbageFlood> flood;
    std::optional<int> unplugAfterBlock;    // BusEvent::Unplug right after this data frame's 0xA5
    int eraseDelayMs = 0;                   // extra delay of the start-boot acknowledgement
    bool ackEveryHandshake = false;         // acknowledge handshakes that follow an acknowledged one
    std::optional<LateReply> lateReply;
    std::optional<Trailer> afterAck;        // follows every reply that holds 0x78
};

// what the device does once the reset delay has run out
enum class AfterReset {
    RestartIntoFirmware, // leaves the bus as its CDC port and comes back in its firmware
    LeaveTheBus,         // leaves the bus and stays away (a unit that does not restart)
};

struct BootLoaderOptions {
    QByteArray chipModel = kDefaultChipModel; // cut or padded with zero bytes to 8 bytes
    int replyDelayMs = 0;                     // before the first piece of every reply
    int resetDelayMs = 200;                   // from the reset acknowledgement to the restart
    int programMsPerKiB = 0;                  // extra delay of a written frame's 0xA5, per KiB written
    AfterReset afterReset = AfterReset::RestartIntoFirmware;
    BootLoaderFaults faults;
};

// The boot loader of a device of the family, behind its CDC port.
//
// What it does with each message (anything else arriving is dropped by the parser):
// - handshake: answered with 0x78 when it brings the loader into sync. Handshakes that follow
//   an acknowledged handshake are ignored (the host repeats them until it has seen the 0x78);
//   after any other message a handshake is acknowledged again, so a new attempt on the same
//   port can start over. Before the first acknowledged handshake every other message is ignored.
// - VER, KEY, set params, <PWO, STP: 0x78. The version and key queries carry no data.
// - KSTA: 0x78 (after the erase delay, if any). It erases nothing; it starts a new image:
//   the block count and the written extent start afresh.
// - CHP: 13 bytes: D2 43 48 50 (the command echoed), the 8-byte chip model, 0x78.
// - data frame: written when its CRC is right and address + length lies within the flash
//   (256 KiB unless the device is given more), answered 0xA5 (after the programming time of
//   its payload, if any); otherwise 0x03 and the flash is left alone.
// - end frame: checked and written the same way; its address is the base of the image.
// - INF: 0x78, the length (4 bytes LE) and the frame CRC (4 bytes LE) of the image, where the
//   image runs from the base (the address of the last end frame since KSTA) up to the highest
//   end of any frame written since KSTA. Without an end frame, or when nothing lies above the
//   base, both fields are 0.
// - ZRST: 0x78, then BusEvent::RestartIntoFirmware after the reset delay (BusEvent::Unplug
//   when options.afterReset says it leaves the bus); the loader answers nothing more until
//   restart().
// Once in sync, the order of the commands is not enforced: each is answered as above whenever
// it comes (a frame before KSTA is checked and written like any other).
// Every message is recorded by name (BootMessage::name()), answered or not. Faults fire again
// after every restart.
class BootLoaderModel
{
public:
    // `flash` belongs to the device and outlives the loader's restarts
    BootLoaderModel(QByteArray *flash, const BootLoaderOptions &options);

    Reaction serialBytes(const QByteArray &bytes);
    // the state after power-up: out of sync, no partial message, faults armed again;
    // the flash keeps its content
    void restart();

    const QStringList &received() const { return messages; }
    const BootStreamParser &parser() const { return stream; }

private:
    struct Answer {
        QByteArray bytes;
        int extraDelayMs = 0;
    };

    void handle(const BootMessage &message, Reaction &reaction);
    Answer answer(const BootMessage &message, int block, Reaction &reaction);
    Answer answerDataFrame(const BootMessage &message, int block, Reaction &reaction);
    bool writeFrame(const BootMessage &message);
    int programmingMs(const BootMessage &message) const;
    QByteArray imageInfo() const;
    void addReply(Reaction &reaction, const Answer &answer) const;
    void addFlood(Reaction &reaction, const GarbageFlood &flood) const;

    QByteArray *flash;
    BootLoaderOptions options;
    BootStreamParser stream;
    QStringList messages;

    bool inSync = false;
    bool lastWasAcknowledgedHandshake = false;
    bool silent = false;
    bool flooded = false;
    bool leaving = false;
    int dataFrames = 0;                           // data frames since KSTA
    std::optional<std::uint32_t> imageBase;       // address of the last end frame since KSTA
    std::optional<std::uint32_t> writtenEnd;      // highest end of a frame written since KSTA
};

} // namespace emu
