/*
 * Answers the host's messages with the replies of a logged exchange. `cursor` points at the next
 * turn of the log; handle() compares each message with it, and answerTurn() sends what the device
 * sent there. A healthy boot loader model is fed the same messages alongside, and its replies go
 * out once the host departs from the log, or where the full log lists no reply but the host went
 * on.
 */
#include "replayed_boot_loader.h"

namespace emu {

namespace {

using Kind = BootMessage::Kind;

bool matches(const ReplayTurn &turn, Kind kind, int block)
{
    // An unrecognised turn still has the default kind Handshake, hence the first test; the block
    // number counts for data frames alone.
    return turn.recognised && turn.kind == kind && (kind != Kind::DataFrame || turn.block == block);
}

} // namespace

ReplayedBootLoader::ReplayedBootLoader(std::shared_ptr<const ReplayScript> script, QByteArray *flash,
                                       const BootLoaderOptions &healthyOptions, Told diverged)
    : logged(std::move(script))
    , healthy(flash, [&] {
        // Runs while the members are initialised and reads `logged`, so that member has to be
        // declared before `healthy`. With the logged chip model, the healthy unit passes for the
        // same device when it takes over.
        BootLoaderOptions unit = healthyOptions;
        unit.chipModel = logged->chipModel;
        unit.faults = {};
        unit.afterReset = logged->restartsAfterReset ? AfterReset::RestartIntoFirmware : AfterReset::LeaveTheBus;
        return unit;
    }())
    , options(healthyOptions)
    , told(std::move(diverged))
{
}

Reaction ReplayedBootLoader::serialBytes(const QByteArray &bytes)
{
    Reaction reaction;
    for (const BootMessage &message : stream.feed(bytes))
        handle(message, reaction);
    return reaction;
}

void ReplayedBootLoader::restart()
{
    stream.clear();
    healthy.restart();
    cursor = 0;
    dataFrames = 0;
    leaving = false;
    divergenceText.clear();
}

void ReplayedBootLoader::handle(const BootMessage &message, Reaction &reaction)
{
    messages.append(message.name());
    if (message.kind == Kind::StartBoot)
        dataFrames = 0;
    const int block = message.kind == Kind::DataFrame ? dataFrames++ : -1;
    // the healthy unit sees everything, so that it can take over at any point
    const Reaction healthyAnswer = healthy.serialBytes(message.bytes);
    // Once the reset is under way the unit says nothing more to the host.
    if (leaving)
        return;
    if (hasDiverged()) {
        reaction.replies += healthyAnswer.replies;
        if (healthyAnswer.event != BusEvent::None) {
            reaction.event = healthyAnswer.event;
            reaction.eventDelayMs = healthyAnswer.eventDelayMs;
            leaving = true;
        }
        return;
    }
    const QList<ReplayTurn> &turns = logged->turns;
    if (message.kind == Kind::Handshake) {
        // the host repeats its handshake until it sees an answer: one beyond the log's is ignored
        if (cursor < turns.size() && matches(turns.at(cursor), Kind::Handshake, -1)) {
            ++cursor;
            answerTurn(turns.at(cursor - 1), cursor == turns.size(), healthyAnswer, reaction);
        }
        return;
    }
    // the host answered sooner than the log shows: the handshakes it did not need are passed
    while (cursor < turns.size() && matches(turns.at(cursor), Kind::Handshake, -1))
        ++cursor;
    // With three handshakes logged and only one sent, `cursor` has gone from 1 to 3 by now, and
    // the message is compared with the fourth turn.
    if (cursor >= turns.size()) {
        diverge(message, block, QStringLiteral("nothing more"));
    } else if (!matches(turns.at(cursor), message.kind, block)) {
        diverge(message, block, turns.at(cursor).name);
    } else {
        ++cursor;
        answerTurn(turns.at(cursor - 1), cursor == turns.size(), healthyAnswer, reaction);
        return;
    }
    // Only the two diverging branches get here: the host gets the healthy unit's reply to this
    // same message.
    reaction.replies += healthyAnswer.replies;
}

bool ReplayedBootLoader::hostWentOnAfter(int index) const
{
    const QList<ReplayTurn> &turns = logged->turns;
    const bool handshake = turns.at(index).kind == Kind::Handshake;
    for (int later = index + 1; later < turns.size(); ++later) {
        // After a handshake, another handshake may be the host repeating itself for want of an
        // answer, so only a different kind counts; after other messages any later turn does.
        if (!handshake || turns.at(later).kind != Kind::Handshake)
            return true;
    }
    return false;
}

void ReplayedBootLoader::answerTurn(const ReplayTurn &turn, bool last, const Reaction &healthyAnswer,
                                    Reaction &reaction)
{
    // Gathers the reply bytes without the filler, so that garbage cannot pass for an
    // acknowledgement in the reset test below.
    QByteArray answered;
    for (const QByteArray &piece : turn.pieces) {
        reaction.replies.append({piece, options.replyDelayMs});
        answered += piece;
    }
    if (turn.omittedBytes > 0) {
        const QByteArray bytes = garbage(turn.omittedBytes, false);
        for (int offset = 0; offset < bytes.size(); offset += kFillerPieceSize)
            reaction.replies.append({bytes.mid(offset, kFillerPieceSize), kFillerPieceDelayMs});
    }
    // what came here is not in the full log: what the host did next says whether it was answered
    if ((turn.omittedBytes > 0 || turn.replyUnlisted) && !last && hostWentOnAfter(cursor - 1)) {
        // If the log fills up in data block 5 of 7 and ends with block 7, blocks 5 and 6 get the
        // healthy reply because the host went on, while block 7 gets none.
        reaction.replies += healthyAnswer.replies;
        for (const TimedBytes &piece : healthyAnswer.replies)
            answered += piece.bytes;
    }
    // Only an acknowledged reset makes the unit leave; without the acknowledgement it stays on the
    // bus. The listed reply and the healthy one both count.
    if (turn.kind == Kind::Reset && answered.contains(wire::kAck)) {
        leaving = true;
        reaction.event = logged->restartsAfterReset ? BusEvent::RestartIntoFirmware : BusEvent::Unplug;
        reaction.eventDelayMs = options.resetDelayMs;
    }
}

void ReplayedBootLoader::diverge(const BootMessage &message, int block, const QString &logHas)
{
    // For example "replay diverged at step 8: sent block 3, the log has nothing more".
    divergenceText = QStringLiteral("replay diverged at step %1: sent %2, the log has %3")
                         .arg(stepOfMessage(message.kind))
                         .arg(turnName(message.kind, block, &message), logHas);
    if (told)
        told(divergenceText);
}

} // namespace emu
