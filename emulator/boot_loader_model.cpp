/*
 * Plays the device's side of a boot loader conversation: host bytes go through the stream parser,
 * and each whole message goes through handle(), which picks the answer and appends it to a
 * Reaction as timed pieces. The sync flag, the block count and the written extent carry over from
 * message to message, and frames change the flash that the device owns. Faults are applied around
 * the normal answer, so the order of the checks in handle() decides whether a faulty message still
 * takes effect.
 */
#include "boot_loader_model.h"

#include <algorithm>

namespace emu {

namespace {

using Kind = BootMessage::Kind;

void appendLe32(QByteArray &bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The block number counts for data frames only; other kinds match on the kind alone.
bool reached(const FaultPoint &point, const BootMessage &message, int block)
{
    return message.kind == point.kind && (point.kind != Kind::DataFrame || point.block == block);
}

} // namespace

// Repeats one run of 256 values (253 without the reply bytes) and cuts the last repeat to fit: 600
// bytes with reply bytes are 256 + 256 + 88.
QByteArray garbage(qint64 size, bool withReplyBytes)
{
    QByteArray values;
    for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        if (withReplyBytes || (byte != wire::kAck && byte != wire::kBlockAck && byte != wire::kRefused))
            values.append(byte);
    }
    QByteArray bytes;
    bytes.reserve(int(size));
    while (bytes.size() < size)
        bytes.append(values.left(int(size - bytes.size())));
    return bytes;
}

BootLoaderModel::BootLoaderModel(QByteArray *flash, const BootLoaderOptions &options)
    : flash(flash)
    , options(options)
{
    // Padding or cutting here gives the chip-model reply a fixed length, whatever length the
    // caller's text has.
    this->options.chipModel = options.chipModel.leftJustified(wire::kChipModelSize, '\0', true);
}

Reaction BootLoaderModel::serialBytes(const QByteArray &bytes)
{
    Reaction reaction;
    for (const BootMessage &message : stream.feed(bytes))
        handle(message, reaction);
    return reaction;
}

// The list of received messages and the parser's count of dropped bytes are kept, so they span
// restarts.
void BootLoaderModel::restart()
{
    stream.clear();
    inSync = false;
    lastWasAcknowledgedHandshake = false;
    silent = false;
    flooded = false;
    leaving = false;
    dataFrames = 0;
    imageBase.reset();
    writtenEnd.reset();
}

void BootLoaderModel::handle(const BootMessage &message, Reaction &reaction)
{
    messages.append(message.name());
    // Counted before the early returns, so frames that are ignored or later refused still use up a
    // block number.
    const int block = message.kind == Kind::DataFrame ? dataFrames++ : -1;
    if (leaving || silent)
        return;
    const BootLoaderFaults &faults = options.faults;
    // Checked before answer(), so the message that triggers the silence writes nothing to the
    // flash either.
    if (faults.silentFrom && reached(*faults.silentFrom, message, block)) {
        silent = true;
        return;
    }

    // The message takes effect here, so a flood that replaces the reply hides only the reply: a
    // good frame is written all the same.
    Answer reply = answer(message, block, reaction);
    if (faults.lateReply && reached(faults.lateReply->at, message, block))
        reply.extraDelayMs += faults.lateReply->delayMs;
    if (faults.flood && !flooded && reached(faults.flood->at, message, block)) {
        flooded = true;
        addFlood(reaction, *faults.flood);
        if (!faults.flood->replyAfter)
            return;
    }
    addReply(reaction, reply);
}

BootLoaderModel::Answer BootLoaderModel::answer(const BootMessage &message, int block, Reaction &reaction)
{
    const QByteArray ack(1, wire::kAck);
    if (message.kind == Kind::Handshake) {
        // A repeated handshake gets an empty answer, which sends nothing. The sequence handshake,
        // handshake, VER, handshake is answered 0x78, nothing, 0x78, 0x78.
        if (lastWasAcknowledgedHandshake && !options.faults.ackEveryHandshake)
            return {};
        inSync = true;
        lastWasAcknowledgedHandshake = true;
        return {ack};
    }
    lastWasAcknowledgedHandshake = false;
    if (!inSync)
        return {};

    switch (message.kind) {
    case Kind::BootVersion:
    case Kind::KeyState:
    case Kind::SetParams:
    case Kind::SwitchClock:
    case Kind::StopBoot:
        return {ack};
    case Kind::ChipModel:
        return {message.bytes + options.chipModel + ack};
    // The written extent only grows, so without this reset a longer earlier image would stretch
    // the length reported for a shorter one.
    case Kind::StartBoot:
        dataFrames = 0;
        imageBase.reset();
        writtenEnd.reset();
        return {ack, options.faults.eraseDelayMs};
    case Kind::DataFrame:
        return answerDataFrame(message, block, reaction);
    // The base is set only after a successful write; a refused end frame leaves the earlier base
    // in place.
    case Kind::EndFrame:
        if (!writeFrame(message))
            return {QByteArray(1, wire::kRefused)};
        imageBase = message.address;
        return {QByteArray(1, wire::kBlockAck), programmingMs(message)};
    case Kind::ImageInfo:
        return {imageInfo()};
    case Kind::Reset:
        // handle() has already passed its check of this flag, so this acknowledgement still goes
        // out and the messages after it are ignored.
        leaving = true;
        reaction.event = options.afterReset == AfterReset::LeaveTheBus ? BusEvent::Unplug
                                                                       : BusEvent::RestartIntoFirmware;
        reaction.eventDelayMs = options.resetDelayMs;
        return {ack};
    case Kind::Handshake:
        break;
    }
    return {};
}

BootLoaderModel::Answer BootLoaderModel::answerDataFrame(const BootMessage &message, int block, Reaction &reaction)
{
    // The fault is tested first, so the chosen block is refused without being written. An unset
    // fault equals no block number.
    if (options.faults.errorForBlock == block || !writeFrame(message))
        return {QByteArray(1, wire::kRefused)};
    if (options.faults.unplugAfterBlock == block) {
        leaving = true;
        reaction.event = BusEvent::Unplug;
        reaction.eventDelayMs = 0;
    }
    return {QByteArray(1, wire::kBlockAck), programmingMs(message)};
}

// Proportional to the payload and rounded up to a whole millisecond: at 20 ms per KiB, 1008 bytes
// give 20160 / 1024 = 19.7, so 20 ms, and 16 bytes give 1 ms.
int BootLoaderModel::programmingMs(const BootMessage &message) const
{
    // a started KiB costs a whole one, as a flash page does
    return (int(message.payload.size()) * options.programMsPerKiB + 1023) / 1024;
}

bool BootLoaderModel::writeFrame(const BootMessage &message)
{
    // The address has 24 bits, so this sum cannot overflow. A frame may end exactly at the end of
    // the flash.
    const std::uint32_t end = message.address + std::uint32_t(message.payload.size());
    if (!message.crcValid || end > std::uint32_t(flash->size()))
        return false;
    flash->replace(int(message.address), message.payload.size(), message.payload);
    writtenEnd = std::max(writtenEnd.value_or(0), end);
    return true;
}

// With an end frame at 0x008000 and one data frame 0x008010+1008, the written end is 0x008400 and
// the length 0x400. The CRC is taken over the flash itself, so a gap between frames counts with
// whatever it holds.
QByteArray BootLoaderModel::imageInfo() const
{
    std::uint32_t length = 0;
    std::uint32_t crc = 0;
    if (imageBase && writtenEnd && *writtenEnd > *imageBase) {
        length = *writtenEnd - *imageBase;
        crc = wire::frameCrc(flash->constData() + *imageBase, int(length));
    }
    if (options.faults.wrongImageInfoCrc)
        crc ^= 1;
    QByteArray reply(1, wire::kAck);
    appendLe32(reply, length);
    appendLe32(reply, crc);
    return reply;
}

void BootLoaderModel::addReply(Reaction &reaction, const Answer &answer) const
{
    // An empty answer makes the piece size 0, but then the loop below does not run. A 13-byte
    // reply in pieces of 5 goes out as 5, 5 and 3 bytes, and only the first piece carries the
    // reply delay and the extra delay.
    const int pieceSize = options.faults.replyPieceSize > 0 ? options.faults.replyPieceSize
                                                            : int(answer.bytes.size());
    for (int offset = 0; offset < answer.bytes.size(); offset += pieceSize) {
        int delayMs = options.faults.pieceDelayMs;
        if (offset == 0)
            delayMs += options.replyDelayMs + answer.extraDelayMs;
        reaction.replies.append({answer.bytes.mid(offset, pieceSize), delayMs});
    }
    const std::optional<Trailer> &trailer = options.faults.afterAck;
    if (trailer && answer.bytes.contains(char(0x78)))
        reaction.replies.append({trailer->bytes, trailer->delayMs});
}

void BootLoaderModel::addFlood(Reaction &reaction, const GarbageFlood &flood) const
{
    const QByteArray bytes = garbage(flood.bytes, flood.withReplyBytes);
    // At least 1, or the loop would never advance.
    const int pieceSize = std::max(1, flood.pieceSize);
    for (int offset = 0; offset < bytes.size(); offset += pieceSize) {
        int delayMs = flood.pieceDelayMs;
        if (offset == 0)
            delayMs += options.replyDelayMs;
        reaction.replies.append({bytes.mid(offset, pieceSize), delayMs});
    }
}

} // namespace emu
