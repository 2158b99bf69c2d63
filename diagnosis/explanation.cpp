/*
 * Explains a failure log in sentences and matching JSON data: what was sent and answered, why the
 * attempt ended and what the log cannot tell. explainFailureLog() parses the log, rebuilds the
 * image as far as it can, replays the exchanges and fills one Explanation in stages. The order
 * matters, because later stages read what earlier ones stored there: Narrator needs the image's
 * size, CRC and model, and tellCause() needs the device's model that Narrator finds. Optional
 * fields left empty mean that the log did not hold the value, and the sentences change
 * accordingly.
 */
#include "explanation.h"

#include "diagnosis/attempt_end.h"
#include "diagnosis/exchange_words.h"
#include "diagnosis/failure_log.h"
#include "diagnosis/log_replay.h"
#include "upgrade/failure_messages.h"
#include "upgrade/frames.h"
#include "diagnosis/shown_bytes.h"
#include "files/image_layout.h"
#include "upgrade/protocol.h"
#include "upgrade/timing.h"
#include "upgrade/reply_fields.h"
#include "upgrade/step_names.h"

#include <QJsonArray>

namespace {

QString hex32(quint32 value)
{
    // Pads to eight digits, so 0x1234 reads 0x00001234 and addresses and CRCs keep one width.
    return QStringLiteral("0x%1").arg(value, 8, 16, QLatin1Char('0'));
}

QString capitalized(QString text)
{
    if (!text.isEmpty())
        text[0] = text.at(0).toUpper();
    return text;
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Turns the replayed exchanges into sentences; consecutive acknowledged blocks become one.
class Narrator
{
public:
    // Keeps references only, so all three arguments must outlive the narrator. The truncated flag
    // and the image fields of the explanation must be set beforehand, since the sentences are
    // chosen by them.
    Narrator(const LogReplay &replay, const LoggedImage &image, Explanation &explanation)
        : replay(replay), image(image), out(explanation)
    {
    }

    void tell()
    {
        const QList<Exchange> &exchanges = replay.exchanges;
        for (int i = 0; i < exchanges.size(); ++i) {
            const Exchange &exchange = exchanges.at(i);
            if (exchange.kind == Exchange::Kind::DataFrame && exchange.outcome == Exchange::Outcome::Accepted) {
                // Extends the run while the next exchange is an accepted data frame too. With
                // blocks 0, 1 and 2 accepted and block 3 waiting, last stops at block 2, one
                // sentence covers 0–2, and setting i to last lets the loop go on with block 3.
                int last = i;
                while (last + 1 < exchanges.size() && exchanges.at(last + 1).kind == Exchange::Kind::DataFrame
                       && exchanges.at(last + 1).outcome == Exchange::Outcome::Accepted)
                    ++last;
                tellBlocks(exchange.block, exchanges.at(last).block);
                i = last;
                continue;
            }
            tellExchange(exchange);
        }
    }

private:
    // Every step passes through here, so the common keys are the same for all of them. data is
    // taken by value and added to; a caller's entry under one of these common keys would be
    // overwritten.
    void add(const Exchange &exchange, const QString &kind, const QString &text, QJsonObject data = {})
    {
        data.insert(QStringLiteral("step"), exchange.step);
        data.insert(QStringLiteral("stepName"), upgradeStepName(exchange.step));
        data.insert(QStringLiteral("kind"), kind);
        data.insert(QStringLiteral("outcome"), outcomeName(exchange.outcome));
        // No examinations means that nothing came in, so the key is left out instead of holding an
        // empty string.
        if (exchange.examinations > 0)
            data.insert(QStringLiteral("received"), QString::fromLatin1(exchange.received.toHex(' ')));
        if (exchange.label)
            data.insert(QStringLiteral("stepLabel"), *exchange.label);
        out.steps << ExplainedStep{exchange.step, kind, text, data};
    }

    void tellBlocks(int first, int last)
    {
        // add() takes step and outcome from an exchange, so a run of blocks is summed up in one
        // made here. The block range goes into the data separately.
        Exchange blocks;
        blocks.step = StepWriteBlock;
        blocks.outcome = Exchange::Outcome::Accepted;
        const QString text = first == last
            ? QStringLiteral("Block %1 written and acknowledged (0xA5).").arg(first)
            : QStringLiteral("Blocks %1–%2 written and acknowledged (0xA5).").arg(first).arg(last);
        add(blocks, QStringLiteral("blocks"), text,
            {{QStringLiteral("firstBlock"), first}, {QStringLiteral("lastBlock"), last}});
    }

    // what came while the tool waited in vain; a log cut short shows only what came before the cut
    QString unawaited(const Exchange &exchange) const
    {
        // The sentence starts in lower case because callers put it after a clause ending in a
        // semicolon. For a cut log the wording does not claim silence, as an answer may have come
        // after the cut.
        if (exchange.examinations == 0)
            return out.truncated ? QStringLiteral("the log ends before any answer.") : QStringLiteral("no answer came.");
        return QStringLiteral("the device sent %1, which is not the awaited %2.")
            .arg(shownBytes(exchange.received), awaitedReply(exchange));
    }

    // the step rules send it next, but the log ends before its line; a command is told by its
    // bytes, a frame only by name (its bytes rest on the image, which the log holds in part)
    void tellUnlogged(const Exchange &exchange)
    {
        // Marks the step for readers of the data, since this exchange comes from the step rules
        // and not from a line of the log.
        QJsonObject data{{QStringLiteral("sentLogged"), false}};
        QString kind = QStringLiteral("command");
        QString what = capitalized(sentName(exchange));
        if (exchange.kind == Exchange::Kind::Command) {
            what = capitalized(commandName(exchange.sent)) + QLatin1Char(' ') + shownBytes(exchange.sent);
            data.insert(QStringLiteral("command"), commandName(exchange.sent));
            data.insert(QStringLiteral("sent"), QString::fromLatin1(exchange.sent.toHex(' ')));
        } else if (exchange.kind == Exchange::Kind::DataFrame) {
            kind = QStringLiteral("block");
            data.insert(QStringLiteral("block"), exchange.block);
        } else {
            kind = QStringLiteral("end frame");
        }
        add(exchange, kind, what + QStringLiteral(" is what the tool sends next; the log breaks off before that line."),
            data);
    }

    void tellExchange(const Exchange &exchange)
    {
        // Must come before the switch: the sentences below say that something was sent, which the
        // log does not show for such an exchange.
        if (!exchange.sentLogged)
            return tellUnlogged(exchange);
        switch (exchange.kind) {
        case Exchange::Kind::Handshakes:
            return tellHandshakes(exchange);
        case Exchange::Kind::DataFrame:
            return tellBlock(exchange);
        case Exchange::Kind::EndFrame: {
            // While it is not known whether the image is a boot image, the ordinary base address
            // is named.
            const QString base = hex32(image.bootImage.value_or(false) ? kBootBaseAddress : kOrdinaryBaseAddress);
            const QString sent = QStringLiteral("End frame sent (the image's first 16 bytes, base address %1); ").arg(base);
            return add(exchange, QStringLiteral("end frame"),
                       sent + (exchange.outcome == Exchange::Outcome::Accepted
                                   ? QStringLiteral("acknowledged %1.").arg(shownBytes(exchange.received))
                                   : unawaited(exchange)),
                       {{QStringLiteral("sent"), QString::fromLatin1(exchange.sent.toHex(' '))}});
        }
        case Exchange::Kind::Command:
            break;
        }
        QString text = capitalized(commandName(exchange.sent))
            + QStringLiteral(" sent %1; ").arg(shownBytes(exchange.sent));
        QJsonObject data{{QStringLiteral("command"), commandName(exchange.sent)},
                         {QStringLiteral("sent"), QString::fromLatin1(exchange.sent.toHex(' '))}};
        // The order of these branches matters. A full chip-model reply and an image-info reply
        // with an acknowledgement are told by their contents whatever the outcome, because a
        // mismatch is just what the reader needs to see. Only then does a plain acceptance count.
        // A chip-model reply that stopped after 7 bytes reaches the later branch that gives the
        // number received, and what remains is told by unawaited().
        if (exchange.sent == CmdChipModel && exchange.received.size() >= kChipModelReplySize)
            text += chipModelSentence(exchange, data);
        else if (exchange.sent == CmdImageInfo && exchange.received.contains(ReplyAck))
            text += imageInfoSentence(exchange, data);
        else if (exchange.outcome == Exchange::Outcome::Accepted)
            text += QStringLiteral("acknowledged %1.").arg(shownBytes(exchange.received));
        else if (exchange.sent == CmdChipModel && exchange.examinations > 0)
            text += QStringLiteral("only %1 of the %2 bytes of the chip-model reply came: %3.")
                        .arg(exchange.received.size())
                        .arg(kChipModelReplySize)
                        .arg(shownBytes(exchange.received));
        else
            text += unawaited(exchange);
        // The data goes in last, after the two sentence methods have added their own keys to it by
        // reference.
        add(exchange, QStringLiteral("command"), text, data);
    }

    void tellHandshakes(const Exchange &exchange)
    {
        QString text;
        // An accepted exchange counts the handshakes up to the first answer, so 1 gives "1
        // handshake" and 4 gives "4 handshakes". Otherwise the spacing is given too, to show how
        // long the tool kept trying.
        if (exchange.outcome == Exchange::Outcome::Accepted) {
            text = QStringLiteral("%1 handshake%2 sent before the first answer; the device answered %3.")
                       .arg(exchange.count)
                       .arg(exchange.count == 1 ? QString() : QStringLiteral("s"))
                       .arg(shownBytes(exchange.received));
        } else {
            text = QStringLiteral("%1 handshakes sent, %2 ms apart; ")
                       .arg(exchange.count)
                       .arg(kHandshakePeriod.count())
                + (exchange.examinations == 0
                       ? QStringLiteral("the device never answered.")
                       : QStringLiteral("the device sent %1, with no 0x78 in it.").arg(shownBytes(exchange.received)));
        }
        add(exchange, QStringLiteral("handshakes"), text,
            {{QStringLiteral("count"), exchange.count},
             {QStringLiteral("sent"), QString::fromLatin1(CmdHandshake.toHex(' '))}});
    }

    // Sees only refused or waiting blocks, because tell() gathers the accepted ones into runs. The
    // size given is that of the bytes sent for the block, not of the image data in it.
    void tellBlock(const Exchange &exchange)
    {
        QString text = QStringLiteral("Block %1 sent (%2 bytes); ").arg(exchange.block).arg(exchange.sent.size());
        if (exchange.outcome == Exchange::Outcome::Refused)
            text += QStringLiteral("the device rejected it with 0x03.");
        else
            text += unawaited(exchange);
        add(exchange, QStringLiteral("block"), text, {{QStringLiteral("block"), exchange.block}});
    }

    // Besides building the sentence, stores the device's model in the explanation, where
    // tellCause() later reads it for a refused chip-model check. It relies on the caller having
    // checked that the reply has its full size.
    QString chipModelSentence(const Exchange &exchange, QJsonObject &data)
    {
        out.deviceChipModel = chipModelText(chipModelField(exchange.received, kChipModelReplyOffset));
        data.insert(QStringLiteral("deviceChipModel"), out.deviceChipModel);
        if (exchange.outcome == Exchange::Outcome::Accepted) {
            return QStringLiteral("the device reports model %1, the image's model.")
                .arg(quoted(out.deviceChipModel));
        }
        // The replay's outcome alone says that the models differ; without the image's model there
        // is nothing to name on the other side.
        if (!image.chipModelKnown) {
            return QStringLiteral("the device reports model %1, which is not the image's model "
                                  "(the log does not hold the image's model).")
                .arg(quoted(out.deviceChipModel));
        }
        data.insert(QStringLiteral("imageChipModel"), out.imageChipModel);
        return QStringLiteral("the device reports model %1, but the image is for %2.")
            .arg(quoted(out.deviceChipModel), quoted(out.imageChipModel));
    }

    // Compares the device's figures with those of the image and adds them to the data, also when
    // no comparison is possible.
    QString imageInfoSentence(const Exchange &exchange, QJsonObject &data)
    {
        const ImageInfoFields fields = imageInfoFields(exchange.received);
        data.insert(QStringLiteral("deviceLength"), qint64(fields.length));
        data.insert(QStringLiteral("deviceCrc32"), hex32(fields.crc));
        QString text = QStringLiteral("the device reports length %1 and CRC %2")
                           .arg(fields.length)
                           .arg(hex32(fields.crc));
        // Both values are set together, and only for a complete image, so without them neither the
        // length nor the CRC can be judged.
        if (!out.imageSize || !out.imageCrc)
            return text + QStringLiteral("; the log does not hold the whole image to compare them with.");
        QStringList differ;
        if (fields.length != *out.imageSize)
            differ << QStringLiteral("the length");
        if (fields.crc != *out.imageCrc)
            differ << QStringLiteral("the CRC");
        text += QStringLiteral(", against %1 bytes with CRC %2 sent").arg(*out.imageSize).arg(hex32(*out.imageCrc));
        if (differ.isEmpty())
            return text + QStringLiteral(": they match.");
        // The verb follows the number of differences: a wrong length alone gives "the length
        // differs", both wrong give "the length and the CRC differ".
        return text + QStringLiteral(": %1 differ%2.")
                          .arg(differ.join(QStringLiteral(" and ")))
                          .arg(differ.size() == 1 ? QStringLiteral("s") : QString());
    }

    const LogReplay &replay;
    const LoggedImage &image;
    Explanation &out;
};

// where a log cut short ends, when its last exchange was still waiting: what came after the cut,
// and so why the attempt failed, is not in the log
void tellCutEnd(const Exchange &last, Explanation &out)
{
    out.awaited = awaitedReply(last);
    // -1 stands for no wait to report: the log does not show how long the tool went on waiting
    // after the cut.
    out.waitedMs = -1;
    out.cause = QStringLiteral("The log ends at step %1 (%2), %3; the rest of the attempt is not in the log.")
                    .arg(out.failedStep)
                    .arg(out.failedStepName)
                    .arg(last.sentLogged ? QStringLiteral("while the tool waited for ") + out.awaited
                                         : QStringLiteral("before the line of ") + sentName(last));
}

// why the attempt failed, from the last exchange and the step it ended in
void tellCause(const LogReplay &replay, Explanation &out)
{
    // Only a waiting last exchange leaves the cause open. A cut log whose last exchange was
    // refused still shows what went wrong, so it goes on to the ordinary causes.
    if (out.truncated && !replay.exchanges.isEmpty()
        && replay.exchanges.last().outcome == Exchange::Outcome::Waiting)
        return tellCutEnd(replay.exchanges.last(), out);
    // explainFailureLog() looks for the opening words of this sentence to reword them for a cut
    // log, so a change here must be made there as well.
    const QString stepIntro = QStringLiteral("The attempt failed at step %1 (%2): ")
                                  .arg(out.failedStep)
                                  .arg(out.failedStepName);
    // Comes before the check for exchanges, because without a port nothing was sent and there is
    // no exchange to read.
    if (out.failedStep == StepFindPort) {
        out.awaited = QStringLiteral("the device's boot-mode serial port");
        // One period more than the limit is counted. With a limit of 9 and a period of 100 ms this
        // would be 1000 ms, told as 1 s; dividing by 1000.0 keeps fractions such as 2.5 s.
        out.waitedMs = (kPortSearchLimit + 1) * kPortSearchPeriod.count();
        out.cause = stepIntro + QStringLiteral("the device's boot-mode serial port never appeared; the tool "
                                               "looked for it every %1 ms for %2 s and sent nothing.")
                                    .arg(kPortSearchPeriod.count())
                                    .arg(out.waitedMs / 1000.0);
        return;
    }
    // Without an exchange there is nothing to base a cause on, so cause stays as it was.
    if (replay.exchanges.isEmpty())
        return;
    const Exchange &last = replay.exchanges.last();
    out.awaited = awaitedReply(last);
    // Handshakes are repeated, so their wait is the count times the period: 50 of them 20 ms apart
    // would make 1000 ms. Any other exchange is sent once and has its own period. The cast makes
    // the product 64 bits wide.
    out.waitedMs = last.kind == Exchange::Kind::Handshakes
        ? qint64(last.count) * kHandshakePeriod.count()
        : last.period.count();
    QString why;
    // The first matching case wins, from the specific to the general. The refusals must come
    // before the test for silence, and the image-info mismatch before the last case, which would
    // say that the awaited bytes were missing although the acknowledgement did come.
    if (last.kind == Exchange::Kind::Handshakes) {
        why = QStringLiteral("the device never answered the handshake; %1 handshakes went out %2 ms apart.")
                  .arg(last.count)
                  .arg(kHandshakePeriod.count());
    } else if (last.outcome == Exchange::Outcome::Refused && last.kind == Exchange::Kind::Command) {
        // Replaces the values set above: the reply did arrive, so what was missing is the right
        // model, and the tool stopped at once instead of waiting.
        out.awaited = QStringLiteral("the image's chip model");
        out.waitedMs = -1;
        why = QStringLiteral("the device reports chip model %1, %2; the tool stops at the chip-model check.")
                  .arg(quoted(out.deviceChipModel))
                  .arg(out.imageChipModel.isEmpty() ? QStringLiteral("not the image's")
                                                    : QStringLiteral("the image is for ") + quoted(out.imageChipModel));
    } else if (last.outcome == Exchange::Outcome::Refused) {
        // A refused command is handled above, so this refusal is told as one of a data block.
        why = QStringLiteral("the device rejected block %1 with 0x03; the tool sends no block twice and "
                             "waited %2 ms for an 0xA5 that did not come.")
                  .arg(last.block)
                  .arg(out.waitedMs);
    } else if (last.sent == CmdImageInfo && last.received.contains(ReplyAck)) {
        why = QStringLiteral("the length and CRC the device reported do not match the image; the tool "
                             "waited %1 ms for %2.")
                  .arg(out.waitedMs)
                  .arg(out.awaited);
    } else if (last.examinations == 0) {
        const QString what = last.kind == Exchange::Kind::DataFrame
            ? QStringLiteral("block %1").arg(last.block)
            : last.kind == Exchange::Kind::EndFrame ? QStringLiteral("the end frame") : QStringLiteral("the ") + commandName(last.sent);
        why = QStringLiteral("%1 was never answered: the tool waited %2 ms for %3 (the device went silent "
                             "or was unplugged).")
                  .arg(what)
                  .arg(out.waitedMs)
                  .arg(out.awaited);
    } else {
        // Bytes came, but not the awaited ones, so silence or unplugging is ruled out as the
        // wording.
        why = QStringLiteral("the device sent bytes that held no %1; the tool waited %2 ms for it.")
                  .arg(out.awaited)
                  .arg(out.waitedMs);
    }
    out.cause = stepIntro + why;
}

void listUnknown(const LoggedImage &image, const LogReplay &replay, Explanation &out)
{
    // With one exchange or none, nothing about the image can be told from the log, so a single
    // line replaces the separate ones below.
    if (replay.exchanges.size() <= 1) {
        out.unknown << QStringLiteral("the image (the attempt ended before any command that depends on it)");
        return;
    }
    if (!image.bootImage)
        out.unknown << QStringLiteral("whether the image is a boot-region image");
    if (!image.chipModelKnown)
        out.unknown << QStringLiteral("the image's chip model (the log holds no byte of the image)");
    // Without a data frame the size, block count and CRC are all unknown and share one line. After
    // 3 frames with no known total, this gives the block count as unknown "after 3 data frames",
    // and the check below adds the length and CRC.
    if (image.dataFramesSent == 0 && !image.blockTotal)
        out.unknown << QStringLiteral("the image's size, number of blocks and CRC (no data frame was sent)");
    else if (!image.blockTotal)
        out.unknown << QStringLiteral("the image's number of blocks (the log ends after %1 data frame%2)")
                           .arg(image.dataFramesSent)
                           .arg(image.dataFramesSent == 1 ? QString() : QStringLiteral("s"));
    // Asks for at least one data frame, because the line for no frames already covers the size and
    // CRC.
    if (image.dataFramesSent > 0 && !image.complete)
        out.unknown << QStringLiteral("the image's length and CRC (the end frame was never sent)");
}

Explanation refuse(const QString &why)
{
    Explanation explanation;
    explanation.error = why;
    return explanation;
}

} // namespace

// Returns either a refusal holding only an error or a full explanation; ok is set once both
// refusals are passed. What is known of the attempt from elsewhere helps to rebuild the image, and
// a failed step given there outranks the one that the message or the replay yields.
Explanation explainFailureLog(const QByteArray &content, const KnownAttempt &known)
{
    const FailureLogParse parse = parseFailureLog(content);
    if (!parse.ok)
        return refuse(parse.error);
    const FailureLog &log = parse.log;
    // a station's log of a unit flashed that never came back ends after the reset, at its end
    const bool notRestarted = log.message == kNotRestartedMessage;
    const std::optional<int> messageStep = notRestarted ? std::optional<int>(StepDone) : failureMessageStep(log.message);
    // Either part is enough to go on: a log without lines but with a recognized message can still
    // be explained, as when the port was never found.
    if (log.entries.isEmpty() && !messageStep)
        return refuse(QStringLiteral("the file holds no log line and does not end with a failure message"));

    Explanation out;
    out.ok = true;
    out.message = log.message;
    out.truncated = log.truncated;

    // The image comes first, because the replay needs it to judge the replies.
    LoggedImage image = imageFromLog(log, known);
    const LogReplay replay = replayFailureLog(log, image);
    out.agreesWithTool = replay.agrees;
    out.omittedBytes = replay.omittedBytes;
    out.notes = replay.notes;
    out.bootImage = image.bootImage;
    out.blockTotal = image.blockTotal;
    if (image.chipModelKnown)
        out.imageChipModel = chipModelText(chipModelField(image.bytes, kChipModelOffset));
    // Size and CRC of a partly logged image would be those of a fragment, so they stay unset
    // unless the image is complete.
    if (image.complete) {
        out.imageSize = image.bytes.size();
        out.imageCrc = frameCrc32(image.bytes.constData(), image.bytes.size());
    }

    // Has to run after the image fields are filled and before tellCause(), which quotes the
    // device's chip model stored here.
    Narrator(replay, image, out).tell();

    // the step is the record's when the history gives it, else where the log's lines leave the
    // step rules (a station's unit that did not come back: after the reset); the message only
    // has to agree with it
    out.failedStep = known.failedStep.value_or(notRestarted ? int(StepDone) : replay.finalStep);
    out.failedStepName = upgradeStepName(out.failedStep);
    const std::optional<int> namedStep = known.failedStep ? known.failedStep : messageStep;
    // Checked only while the replay agrees with the tool; otherwise agreesWithTool is already
    // false. If the message names step 8 and the replay ends in step 7, the flag is cleared and a
    // note gives both numbers.
    if (namedStep && replay.agrees && *namedStep != replay.finalStep) {
        out.agreesWithTool = false;
        out.notes << QStringLiteral("the %1 names step %2, but the replay ends in step %3")
                         .arg(known.failedStep ? QStringLiteral("record") : QStringLiteral("message"))
                         .arg(*namedStep)
                         .arg(replay.finalStep);
    }
    // Such a unit answered to the end, so its last exchange holds no cause and tellCause() is
    // passed over.
    if (notRestarted)
        out.cause = QStringLiteral("The unit was flashed and acknowledged the reset, then did not come back in its "
                                   "firmware within the station's wait.");
    else
        tellCause(replay, out);
    if (log.truncated) {
        // Put in front of the replay's notes, since the cut affects how all the others are to be
        // read.
        out.notes.prepend(QStringLiteral("the log is cut short: it ends without the failure message"));
        // Changes the opening made by tellCause(). A cause from tellCutEnd() already begins with
        // the new words, so nothing is replaced in it.
        out.cause.replace(QStringLiteral("The attempt failed at step"), QStringLiteral("The log ends at step"));
    } else if (!messageStep) {
        out.notes << QStringLiteral("the failure message %1 is not one the tool gives").arg(quoted(log.message));
    }
    if (out.omittedBytes > 0)
        out.notes << QStringLiteral("the log was full: %1 received bytes were counted instead of listed "
                                    "(the device flooded its port)")
                         .arg(out.omittedBytes);
    // Comes last and only adds to the list of unknowns; the cause and the steps do not depend on
    // it.
    listUnknown(image, replay, out);
    return out;
}
