/*
 * Writes the events of a run to standard output, each as one line of JSON. The event methods build
 * the fields and hand them to write, which has the sequence member turn them into a line, sends it
 * and flushes it. Two take another way: progress first asks pacing whether the event is due, and
 * error goes to standard error as plain text. Once the output is lost, write returns before it
 * touches the sequence.
 */
#include "json_report.h"

#include "text/shown_text.h"

#include <QFileDevice>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>

using unit_events::textOrNull;

JsonReport::JsonReport(QIODevice &out, QIODevice &err)
    : out(out)
    , err(err)
{
}

void JsonReport::write(const QString &event, QJsonObject fields)
{
    if (isOutputLost())
        return;
    const QByteArray line = sequence.line(event, std::move(fields)) + '\n';
    // a short write counts as a loss too: after half a line the reader could not parse what
    // follows
    if (!wroteAll(out.write(line), line.size()))
        return;
    // a reader waiting on a pipe sees each event as it happens
    auto *file = qobject_cast<QFileDevice *>(&out);
    // a device that is no file is not flushed, and that is no loss
    if (file && !file->flush())
        markOutputLost();
}

void JsonReport::runBegin(const QString &imagePath, const QString &imageSha256)
{
    write(QStringLiteral("run_begin"), {{QStringLiteral("version"), kFormatVersion},
                                        {QStringLiteral("image"), imagePath},
                                        {QStringLiteral("image_sha256"), textOrNull(imageSha256)}});
}

void JsonReport::deviceSeen(const QString &position, const QString &serial)
{
    write(unit_events::kDeviceSeen, unit_events::deviceSeen(position, serial));
}

void JsonReport::passedBefore(const QString &position, const QString &serial)
{
    write(QStringLiteral("passed_before"),
          {{QStringLiteral("position"), textOrNull(position)}, {QStringLiteral("serial"), textOrNull(serial)}});
}

void JsonReport::attemptBegin(int attempt, const QString &position, const QString &serial)
{
    write(unit_events::kAttemptBegin, unit_events::attemptBegin(attempt, position, serial));
}

void JsonReport::step(int attempt, int number, const QString &name)
{
    write(unit_events::kStep, unit_events::step(attempt, number, name));
}

void JsonReport::progress(int attempt, int value, int total)
{
    // a value that is not due is dropped, not kept for later, so a reader cannot count on seeing
    // each one
    if (pacing.due(attempt))
        write(unit_events::kProgress, unit_events::progress(attempt, value, total));
}

void JsonReport::attemptEnd(const AttemptEnd &end)
{
    // pacing hears of the end before the line is written, and also when write then drops it
    pacing.ended(end.attempt);
    write(unit_events::kAttemptEnd, unit_events::attemptEnd(end));
}

void JsonReport::runEnd(const RunEnd &end)
{
    write(QStringLiteral("run_end"), {{QStringLiteral("status"), runStatusName(end.status)},
                                      {QStringLiteral("reason"), textOrNull(end.reason)},
                                      {QStringLiteral("devices"), end.devices},
                                      {QStringLiteral("passed"), end.passed},
                                      {QStringLiteral("failed"), end.failed},
                                      {QStringLiteral("passed_before"), end.passedBefore},
                                      {QStringLiteral("exit_code"), end.exitCode}});
}

void JsonReport::error(const QString &text)
{
    // for people, as the lines without --json; the events carry outside text escaped as JSON
    err.write(QStringLiteral("firmware-line-flash: %1\n").arg(shownText(text)).toUtf8());
}
