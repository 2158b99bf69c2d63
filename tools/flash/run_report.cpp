/*
 * Gives run statuses their text and tells the handler once that standard output is lost.
 */
#include "run_report.h"

QString runStatusName(RunStatus status)
{
    switch (status) {
    case RunStatus::Completed:
        break;
    case RunStatus::Error:
        return QStringLiteral("error");
    case RunStatus::Stopped:
        return QStringLiteral("stopped");
    }
    return QStringLiteral("completed");
}

bool RunReport::wroteAll(qint64 written, qint64 size)
{
    if (written == size)
        return true;
    markOutputLost();
    return false;
}

void RunReport::markOutputLost()
{
    if (!outputLost) {
        // set first: a handler that reports again must find the output lost
        outputLost = true;
        if (outputLostHandler)
            outputLostHandler();
    }
}
