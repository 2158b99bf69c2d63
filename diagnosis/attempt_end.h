#pragma once

#include "diagnosis/failure_log.h"

#include <QString>
#include <optional>

// How an attempt ended, as a failure log closes it and as a replay of that log ends: the
// verdict, the step, and for a data block which block. Two ends are the same when all three are.
struct AttemptEndPoint {
    enum class Verdict {
        Failed,        // "upgrade fail N", " ShakeHand out tSTEP_Idelime", "serial not found "
        NotRestarted,  // flashed, and the unit did not come back in its firmware (the station's log)
        Passed,        // flashed and back in its firmware: a replay only, no log ends so
    };
    Verdict verdict = Verdict::Failed;
    int step = 0;
    int block = -1;    // the data block the tool waited for, when it failed at step 8
    QString message;   // the failure message; for the other verdicts their text

    bool operator==(const AttemptEndPoint &other) const
    {
        return verdict == other.verdict && step == other.step && block == other.block;
    }
    bool operator!=(const AttemptEndPoint &other) const { return !(*this == other); }
};

// the text a station closes the log of a unit that did not come back with
inline const QString kNotRestartedMessage = QStringLiteral("flashed, did not restart");

// "failed", "did not restart", "passed"
QString verdictName(AttemptEndPoint::Verdict verdict);
// "failed at step 8 (data block), block 5" or "did not restart (step 13, done)"
QString attemptEndText(const AttemptEndPoint &end);
// the end a log with this message and these lines records; none when the message names no
// step the tool fails at (a log cut short, an attempt interrupted by a signal)
std::optional<AttemptEndPoint> loggedEnd(const FailureLog &log);
