#pragma once

#include "diagnosis/attempt_end.h"
#include "emulator/replay/replay_script.h"
#include "replay_run.h"

#include <QJsonObject>
#include <QString>

// A replay's result: the log's end beside today's, and where today's run first parts from
// the log.
struct ReplayReport {
    QString file;
    QString image;        // "rebuilt from the log" or the image file
    bool fast = false;
    AttemptEndPoint logged;
    AttemptEndPoint today;
    QString firstDifference; // empty when there is none
    bool same() const { return logged == today; }
};

// The first difference: the point where today's tool sent what the log does not hold (the
// replayed unit's own words), else the log's next point that today's tool never reached, else
// the two ends when only they differ. Empty when today's run kept to the log to the same end.
QString firstDifference(const emu::ReplayScript &script, const ReplayOutcome &outcome, const AttemptEndPoint &logged);

QString reportText(const ReplayReport &report);
QJsonObject reportJson(const ReplayReport &report);
