#pragma once

#include "upgrade/upgrade_attempt.h"

#include <QMetaType>
#include <QString>

// How a port's attempt ended, as the station shows and records it.
enum class PortVerdict {
    Passed,       // flashed and back in its firmware on the same port
    NotRestarted, // flashed, but it did not come back within the wait
    Failed,       // the attempt failed
    RestartUnseen, // flashed, and the station stopped before the unit was seen back
    Refused,      // not flashed: the unit check refused it
};

// "passed", "flashed, did not restart", "failed" or "flashed, not yet seen to restart"
QString portVerdictText(PortVerdict verdict);

struct PortResult {
    PortVerdict verdict = PortVerdict::Failed;
    QString position;
    QString serial;     // of the unit, in its firmware or as its boot port; empty when none
    AttemptOutcome outcome;
    QString logFile;    // the failure log's file name; empty when none or not saved
    QString logError;   // why the failure log was not saved; empty when it was or none was due
    QString recordError; // why its record is not in the history (it waits in memory); empty when it is
    qint64 elapsedMs = 0; // from the start to the verdict, the come-back wait included
};

Q_DECLARE_METATYPE(PortResult)
