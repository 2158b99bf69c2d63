#pragma once

#include "boot_wire.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

namespace emu {

// One message the host sent to the boot loader, cut out of the byte stream.
struct BootMessage {
    enum class Kind {
        Handshake,   // 1E "NQM"
        BootVersion, // F0 "VER"
        KeyState,    // F0 "KEY"
        ChipModel,   // D2 "CHP"
        SetParams,   // the fixed 10-byte parameter block
        SwitchClock, // "<PWO"
        StartBoot,   // "KSTA"
        DataFrame,
        EndFrame,
        StopBoot,    // 96 "STP"
        ImageInfo,   // F0 "INF"
        Reset,       // "ZRST"
    };

    Kind kind = Kind::Handshake;
    QByteArray bytes; // the whole message as it arrived

    // frames only
    std::uint32_t address = 0;
    int region = 0;   // bits 5 to 7 of byte 2
    QByteArray payload;
    bool crcValid = false;
    // why a frame is bad, e.g. "frame crc: expected 0x1c291ca3, received 0x1c291ca2"; empty
    // for a sound one
    QString error;

    // "handshake", "VER", "KEY", "CHP", "set params", "<PWO", "KSTA", "STP", "INF", "ZRST";
    // frames as "frame 0x008010+1008" and "end 0x008000" (address in hex, payload length),
    // with " bad crc" appended when the CRC does not match
    QString name() const;
};

// Splits the bytes the host writes to the boot loader into messages, whatever pieces they
// come in. Frames are told by their 0x69 marker and length field; commands by their exact
// bytes. A byte that cannot begin a message (or a message prefix that turns out to lead
// nowhere) is dropped, one byte at a time, and the search goes on from the next byte.
//
// A frame whose length field announces 0 or more than 1024 payload bytes is no frame start.
// Every dropped byte is counted; the first of the last run of them is explained
// (lastError()), naming the field, the value expected and the value received in hex.
// A complete frame is handed on even when its CRC is wrong (crcValid false): its bytes are
// consumed whole and never searched for commands, so image data cannot pass for a command.
// The end frame is the frame of 16 payload bytes with region field 7 at one of the two base
// addresses 0x000000 and 0x008000; no data frame has that shape (block 0 lies 16 bytes
// above the base, and a block at 0x008000 of an image based at 0 carries region 1).
class BootStreamParser
{
public:
    // the parser never holds more than this many bytes between calls
    static constexpr int kMaxMessageSize = wire::kFrameHeaderSize + wire::kMaxPayloadSize + wire::kFrameCrcSize;

    // the messages completed by `bytes`, in order; an incomplete tail is kept for the next call
    QList<BootMessage> feed(const QByteArray &bytes);
    // forgets an incomplete tail (the device restarted)
    void clear()
    {
        pending.clear();
        resynchronising = false;
    }

    int pendingSize() const { return pending.size(); }
    // bytes dropped while searching for a message start, since construction
    qint64 droppedBytes() const { return dropped; }
    // why the first byte of the last run of dropped bytes was dropped, e.g. "frame length:
    // expected 0x001 to 0x400, received 0x401"; empty when none was
    const QString &lastError() const { return error; }

private:
    QByteArray pending;
    qint64 dropped = 0;
    QString error;
    bool resynchronising = false; // dropping bytes since the last whole message
};

} // namespace emu
