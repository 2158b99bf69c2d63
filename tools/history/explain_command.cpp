// firmware-line-history explain: a failure log told in plain English, step by step

#include "command_line.h"
#include "diagnosis/explanation.h"
#include "diagnosis/explanation_output.h"
#include "diagnosis/failure_log.h"
#include "input_file.h"
#include "log_explanation.h"
#include "reader_error.h"
#include "row_query.h"
#include "text_table.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <optional>

namespace {

// the record's lines are shown whole, only their control characters replaced
constexpr int kAttemptTextWidth = 1 << 20;

QByteArray readLog(const QString &path)
{
    QByteArray content;
    QString reason;
    if (!readRegularFile(path, kFailureLogSizeLimit, &content, &reason)) {
        if (QFileInfo(path).isFile() && QFileInfo(path).size() > kFailureLogSizeLimit)
            throwSourceError(QStringLiteral("%1: not a failure log (%2; a failure log is far smaller)").arg(path, reason));
        throwSourceError(QStringLiteral("%1: cannot read the file (%2)").arg(path, reason));
    }
    return content;
}

// The record of the attempt that wrote the log, found by the log's file name; the newest one
// when several stations wrote a log of that name. A station history that is not there is no
// error unless it was named.
std::optional<AttemptRow> attemptOfLog(const CommandLine &line, const QString &logPath)
{
    if (line.source().defaultFile && line.source().databaseFile.isEmpty())
        return std::nullopt;
    const std::unique_ptr<HistoryDatabase> history = line.openHistory();
    const QString name = QFileInfo(logPath).fileName();
    SqlCondition byName;
    byName.add(QStringLiteral("log_file = ? OR ") + history->fileNameEquals(QStringLiteral("log_file")),
               {name, name, name});
    std::optional<AttemptRow> found;
    forEachRow(*history, byName, RowOrder::NewestFirst, 1, [&found](const AttemptRow &row) { found = row; });
    return found;
}

// the record's device and image; its texts with their control characters replaced
QString attemptText(const AttemptRow &row)
{
    const auto shown = [](const QString &text) { return terminalCell(text, kAttemptTextWidth); };
    QString text = QStringLiteral("Attempt: %1 on %2, device %3")
                       .arg(isoUtc(row.startedUtc), shown(row.station),
                            row.deviceRow.isEmpty() ? QStringLiteral("-") : shown(row.deviceRow));
    if (!row.deviceSerial.isEmpty())
        text += QStringLiteral(", serial number %1").arg(shown(row.deviceSerial));
    if (row.imageSha256Of == kImageHashOfFile) {
        // the file's hash, as release lists and list --image name the image; the bytes sent
        // differ from the file only when all erase filled it
        text += QStringLiteral("\nImage file: %1 (SHA-256 %2; %3 bytes as sent, SHA-256 %4)\n")
                    .arg(shown(row.imagePath), shown(row.imageSha256))
                    .arg(row.imageSize)
                    .arg(shown(row.sentSha256));
    } else {
        // an older record knows only the hash of the bytes sent
        text += QStringLiteral("\nImage file: %1 (%2 bytes as sent, SHA-256 %3 of the bytes sent)\n")
                    .arg(shown(row.imagePath))
                    .arg(row.imageSize)
                    .arg(shown(row.imageSha256));
    }
    return text;
}

int runExplain(const CommandLine &line, QTextStream &out)
{
    const QStringList arguments = line.positionalArguments();
    if (arguments.isEmpty())
        throwUsageError(QStringLiteral("explain needs the failure log to explain (see %1 explain --help)").arg(kReaderName));
    const QString path = arguments.first();
    const QByteArray content = readLog(path);
    const std::optional<AttemptRow> row = attemptOfLog(line, path);
    const Explanation explanation = row ? explainLogOf(*row, content) : explainFailureLog(content);
    if (!explanation.ok)
        throwSourceError(QStringLiteral("%1: not a failure log: %2").arg(path, explanation.error));

    if (line.json()) {
        QJsonObject json = explanationJson(explanation);
        json.insert(QStringLiteral("file"), path);
        if (row)
            json.insert(QStringLiteral("attempt"), rowJson(*row));
        out << QJsonDocument(json).toJson(QJsonDocument::Indented);
        return 0;
    }
    out << QStringLiteral("Failure log: %1\n").arg(path);
    if (row)
        out << attemptText(*row);
    out << explanationText(explanation);
    return 0;
}

} // namespace

ReaderCommand explainCommand()
{
    ReaderCommand command;
    command.name = QStringLiteral("explain");
    command.synopsis = QStringLiteral("explain LOGFILE [options]");
    command.summary = QStringLiteral("a failure log told step by step: what happened and why it failed");
    command.description = QStringLiteral(
        "Reads a failure log (the OUT:/IN: lines and the failure message) and tells what happened,\n"
        "step by step: the handshakes, each command and its reply, the data blocks, the end frame,\n"
        "stop and the image check, and why the attempt failed. The log is replayed through the\n"
        "tool's own step rules. Where the history holds the attempt (matched by the log's file\n"
        "name), its device serial number and image are added, and its image facts fill in what\n"
        "the log cannot tell.");
    command.sharedOptions = ReaderCommand::SourceOptions | ReaderCommand::JsonOption;
    command.maxArguments = 1;
    command.addOptions = [](QCommandLineParser &parser) {
        parser.addPositionalArgument(QStringLiteral("LOGFILE"), QStringLiteral("The failure log, e.g. \"Log/25-03-03 14-05-09log.txt\"."));
    };
    command.run = runExplain;
    return command;
}
