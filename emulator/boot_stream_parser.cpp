/*
 * Cuts the host's byte stream into boot loader messages. feed() keeps the unfinished bytes in
 * pending and asks examine() what they are: a whole message is decoded and removed, a false start
 * loses its first byte, and an unfinished one draws just the bytes it still needs from the input.
 * Frames are recognised by marker and length, commands by comparison with one table, which also
 * supplies the expected values for the error texts.
 */
#include "boot_stream_parser.h"

#include <QStringList>

#include <algorithm>

namespace emu {

namespace {

struct Command {
    BootMessage::Kind kind;
    const QByteArray &bytes;
};

// No command may be the beginning of another, since the shorter one would be taken first, and none
// may begin with the frame marker, which examine() tests before this table. A new kind also needs
// its text in name().
const Command kCommands[] = {
    {BootMessage::Kind::Handshake, wire::kHandshake},
    {BootMessage::Kind::BootVersion, wire::kBootVersion},
    {BootMessage::Kind::KeyState, wire::kKeyState},
    {BootMessage::Kind::ChipModel, wire::kChipModel},
    {BootMessage::Kind::SetParams, wire::kSetParams},
    {BootMessage::Kind::SwitchClock, wire::kSwitchClock},
    {BootMessage::Kind::StartBoot, wire::kStartBoot},
    {BootMessage::Kind::StopBoot, wire::kStopBoot},
    {BootMessage::Kind::ImageInfo, wire::kImageInfo},
    {BootMessage::Kind::Reset, wire::kReset},
};

constexpr int kEndFramePayloadSize = 16;

std::uint8_t byteAt(const QByteArray &bytes, int i)
{
    return static_cast<std::uint8_t>(bytes.at(i));
}

// Starts at the highest byte, so 10 80 00 reads as 0x008010. More than 4 bytes would not fit the
// result.
std::uint32_t readLe(const QByteArray &bytes, int offset, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | byteAt(bytes, offset + i);
    return value;
}

QString hex(std::uint32_t value, int digits)
{
    return QStringLiteral("0x%1").arg(value, digits, 16, QLatin1Char('0'));
}

// what the pending bytes are: the start of a message that needs `count` more bytes, a whole
// message of `count` bytes, or no message start at all, and why not
struct Verdict {
    // For Garbage the count stays 0 and only the error is filled; the other two leave the error
    // empty.
    enum { NeedMore, Complete, Garbage } what;
    int count = 0;
    QString error;
};

Verdict examineFrame(const QByteArray &pending)
{
    constexpr int lengthBytes = 3;
    if (pending.size() < lengthBytes)
        return {Verdict::NeedMore, lengthBytes - pending.size()};
    // The length has 13 bits: byte 1 holds the low 8, the low 5 bits of byte 2 the rest, and the
    // region sits above them. F0 23 is length 0x3F0 = 1008 in region 1.
    const int length = byteAt(pending, 1) | ((byteAt(pending, 2) & 0x1F) << 8);
    // Judged as soon as the length is known, so a stray marker byte cannot make the parser wait
    // for up to 8191 payload bytes.
    if (length == 0 || length > wire::kMaxPayloadSize) {
        return {Verdict::Garbage, 0,
                QStringLiteral("frame length: expected %1 to %2, received %3")
                    .arg(hex(1, 3), hex(wire::kMaxPayloadSize, 3), hex(std::uint32_t(length), 3))};
    }
    const int size = wire::kFrameHeaderSize + length + wire::kFrameCrcSize;
    if (pending.size() < size)
        return {Verdict::NeedMore, size - pending.size()};
    return {Verdict::Complete, size};
}

// pending bytes that begin neither a frame nor a command: the first byte that no command
// continues with
QString commandError(const QByteArray &pending)
{
    // Finds the longest beginning shared with a command. For F0 56 00 with VER (F0 56 45 52) as
    // the closest, matched is 2 and the text reads "command byte 2 after f0 56: expected 0x45,
    // received 0x00". examine() calls this only when pending is not itself the beginning of a
    // command, so pending has a byte at index matched.
    int matched = 0;
    for (const Command &command : kCommands) {
        int same = 0;
        while (same < pending.size() && same < command.bytes.size() && pending.at(same) == command.bytes.at(same))
            ++same;
        matched = std::max(matched, same);
    }
    QStringList expected;
    // With nothing matched, a frame could have started here as well.
    if (matched == 0)
        expected << hex(wire::kFrameMarker, 2);
    for (const Command &command : kCommands) {
        if (command.bytes.size() <= matched || !command.bytes.startsWith(pending.left(matched)))
            continue;
        const QString next = hex(byteAt(command.bytes, matched), 2);
        // Commands that share a first byte, such as VER, KEY and INF, would otherwise list it
        // repeatedly.
        if (!expected.contains(next))
            expected << next;
    }
    const QString field = matched == 0
        ? QStringLiteral("message start")
        : QStringLiteral("command byte %1 after %2").arg(matched).arg(QString::fromLatin1(pending.left(matched).toHex(' ')));
    return QStringLiteral("%1: expected %2, received %3")
        .arg(field, expected.join(QStringLiteral(" or ")), hex(byteAt(pending, matched), 2));
}

Verdict examine(const QByteArray &pending)
{
    if (pending.isEmpty())
        return {Verdict::NeedMore, 1};
    if (byteAt(pending, 0) == wire::kFrameMarker)
        return examineFrame(pending);

    // Stays 0 when no command begins with the pending bytes, since a whole match returns at once.
    // Asking for the shortest remainder keeps feed() from reading past the end of a shorter
    // command into the next message.
    int shortestMissing = 0;
    for (const Command &command : kCommands) {
        // after a dropped byte the pending bytes may run on past a whole command
        if (pending.startsWith(command.bytes))
            return {Verdict::Complete, int(command.bytes.size())};
        if (!command.bytes.startsWith(pending))
            continue;
        const int missing = command.bytes.size() - pending.size();
        if (shortestMissing == 0 || missing < shortestMissing)
            shortestMissing = missing;
    }
    if (shortestMissing > 0)
        return {Verdict::NeedMore, shortestMissing};
    return {Verdict::Garbage, 0, commandError(pending)};
}

// Expects exactly one whole frame, as measured by examineFrame(), so the payload length follows
// from the total size.
BootMessage decodeFrame(const QByteArray &bytes)
{
    BootMessage message;
    message.bytes = bytes;
    const int length = bytes.size() - wire::kFrameHeaderSize - wire::kFrameCrcSize;
    message.region = byteAt(bytes, 2) >> 5;
    message.address = readLe(bytes, 3, 3);
    message.payload = bytes.mid(wire::kFrameHeaderSize, length);
    const int crcOffset = wire::kFrameHeaderSize + length;
    // The CRC covers the header and the payload, everything before the CRC field.
    const std::uint32_t crc = wire::frameCrc(bytes.constData(), crcOffset);
    const std::uint32_t carried = readLe(bytes, crcOffset, wire::kFrameCrcSize);
    message.crcValid = crc == carried;
    if (!message.crcValid)
        message.error = QStringLiteral("frame crc: expected %1, received %2").arg(hex(crc, 8), hex(carried, 8));
    const bool atBase = message.address == wire::kOrdinaryBase || message.address == wire::kBootBase;
    // The kind does not depend on the CRC, so a damaged end frame is still reported as an end
    // frame, with crcValid false.
    message.kind = length == kEndFramePayloadSize && message.region == wire::kNoRegion && atBase
        ? BootMessage::Kind::EndFrame
        : BootMessage::Kind::DataFrame;
    return message;
}

// Expects the bytes of a Complete verdict; anything else that is not a frame would keep the
// default kind, Handshake.
BootMessage decode(const QByteArray &bytes)
{
    if (byteAt(bytes, 0) == wire::kFrameMarker)
        return decodeFrame(bytes);
    BootMessage message;
    message.bytes = bytes;
    for (const Command &command : kCommands) {
        if (command.bytes == bytes)
            message.kind = command.kind;
    }
    return message;
}

} // namespace

QString BootMessage::name() const
{
    switch (kind) {
    case Kind::Handshake: return QStringLiteral("handshake");
    case Kind::BootVersion: return QStringLiteral("VER");
    case Kind::KeyState: return QStringLiteral("KEY");
    case Kind::ChipModel: return QStringLiteral("CHP");
    case Kind::SetParams: return QStringLiteral("set params");
    case Kind::SwitchClock: return QStringLiteral("<PWO");
    case Kind::StartBoot: return QStringLiteral("KSTA");
    case Kind::StopBoot: return QStringLiteral("STP");
    case Kind::ImageInfo: return QStringLiteral("INF");
    case Kind::Reset: return QStringLiteral("ZRST");
    case Kind::DataFrame:
    case Kind::EndFrame:
        break;
    }
    QString text = kind == Kind::EndFrame
        ? QStringLiteral("end 0x%1").arg(address, 6, 16, QLatin1Char('0'))
        : QStringLiteral("frame 0x%1+%2").arg(address, 6, 16, QLatin1Char('0')).arg(payload.size());
    // Commands have returned above, so their crcValid, which stays false, never adds this suffix.
    if (!crcValid)
        text += QStringLiteral(" bad crc");
    return text;
}

QList<BootMessage> BootStreamParser::feed(const QByteArray &bytes)
{
    QList<BootMessage> messages;
    int used = 0;
    // Each turn removes bytes from pending or takes at least one from the input, so the loop ends.
    // Pending bytes are examined again before more input is taken, because after a drop they may
    // already hold a whole command.
    for (;;) {
        const Verdict verdict = examine(pending);
        if (verdict.what == Verdict::Complete) {
            messages.append(decode(pending.left(verdict.count)));
            pending.remove(0, verdict.count);
            resynchronising = false;
        } else if (verdict.what == Verdict::Garbage) {
            // resynchronise: the next byte may begin a message
            pending.remove(0, 1);
            ++dropped;
            // the bytes dropped after the first one of a run only follow from it
            if (!resynchronising)
                error = verdict.error;
            // The flag outlives the call, so a run of dropped bytes split over two calls still
            // keeps the error of its first byte.
            resynchronising = true;
        } else if (used < bytes.size()) {
            // take no more than the message needs, so the tail never outgrows one frame
            const int take = std::min(verdict.count, int(bytes.size()) - used);
            pending.append(bytes.constData() + used, take);
            used += take;
        } else {
            // The input is used up; what is left in pending waits for the next call.
            break;
        }
    }
    return messages;
}

} // namespace emu
