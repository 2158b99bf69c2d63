#pragma once

#include "run_report.h"

#include "events/unit_events.h"

class QIODevice;
class QJsonObject;

// The run as JSON lines, one event per line, written and flushed as it happens. Every line
// has "seq" (from 1, without gaps), "time" (UTC, ISO 8601 with milliseconds) and "event";
// the first is "run_begin" with the format's version. docs/flash-events.schema.json holds
// the format.
class JsonReport : public RunReport
{
public:
    static constexpr int kFormatVersion = 1;

    JsonReport(QIODevice &out, QIODevice &err);

    void runBegin(const QString &imagePath, const QString &imageSha256) override;
    void deviceSeen(const QString &position, const QString &serial) override;
    void passedBefore(const QString &position, const QString &serial) override;
    void attemptBegin(int attempt, const QString &position, const QString &serial) override;
    void step(int attempt, int number, const QString &name) override;
    void progress(int attempt, int value, int total) override;
    void attemptEnd(const AttemptEnd &end) override;
    void runEnd(const RunEnd &end) override;
    void error(const QString &text) override;

private:
    void write(const QString &event, QJsonObject fields);

    QIODevice &out;
    QIODevice &err;
    EventSequence sequence;
    ProgressPacing pacing;
};
