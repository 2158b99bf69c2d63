#include "log_replay.h"

#include "diagnosis/shown_bytes.h"
#include "files/image_layout.h"
#include "upgrade/protocol.h"
#include "upgrade/timing.h"
#include "upgrade/reply_fields.h"
#include "upgrade/step_rules.h"

namespace {


// the sent line after entry `index`, if the next line is one
const LogEntry *nextSent(const FailureLog &log, int index)
{
    for (int i = index + 1; i < log.entries.size(); ++i) {
        if (log.entries.at(i).kind == LogEntry::Kind::Sent)
            return &log.entries.at(i);
        if (log.entries.at(i).kind == LogEntry::Kind::Received)
            return nullptr;
    }
    return nullptr;
}

// A chip model the log does not hold: the tool accepted the device's model when the set-up
// command follows, refused it otherwise. Either way the image's model field is filled so that
// the rules decide as the tool did: with the device's model, or with one that differs from it
// in every byte.
void deduceChipModel(const FailureLog &log, int index, const QByteArray &reply, LoggedImage &image,
                     LogReplay &replay)
{
    const QByteArray reported = chipModelField(reply, kChipModelReplyOffset);
    const LogEntry *next = nextSent(log, index);
    QByteArray model = reported;
    if (next && next->bytes == CmdSetParams) {
        image.chipModelKnown = true;
        replay.chipModelDeduced = true;
    } else {
        for (char &byte : model)
            byte = char(~byte);
    }
    if (image.bytes.size() < kChipModelOffset + kChipModelSize)
        image.bytes.resize(kChipModelOffset + kChipModelSize);
    image.bytes.replace(kChipModelOffset, kChipModelSize, model);
}

Exchange::Kind kindOf(const ReplyAction &action)
{
    if (action.sendsDataFrame)
        return Exchange::Kind::DataFrame;
    return action.step == StepEndFrame ? Exchange::Kind::EndFrame : Exchange::Kind::Command;
}

// the first exchange: the handshakes the supervision timer repeats
void startHandshakes(LogReplay &replay)
{
    if (!replay.exchanges.isEmpty())
        return;
    Exchange handshakes;
    handshakes.kind = Exchange::Kind::Handshakes;
    handshakes.step = StepHandshake;
    handshakes.sent = CmdHandshake;
    handshakes.count = 0;
    handshakes.period = kHandshakePeriod;
    replay.exchanges << handshakes;
}

} // namespace

LogReplay replayFailureLog(const FailureLog &log, LoggedImage &image)
{
    LogReplay replay;
    // any line at all means that the port was found and the handshake began
    int step = log.entries.isEmpty() ? StepFindPort : StepHandshake;
    int blockIndex = 0;
    std::optional<QByteArray> awaitedSend; // what the rules sent, not yet seen on a sent line
    std::chrono::milliseconds period = kHandshakePeriod;
    const int blockTotal = image.blockTotal.value_or(image.dataFramesSent + 1);
    const bool infoWanted = image.imageInfoWanted.value_or(false);

    const auto disagree = [&replay](const LogEntry &entry, const QString &what) {
        replay.agrees = false;
        replay.notes << QStringLiteral("line %1: %2; the replay stops there").arg(entry.lineNumber).arg(what);
    };

    for (int i = 0; i < log.entries.size(); ++i) {
        const LogEntry &entry = log.entries.at(i);
        if (entry.kind == LogEntry::Kind::Omitted) {
            replay.omittedBytes += entry.omittedBytes;
            continue;
        }
        if (entry.kind == LogEntry::Kind::Sent) {
            if (awaitedSend) {
                if (entry.bytes != *awaitedSend) {
                    disagree(entry, QStringLiteral("the tool sent %1 where its step rules send %2")
                                        .arg(shownBytes(entry.bytes), shownBytes(*awaitedSend)));
                    break;
                }
                awaitedSend.reset();
                replay.exchanges.last().sentLogged = true;
                continue;
            }
            if (step == StepHandshake && entry.bytes == CmdHandshake) {
                startHandshakes(replay);
                ++replay.exchanges.last().count;
                continue;
            }
            disagree(entry, QStringLiteral("the tool sent %1, which its step rules do not send "
                                           "while they wait in step %2")
                                .arg(shownBytes(entry.bytes))
                                .arg(step));
            break;
        }

        // a received line: the whole receive buffer at one examination
        if (awaitedSend) {
            disagree(entry, QStringLiteral("a reply was examined before the tool's %1 was logged")
                                .arg(shownBytes(*awaitedSend)));
            break;
        }
        startHandshakes(replay); // bytes may come before the first handshake went out
        Exchange &current = replay.exchanges.last();
        ++current.examinations;
        current.received = entry.bytes;
        if (step == StepChipModel && !image.chipModelKnown && entry.bytes.size() >= kChipModelReplySize)
            deduceChipModel(log, i, entry.bytes, image, replay);

        ReplyContext context;
        context.step = step;
        context.blockIndex = blockIndex;
        context.blockTotal = blockTotal;
        context.bootImage = image.bootImage.value_or(false);
        context.image = image.bytes;
        context.imageInfoWanted = [infoWanted] { return infoWanted; };
        const ReplyAction action = examineReply(entry.bytes, context);

        // a label that comes with a send belongs to the step that send begins. The label of
        // another chip model names the image's, which is made up when the log does not hold it:
        // what the window showed is then not known.
        if (action.label && action.send.isEmpty()) {
            if (step == StepChipModel && !image.chipModelKnown)
                current.label.reset();
            else
                current.label = action.label;
        }
        if (action.consumesBuffer) {
            current.outcome = step == StepChipModel && action.step == StepChipModel
                ? Exchange::Outcome::Refused   // another chip model: the verdict comes next
                : Exchange::Outcome::Accepted;
        } else if (action.label) {
            current.outcome = Exchange::Outcome::Refused; // a data frame rejected with 0x03
        }
        if (action.timerPeriod)
            period = *action.timerPeriod;
        if (!action.send.isEmpty()) {
            Exchange next;
            next.kind = kindOf(action);
            next.step = action.step;
            next.sent = action.send;
            next.block = action.sendsDataFrame ? blockIndex : -1;
            next.period = period;
            next.label = action.label;
            next.sentLogged = false;
            replay.exchanges << next;
            awaitedSend = action.send;
        }
        if (action.sendsDataFrame)
            ++blockIndex;
        step = action.step;
    }
    // a log cut short may end before any line; one that ends with its message lacks this one
    if (awaitedSend && replay.agrees && !log.truncated) {
        replay.notes << QStringLiteral("the log ends before the line of %1, which the tool sent next")
                            .arg(shownBytes(*awaitedSend));
    }
    replay.finalStep = step;
    return replay;
}
