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
