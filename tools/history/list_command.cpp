// firmware-line-history list: the latest records, oldest of them first

#include "command_line.h"
#include "reader_error.h"
#include "text_table.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTextStream>

namespace {

const QString kLimit = QStringLiteral("limit");
constexpr int kDefaultLimit = 20;

QString stepText(const AttemptRow &row)
{
    if (row.failedStep < 0)
        return QString();
    return QStringLiteral("%1 %2").arg(row.failedStep).arg(row.failedStepName).trimmed();
}

void printTable(const QVector<AttemptRow> &rows, QTextStream &out)
{
    QSet<QString> stations;
    for (const AttemptRow &row : rows)
        stations.insert(row.station);
    const bool showStation = stations.size() > 1;

    QStringList header{QStringLiteral("started (UTC)")};
    if (showStation)
        header << QStringLiteral("station");
    header << QStringLiteral("result") << QStringLiteral("step") << QStringLiteral("device")
           << QStringLiteral("serial") << QStringLiteral("image") << QStringLiteral("seconds");
    TextTable table(header);
    table.alignRight(header.size() - 1);
    for (const AttemptRow &row : rows) {
        QStringList cells{row.startedUtc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))};
        if (showStation)
            cells << row.station;
        cells << row.result << stepText(row) << row.deviceRow << row.deviceSerial
              << QFileInfo(row.imagePath).fileName() << QString::number(row.durationMs / 1000.0, 'f', 1);
        table.addRow(cells);
    }
    table.print(out);
}

int runList(const CommandLine &line, QTextStream &out)
{
    bool ok = true;
    const int limit = line.isSet(kLimit) ? line.value(kLimit).toInt(&ok) : kDefaultLimit;
    if (!ok || limit < 0)
        throwUsageError(QStringLiteral("--limit '%1' is not a count (0 lists every record)").arg(line.value(kLimit)));

    QVector<AttemptRow> rows = line.loadRows();
    if (limit > 0 && rows.size() > limit)
        rows = rows.mid(rows.size() - limit);

    if (line.json()) {
        QJsonArray array;
        for (const AttemptRow &row : rows)
            array.append(rowJson(row));
        out << QJsonDocument(array).toJson(QJsonDocument::Indented);
    } else if (rows.isEmpty()) {
        out << "no records\n";
    } else {
        printTable(rows, out);
    }
    return 0;
}

} // namespace

ReaderCommand listCommand()
{
    ReaderCommand command;
    command.name = QStringLiteral("list");
    command.synopsis = QStringLiteral("list [options]");
    command.summary = QStringLiteral("the latest records");
    command.description = QStringLiteral(
        "Lists the latest attempts that pass the filters, oldest of them first: start time, result,\n"
        "the failed step, the device and its serial number, the image, the duration. --json writes\n"
        "every field of each record.");
    command.sharedOptions = ReaderCommand::SourceOptions | ReaderCommand::FilterOptions | ReaderCommand::JsonOption;
    command.addOptions = [](QCommandLineParser &parser) {
        parser.addOption({kLimit, QStringLiteral("Lists the latest N records (default %1; 0 lists all).").arg(kDefaultLimit),
                          QStringLiteral("N")});
    };
    command.run = runList;
    return command;
}
