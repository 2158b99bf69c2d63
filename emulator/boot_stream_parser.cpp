#include "boot_stream_parser.h"

#include "upgrade/frames.h"
#include "files/image_layout.h"
#include "upgrade/protocol.h"

#include <algorithm>

namespace emu {

namespace {

struct Command {
    BootMessage::Kind kind;
    const QByteArray &bytes;
};

const Command kCommands[] = {
    {BootMessage::Kind::Handshake, CmdHandshake},
    {BootMessage::Kind::BootVersion, CmdBootVersion},
    {BootMessage::Kind::KeyState, CmdKeyState},
    {BootMessage::Kind::ChipModel, CmdChipModel},
    {BootMessage::Kind::SetParams, CmdSetParams},
    {BootMessage::Kind::SwitchClock, CmdSwitchClock},
    {BootMessage::Kind::StartBoot, CmdStartBoot},
    {BootMessage::Kind::StopBoot, CmdStopBoot},
    {BootMessage::Kind::ImageInfo, CmdImageInfo},
    {BootMessage::Kind::Reset, CmdReset},
};

constexpr int kEndFramePayloadSize = 16;
constexpr int kNoRegion = 7;

std::uint8_t byteAt(const QByteArray &bytes, int i)
{
    return static_cast<std::uint8_t>(bytes.at(i));
}

std::uint32_t readLe(const QByteArray &bytes, int offset, int size)
{
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | byteAt(bytes, offset + i);
    return value;
}

// what the pending bytes are: the start of a message that needs `more` bytes, a whole
// message of `size` bytes, or no message start at all
struct Verdict {
    enum { NeedMore, Complete, Garbage } what;
    int count = 0;
};

Verdict examineFrame(const QByteArray &pending)
{
    constexpr int lengthBytes = 3;
    if (pending.size() < lengthBytes)
        return {Verdict::NeedMore, lengthBytes - pending.size()};
    const int length = byteAt(pending, 1) | ((byteAt(pending, 2) & 0x1F) << 8);
    if (length == 0 || length > BootStreamParser::kMaxPayloadSize)
        return {Verdict::Garbage};
    const int size = BootStreamParser::kFrameHeaderSize + length + BootStreamParser::kFrameCrcSize;
    if (pending.size() < size)
        return {Verdict::NeedMore, size - pending.size()};
    return {Verdict::Complete, size};
}

Verdict examine(const QByteArray &pending)
{
    if (pending.isEmpty())
        return {Verdict::NeedMore, 1};
    if (byteAt(pending, 0) == FrameMarker)
        return examineFrame(pending);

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
    return {Verdict::Garbage};
}

BootMessage decodeFrame(const QByteArray &bytes)
{
    BootMessage message;
    message.bytes = bytes;
    const int length = bytes.size() - BootStreamParser::kFrameHeaderSize - BootStreamParser::kFrameCrcSize;
    message.region = byteAt(bytes, 2) >> 5;
    message.address = readLe(bytes, 3, 3);
    message.payload = bytes.mid(BootStreamParser::kFrameHeaderSize, length);
    const int crcOffset = BootStreamParser::kFrameHeaderSize + length;
    message.crcValid = frameCrc32(bytes.constData(), crcOffset) == readLe(bytes, crcOffset, 4);
    const bool atBase = message.address == kOrdinaryBaseAddress || message.address == kBootBaseAddress;
    message.kind = length == kEndFramePayloadSize && message.region == kNoRegion && atBase
        ? BootMessage::Kind::EndFrame
        : BootMessage::Kind::DataFrame;
    return message;
}

BootMessage decode(const QByteArray &bytes)
{
    if (byteAt(bytes, 0) == FrameMarker)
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
    if (!crcValid)
        text += QStringLiteral(" bad crc");
    return text;
}

QList<BootMessage> BootStreamParser::feed(const QByteArray &bytes)
{
    QList<BootMessage> messages;
    int used = 0;
    for (;;) {
        const Verdict verdict = examine(pending);
        if (verdict.what == Verdict::Complete) {
            messages.append(decode(pending.left(verdict.count)));
            pending.remove(0, verdict.count);
        } else if (verdict.what == Verdict::Garbage) {
            // resynchronise: the next byte may begin a message
            pending.remove(0, 1);
            ++dropped;
        } else if (used < bytes.size()) {
            // take no more than the message needs, so the tail never outgrows one frame
            const int take = std::min(verdict.count, int(bytes.size()) - used);
            pending.append(bytes.constData() + used, take);
            used += take;
        } else {
            break;
        }
    }
    return messages;
}

} // namespace emu
