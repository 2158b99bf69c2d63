/*
 * Decides what the received bytes mean for the current step and returns the decision as a
 * ReplyAction; sending, timing and emptying the buffer are left to the caller. examineReply picks
 * the rule by step: wait() stays in the step, accept() names what to send and the step that
 * follows. Boot images pass through version and key state before the chip model, ordinary ones go
 * there directly, and both then share the path through data blocks and end frame to the reset. The
 * caller must store the returned step and count blockIndex up after each data frame, since the
 * next reply is judged by them.
 */
#include "step_rules.h"

#include "frames.h"
#include "protocol.h"
#include "timing.h"
#include "reply_fields.h"

#include "files/image_layout.h"

#include <QCoreApplication>

namespace {

QString label(const char *text)
{
    return QCoreApplication::translate("Boot", text);
}

// Sets the step alone, so the next bytes are judged by the same rule.
ReplyAction wait(const ReplyContext &context)
{
    ReplyAction action;
    action.step = context.step;
    return action;
}

// sends, moves to `step`, restarts the timer and relabels as given, and empties the buffer
ReplyAction accept(const QByteArray &send, int step,
                   std::optional<std::chrono::milliseconds> period,
                   std::optional<QString> text = std::nullopt)
{
    ReplyAction action;
    action.send = send;
    action.step = step;
    action.timerPeriod = period;
    action.label = std::move(text);
    action.consumesBuffer = true;
    return action;
}

// Data frames and the end frame both take their base from here, which keeps the image header and
// the rest of the image in one address range.
std::uint32_t baseAddress(const ReplyContext &context)
{
    return context.bootImage ? kBootBaseAddress : kOrdinaryBaseAddress;
}

// Serves the first block and the later ones alike. blockIndex is not changed here: sendsDataFrame
// tells the caller to count it up, and without that the next acknowledgement would send the same
// block again.
ReplyAction sendBlock(const ReplyContext &context)
{
    ReplyAction action = accept(buildDataFrame(kFrameRegionCode, std::uint32_t(context.blockIndex),
                                               baseAddress(context), context.image),
                                StepWriteBlock, kStepTimeout);
    action.sendsDataFrame = true;
    return action;
}

ReplyAction examineBlockReply(const QByteArray &buffer, const ReplyContext &context)
{
    // Looked for before the error byte, so a buffer that holds both moves on.
    if (buffer.contains(ReplyBlockAck)) {
        // blockIndex already counts the block being acknowledged. With a blockTotal of 3, the
        // replies at index 1 and 2 send blocks 1 and 2, and the reply at index 3 brings the end
        // frame.
        if (context.blockIndex < context.blockTotal)
            return sendBlock(context);
        // the end frame runs on the period of the last data frame
        return accept(buildEndFrame(baseAddress(context), context.image), StepEndFrame,
                      std::nullopt);
    }
    // An error byte changes the label only: the step stays, its timer runs on, and an
    // acknowledgement that follows is still accepted.
    ReplyAction action = wait(context);
    if (buffer.contains(ReplyError))
        action.label = context.bootImage ? label("芯片可能不存在boot")
                                         : label("烧录错误,请联系技术人员");
    return action;
}

ReplyAction examineChipModel(const QByteArray &buffer, const ReplyContext &context)
{
    // The model sits at fixed positions, so a reply that comes in pieces, say 5 bytes and then 8,
    // is judged only once all 13 are there.
    if (buffer.size() < kChipModelReplySize)
        return wait(context);
    if (chipModelMatches(buffer, context.image))
        return accept(CmdSetParams, StepSetParams, kStepTimeout, label("设置参数"));
    // left in this step, with a period so short that the next tick gives the verdict
    return accept({}, StepChipModel, kMismatchVerdictDelay,
                  chipModelMismatchText(buffer, context.image));
}

ReplyAction examineStopReply(const ReplyContext &context)
{
    // The callback is asked last, and only for boot images, because the reply handler's version
    // also notes its answer in the attempt's record.
    if (context.bootImage && context.imageInfoWanted && context.imageInfoWanted())
        return accept(CmdImageInfo, StepInfo, kStepTimeout, label("获取INF"));
    return accept(CmdReset, StepReset, kStepTimeout, QStringLiteral("RESET"));
}

ReplyAction examineImageInfo(const QByteArray &buffer, const ReplyContext &context)
{
    // A reply still arriving and one with other values look alike here, so both wait; if no match
    // comes, the step's time-out ends the attempt. The fields are read from the start of the
    // buffer, which is why the step before had to empty it.
    if (!imageInfoMatches(imageInfoFields(buffer), context.image))
        return wait(context);
    return accept(CmdReset, StepReset, kStepTimeout);
}

} // namespace

ReplyAction examineReply(const QByteArray &buffer, const ReplyContext &context)
{
    // The chip model goes by the reply's size instead, and the data block and end frame steps wait
    // for ReplyBlockAck, so those three ignore this.
    const bool ack = buffer.contains(ReplyAck);
    switch (context.step) {
    case StepHandshake:
        if (!ack)
            return wait(context);
        if (context.bootImage)
            return accept(CmdBootVersion, StepBootVersion, kStepTimeout, label("获取boot 版本号"));
        return accept(CmdChipModel, StepChipModel, kStepTimeout, label("获取芯片型号"));
    case StepBootVersion:
        return ack ? accept(CmdKeyState, StepKeyState, kStepTimeout, label("获取key状态"))
                   : wait(context);
    case StepKeyState:
        return ack ? accept(CmdChipModel, StepChipModel, kStepTimeout, label("获取ChipID"))
                   : wait(context);
    case StepChipModel:
        return examineChipModel(buffer, context);
    case StepSetParams:
        return ack ? accept(CmdSwitchClock, StepSwitchClock, kStepTimeout, label("切换时钟"))
                   : wait(context);
    case StepSwitchClock:
        return ack ? accept(CmdStartBoot, StepStartBoot, kStartBootTimeout, label("开始boot"))
                   : wait(context);
    case StepStartBoot:
        // The first data frame leaves from here; the following ones are sent from StepWriteBlock,
        // each on the acknowledgement of the one before.
        return ack ? sendBlock(context) : wait(context);
    case StepWriteBlock:
        return examineBlockReply(buffer, context);
    case StepEndFrame:
        return buffer.contains(ReplyBlockAck)
            ? accept(CmdStopBoot, StepStopBoot, kStepTimeout, label("停止boot"))
            : wait(context);
    case StepStopBoot:
        return ack ? examineStopReply(context) : wait(context);
    case StepInfo:
        return ack ? examineImageInfo(buffer, context) : wait(context);
    case StepReset: {
        if (!ack)
            return wait(context);
        ReplyAction action = accept({}, StepDone, std::nullopt);
        action.verdictDue = true;
        return action;
    }
    // The buffer is emptied all the same, so that stray bytes are not taken for a reply by a later
    // step.
    default:
        // searching the port, done, or a value outside the sequence: nothing is awaited
        return accept({}, context.step, std::nullopt);
    }
}
