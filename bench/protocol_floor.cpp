#include "protocol_floor.h"

#include "upgrade/timing.h"

int acceptedReplies(const AttemptShape &shape)
{
    // handshake, chip model, set params, switch clock, start boot, end frame, stop, reset
    constexpr int kFixedReplies = 8;
    int replies = kFixedReplies + shape.blockTotal;
    if (shape.bootImage)
        replies += 2; // boot version and key state
    if (shape.bootImage && shape.imageInfo)
        replies += 1;
    return replies;
}

AttemptFloor attemptFloor(const AttemptShape &shape)
{
    // each accepted reply is examined one delay after it came and answered at once by the
    // next command; the reset's acceptance restarts the timer with the step period, and the
    // tick after it is the verdict
    return {kPortSearchPeriod + kHandshakePeriod, (acceptedReplies(shape) - 1) * kReplyExamineDelay,
            kReplyExamineDelay + kStepTimeout};
}

std::chrono::milliseconds repeatCycleFloor(const AttemptShape &shape)
{
    return kRescanDelay + kRescanDelay + attemptFloor(shape).total();
}
