/*
 * Flattens a port's result and the history record inside it into the attempt_end of the unit
 * events.
 */
#include "verdict_event.h"

AttemptEnd attemptEndOf(const PortResult &result, int attempt)
{
    const AttemptRecord &record = result.outcome.record;
    AttemptEnd end;
    end.attempt = attempt;
    end.position = result.position;
    end.serial = result.serial;
    end.passed = record.result == kResultSuccess;
    end.failedStep = record.failedStep;
    end.failedStepName = record.failedStepName;
    end.message = end.passed ? QString() : result.outcome.message;
    // an empty name stays empty, so a result without a saved log does not point at the bare folder
    end.logFile = result.logFile.isEmpty() ? QString() : QStringLiteral("Log/") + result.logFile;
    end.durationMs = record.durationMs;
    end.imageSha256 = record.imageSha256;
    return end;
}
