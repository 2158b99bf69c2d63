#include "json_report.h"

#include "diagnosis/shown_text.h"

#include <QDateTime>
#include <QFileDevice>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// a text the reader can tell from a missing one
QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

JsonReport::JsonReport(QIODevice &out, QIODevice &err)
    : out(out)
    , err(err)
{
}

void JsonReport::write(const QString &event, QJsonObject fields)
{
    if (isOutputLost())
        return;
    fields.insert(QStringLiteral("seq"), double(++sequence));
    fields.insert(QStringLiteral("time"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    fields.insert(QStringLiteral("event"), event);
    const QByteArray line = QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
    if (!wroteAll(out.write(line), line.size()))
        return;
    // a reader waiting on a pipe sees each event as it happens
    auto *file = qobject_cast<QFileDevice *>(&out);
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
    write(QStringLiteral("device_seen"),
          {{QStringLiteral("position"), textOrNull(position)}, {QStringLiteral("serial"), textOrNull(serial)}});
}

void JsonReport::passedBefore(const QString &position, const QString &serial)
{
    write(QStringLiteral("passed_before"),
          {{QStringLiteral("position"), textOrNull(position)}, {QStringLiteral("serial"), textOrNull(serial)}});
}

void JsonReport::attemptBegin(int attempt, const QString &position, const QString &serial)
{
    write(QStringLiteral("attempt_begin"), {{QStringLiteral("attempt"), attempt},
                                            {QStringLiteral("position"), textOrNull(position)},
                                            {QStringLiteral("serial"), textOrNull(serial)}});
}

void JsonReport::step(int attempt, int number, const QString &name)
{
    write(QStringLiteral("step"),
          {{QStringLiteral("attempt"), attempt}, {QStringLiteral("step"), number}, {QStringLiteral("name"), name}});
}

void JsonReport::progress(int attempt, int value, int total)
{
    QElapsedTimer &last = lastProgress[attempt];
    if (last.isValid() && last.elapsed() < kProgressIntervalMs)
        return;
    last.start();
    write(QStringLiteral("progress"),
          {{QStringLiteral("attempt"), attempt}, {QStringLiteral("value"), value}, {QStringLiteral("total"), total}});
}

void JsonReport::attemptEnd(const AttemptEnd &end)
{
    lastProgress.remove(end.attempt);
    write(QStringLiteral("attempt_end"),
          {{QStringLiteral("attempt"), end.attempt},
           {QStringLiteral("position"), textOrNull(end.position)},
           {QStringLiteral("serial"), textOrNull(end.serial)},
           {QStringLiteral("result"), end.passed ? QStringLiteral("PASS") : QStringLiteral("FAIL")},
           {QStringLiteral("failed_step"), end.passed ? QJsonValue(QJsonValue::Null) : QJsonValue(end.failedStep)},
           {QStringLiteral("failed_step_name"), textOrNull(end.failedStepName)},
           {QStringLiteral("message"), textOrNull(end.message)},
           {QStringLiteral("log_file"), textOrNull(end.logFile)},
           {QStringLiteral("duration_ms"), double(end.durationMs)},
           {QStringLiteral("image_sha256"), end.imageSha256}});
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
