/*
 * Builds the JSON fields of unit events, and a readable text line for an attempt's end. The
 * builder functions keep no state; their objects are meant for EventSequence::line, which holds
 * the running number and adds the common fields. ProgressPacing is separate and keeps one timer
 * per attempt, so attempts don't hold back each other's progress.
 */
#include "unit_events.h"

#include <QDateTime>
#include <QJsonDocument>

namespace unit_events {

QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonObject deviceSeen(const QString &position, const QString &serial)
{
    return {{QStringLiteral("position"), textOrNull(position)}, {QStringLiteral("serial"), textOrNull(serial)}};
}

QJsonObject attemptBegin(int attempt, const QString &position, const QString &serial)
{
    return {{QStringLiteral("attempt"), attempt},
            {QStringLiteral("position"), textOrNull(position)},
            {QStringLiteral("serial"), textOrNull(serial)}};
}

QJsonObject step(int attempt, int number, const QString &name)
{
    return {{QStringLiteral("attempt"), attempt}, {QStringLiteral("step"), number}, {QStringLiteral("name"), name}};
}

QJsonObject progress(int attempt, int value, int total)
{
    return {{QStringLiteral("attempt"), attempt}, {QStringLiteral("value"), value}, {QStringLiteral("total"), total}};
}

QJsonObject attemptEnd(const AttemptEnd &end)
{
    // A pass or a negative step gives null for failed_step, so -1 never reaches a reader. Unlike
    // the other texts, an empty image_sha256 stays an empty string.
    return {{QStringLiteral("attempt"), end.attempt},
            {QStringLiteral("position"), textOrNull(end.position)},
            {QStringLiteral("serial"), textOrNull(end.serial)},
            {QStringLiteral("result"), end.passed ? QStringLiteral("PASS") : QStringLiteral("FAIL")},
            {QStringLiteral("failed_step"),
             end.passed || end.failedStep < 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(end.failedStep)},
            {QStringLiteral("failed_step_name"), textOrNull(end.failedStepName)},
            {QStringLiteral("message"), textOrNull(end.message)},
            {QStringLiteral("log_file"), textOrNull(end.logFile)},
            {QStringLiteral("duration_ms"), double(end.durationMs)},
            {QStringLiteral("image_sha256"), end.imageSha256}};
}

QString attemptEndLine(const AttemptEnd &end)
{
    const auto orDash = [](const QString &text) { return text.isEmpty() ? QStringLiteral("-") : text; };
    // The three-text arg() fills %1 to %3, which leaves %4 for the seconds: 700 ms becomes "0.7".
    QString line = QStringLiteral("%1  %2  %3  %4 s")
                       .arg(orDash(end.position), orDash(end.serial),
                            end.passed ? QStringLiteral("PASS") : QStringLiteral("FAIL"))
                       .arg(double(end.durationMs) / 1000.0, 0, 'f', 1);
    if (!end.passed)
        line += QStringLiteral("  %1  log: %2").arg(end.message, end.logFile.isEmpty() ? QStringLiteral("not saved")
                                                                                        : end.logFile);
    return line;
}

} // namespace unit_events

QByteArray EventSequence::line(const QString &event, QJsonObject fields)
{
    // Incremented first, so the first event gets 1. insert() replaces a field of the same name, so
    // builders must not use these three keys.
    fields.insert(QStringLiteral("seq"), double(++sequence));
    fields.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    fields.insert(QStringLiteral("event"), event);
    return QJsonDocument(fields).toJson(QJsonDocument::Compact);
}

bool ProgressPacing::due(int attempt)
{
    // A new attempt gets an invalid timer here, which makes its first progress due at once.
    QElapsedTimer &timer = last[attempt];
    if (timer.isValid() && timer.elapsed() < kIntervalMs)
        return false;
    // Restarted only when due: calls at 0, 100, 200 and 260 ms pass at 0 and 260. Restarting on
    // refused calls too would silence a fast stream.
    timer.start();
    return true;
}
