#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QString>

// What a front-end tells about a unit, as one set of events: firmware-line-flash --json writes
// them as lines, the station's event stream sends them to its viewers. Each builder gives an
// event's own fields; EventSequence adds "seq", "time" and "event" and makes the line.
// docs/flash-events.schema.json holds their format.

// the end of one device's attempt
struct AttemptEnd {
    int attempt = 0;          // the attempt's number in the run, from 1
    QString position;
    QString serial;
    bool passed = false;
    int failedStep = -1;      // -1 for a pass
    QString failedStepName;
    QString message;          // the failure message; empty for a pass
    QString logFile;          // the failure log's path; empty for a pass or a log not saved
    qint64 durationMs = 0;
    QString imageSha256;
};

namespace unit_events {

inline const QString kDeviceSeen = QStringLiteral("device_seen");
inline const QString kAttemptBegin = QStringLiteral("attempt_begin");
inline const QString kStep = QStringLiteral("step");
inline const QString kProgress = QStringLiteral("progress");
inline const QString kAttemptEnd = QStringLiteral("attempt_end");

QJsonObject deviceSeen(const QString &position, const QString &serial);
QJsonObject attemptBegin(int attempt, const QString &position, const QString &serial);
QJsonObject step(int attempt, int number, const QString &name);
QJsonObject progress(int attempt, int value, int total);
QJsonObject attemptEnd(const AttemptEnd &end);

// a text the reader can tell from a missing one
QJsonValue textOrNull(const QString &text);

// the end of an attempt for people, as one line (not yet escaped): "1-1.3  SN-3-1  FAIL  0.7 s
// upgrade fail 4  log: Log/26-12-17 02-56-41log.txt"
QString attemptEndLine(const AttemptEnd &end);

} // namespace unit_events

// Numbers the events of one stream from 1, without gaps, and makes each one compact JSON
// object (no line end) with its "seq", "time" (UTC, ISO 8601 with milliseconds) and "event".
class EventSequence
{
public:
    QByteArray line(const QString &event, QJsonObject fields);
    // the number of the last event made; 0 before the first
    qint64 last() const { return sequence; }

private:
    qint64 sequence = 0;
};

// Progress events of one attempt at most every kIntervalMs, so that a reader is not flooded
// by a unit's blocks.
class ProgressPacing
{
public:
    static constexpr qint64 kIntervalMs = 250;

    // true when a progress event of `attempt` is due now (and counts it as sent)
    bool due(int attempt);
    // the attempt ended: its next progress, if any, is due at once
    void ended(int attempt) { last.remove(attempt); }

private:
    QHash<int, QElapsedTimer> last;
};
