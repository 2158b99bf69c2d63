/*
 * Turns a failure log into the list of turns a replayed unit answers from. loadReplayScript()
 * reads and checks the log; replayScript() walks its conversation, runs each sent line through a
 * stream parser to name the message and number its data block, and keeps the device's bytes with
 * it. The chip model is looked up last, in the finished turns.
 */
#include "replay_script.h"

#include "diagnosis/logged_conversation.h"
#include "diagnosis/replayable_log.h"
#include "emulator/boot_loader_model.h"

namespace emu {

namespace {

using Kind = BootMessage::Kind;

// the chip model in the first whole reply to a chip-model query: 4 bytes of echo, then 8
QByteArray loggedChipModel(const QList<ReplayTurn> &turns)
{
    constexpr int echo = 4;
    for (const ReplayTurn &turn : turns) {
        if (turn.kind != Kind::ChipModel)
            continue;
        const QByteArray reply = turn.pieces.join();
        // Needs the echo and the whole model, 4 + 8 = 12 bytes; a query with a shorter reply is
        // passed over for a later one.
        if (reply.size() >= echo + wire::kChipModelSize)
            return reply.mid(echo, wire::kChipModelSize);
    }
    return kDefaultChipModel;
}

} // namespace

int stepOfMessage(BootMessage::Kind kind)
{
    switch (kind) {
    case Kind::Handshake: return 1;
    case Kind::BootVersion: return 2;
    case Kind::KeyState: return 3;
    case Kind::ChipModel: return 4;
    case Kind::SetParams: return 5;
    case Kind::SwitchClock: return 6;
    case Kind::StartBoot: return 7;
    case Kind::DataFrame: return 8;
    case Kind::EndFrame: return 9;
    case Kind::StopBoot: return 10;
    case Kind::ImageInfo: return 11;
    case Kind::Reset: return 12;
    }
    return 0;
}

QString turnName(BootMessage::Kind kind, int block, const BootMessage *message)
{
    if (kind == Kind::DataFrame)
        return QStringLiteral("block %1").arg(block);
    if (kind == Kind::EndFrame)
        return QStringLiteral("end frame");
    if (message)
        return message->name();
    BootMessage named;
    named.kind = kind;
    return named.name();
}

ReplayScript replayScript(const ReplayableLog &log)
{
    ReplayScript script;
    // False only when nothing was logged and the attempt ended at step 0.
    script.opensBootPort = !log.log.entries.isEmpty() || log.end.step != 0;
    script.restartsAfterReset = log.end.verdict != AttemptEndPoint::Verdict::NotRestarted;
    QList<QByteArray> before;  // the device's bytes before the tool sent anything
    qint64 beforeOmitted = 0;
    int dataFrames = 0;
    bool full = false;
    for (const LoggedTurn &logged : loggedConversation(log.log)) {
        if (logged.sent.isEmpty()) {
            before = logged.pieces;
            beforeOmitted = logged.omittedBytes;
            full = logged.omittedBytes > 0;
            continue;
        }
        ReplayTurn turn;
        turn.lineNumber = logged.lineNumber;
        // A fresh parser for each sent line keeps leftover bytes of one from running into the
        // next.
        BootStreamParser parser;
        const QList<BootMessage> messages = parser.feed(logged.sent);
        // One message and nothing left over. Otherwise `kind` keeps its default, Handshake, and
        // says nothing about the line.
        turn.recognised = messages.size() == 1 && parser.pendingSize() == 0;
        if (turn.recognised) {
            turn.kind = messages.first().kind;
            // Start-boot, frame, frame numbers the frames 0 and 1, and a new start-boot begins at
            // 0 again. ReplayedBootLoader::handle() counts the host's frames the same way, so the
            // numbers can be compared.
            if (turn.kind == Kind::StartBoot)
                dataFrames = 0;
            if (turn.kind == Kind::DataFrame)
                turn.block = dataFrames++;
            turn.name = turnName(turn.kind, turn.block, &messages.first());
        } else {
            turn.name = QStringLiteral("[%1]").arg(QString::fromLatin1(logged.sent.left(8).toHex(' ')));
        }
        turn.pieces = logged.pieces;
        turn.omittedBytes = logged.omittedBytes;
        // Read before this turn's own omission counts: if the log fills up in turn 5, turn 5 has
        // `omittedBytes` and the turns after it have `replyUnlisted`.
        turn.replyUnlisted = full;
        full = full || logged.omittedBytes > 0;
        script.turns << turn;
    }
    if (!script.turns.isEmpty()) {
        // A replayed unit sends only in answer to a message, so what the device said unasked goes
        // out ahead of the first reply.
        script.turns.first().pieces = before + script.turns.first().pieces;
        script.turns.first().omittedBytes += beforeOmitted;
    }
    script.chipModel = loggedChipModel(script.turns);
    return script;
}

bool loadReplayScript(const QString &path, std::shared_ptr<const ReplayScript> *script, QString *error)
{
    ReplayableLog log;
    // On failure `script` is left as it was.
    if (!loadReplayableLog(path, &log, error))
        return false;
    *script = std::make_shared<const ReplayScript>(replayScript(log));
    return true;
}

} // namespace emu
