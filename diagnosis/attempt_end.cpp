/*
 * Reads from a failure log where its attempt ended and puts such an end into words. loggedEnd()
 * tries the not-restarted text first, then the step the message names, and returns nothing when
 * neither fits.
 */
#include "attempt_end.h"

#include "diagnosis/explanation.h"
#include "diagnosis/logged_image.h"
#include "upgrade/failure_messages.h"
#include "upgrade/protocol.h"
#include "upgrade/step_names.h"

QString verdictName(AttemptEndPoint::Verdict verdict)
{
    switch (verdict) {
    case AttemptEndPoint::Verdict::NotRestarted:
        return QStringLiteral("did not restart");
    case AttemptEndPoint::Verdict::Passed:
        return QStringLiteral("passed");
    case AttemptEndPoint::Verdict::Failed:
        break;
    }
    return QStringLiteral("failed");
}

QString attemptEndText(const AttemptEndPoint &end)
{
    // Only a failed end can carry a block, so the other verdicts share one pattern.
    if (end.verdict != AttemptEndPoint::Verdict::Failed)
        return QStringLiteral("%1 (step %2, %3)").arg(verdictName(end.verdict)).arg(end.step).arg(upgradeStepName(end.step));
    QString text = QStringLiteral("failed at step %1 (%2)").arg(end.step).arg(upgradeStepName(end.step));
    if (end.block >= 0)
        text += QStringLiteral(", block %1").arg(end.block);
    return text;
}

std::optional<AttemptEndPoint> loggedEnd(const FailureLog &log)
{
    AttemptEndPoint end;
    end.message = log.message;
    if (log.message == kNotRestartedMessage) {
        end.verdict = AttemptEndPoint::Verdict::NotRestarted;
        end.step = StepDone;
        return end;
    }
    const std::optional<int> step = failureMessageStep(log.message);
    if (!step)
        return std::nullopt;
    end.step = *step;
    // The message names no block, so it is taken from the log's data frames. Blocks count from 0:
    // after 6 frames sent, the tool was waiting on block 5.
    if (end.step == StepWriteBlock)
        end.block = imageFromLog(log, {}).dataFramesSent - 1;
    return end;
}
