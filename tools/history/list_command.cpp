// firmware-line-history list: the latest records, oldest of them first

#include "command_line.h"
#include "reader_error.h"
#include "row_query.h"
#include "text_table.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSqlQuery>
#include <QTextStream>

#include <algorithm>

namespace {

const QString kLimit = QStringLiteral("limit");
constexpr int kDefaultLimit = 20;

// A negative step means that none failed and leaves the cell empty. Trimming drops the space left
// by a missing name: step 3 without one reads "3".
QString stepText(const AttemptRow &row)
{
    if (row.failedStep < 0)
        return QString();
    return QStringLiteral("%1 %2").arg(row.failedStep).arg(row.failedStepName).trimmed();
}

// the columns shown only when they tell something: the station when records come from more
// than one, the position and the release label when any record has one
struct Optional
{
    bool station = false;
    bool position = false;
    bool release = false;
};

// tableCells() must add its cells in this same order and under the same flags, or values end up
// below the wrong heading. The seconds stay last, because the callers right-align the last column.
QStringList tableHeader(const Optional &shown)
{
    QStringList header{QStringLiteral("started (UTC)")};
    if (shown.station)
        header << QStringLiteral("station");
    if (shown.position)
        header << QStringLiteral("position");
    header << QStringLiteral("result") << QStringLiteral("step") << QStringLiteral("device")
           << QStringLiteral("serial") << QStringLiteral("image");
    if (shown.release)
        header << QStringLiteral("release");
    header << QStringLiteral("seconds");
    return header;
}

QStringList tableCells(const AttemptRow &row, const Optional &shown)
{
    QStringList cells{row.startedUtc.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))};
    if (shown.station)
        cells << row.station;
    if (shown.position)
        cells << row.position;
    cells << row.result << stepText(row) << row.deviceRow << row.deviceSerial << QFileInfo(row.imagePath).fileName();
    if (shown.release)
        cells << row.releaseLabel;
    // 12345 ms is shown as 12.3; a duration that is not known gives a question mark, so that it
    // cannot be read as zero seconds.
    cells << (isKnownDuration(row.durationMs) ? QString::number(row.durationMs / 1000.0, 'f', 1) : QStringLiteral("?"));
    return cells;
}

// The rows are walked twice: the optional columns must be settled for all of them before the
// header and the first row can be built.
void printTable(const QVector<AttemptRow> &rows, QTextStream &out)
{
    QSet<QString> stations;
    Optional shown;
    for (const AttemptRow &row : rows) {
        stations.insert(row.station);
        shown.position = shown.position || !row.position.isEmpty();
        shown.release = shown.release || !row.releaseLabel.isEmpty();
    }
    shown.station = stations.size() > 1;
    TextTable table(tableHeader(shown));
    table.alignRight(table.columnCount() - 1);
    for (const AttemptRow &row : rows)
        table.addRow(tableCells(row, shown));
    table.print(out);
}

// every record: too many to hold, so read twice, once to size the columns and once to print
void printWholeTable(HistoryDatabase &history, const SqlCondition &where, QTextStream &out)
{
    // One query finds what printTable() learns from rows in memory. CASE without ELSE gives NULL
    // for an empty text and count() skips NULL, so only filled values are counted. Where the
    // history lacks the column, column() puts '' there, '' <> '' is never true, and the count of 0
    // keeps the column hidden.
    QSqlQuery count = history.run(
        QStringLiteral("SELECT count(*), count(DISTINCT station), count(CASE WHEN %1 <> '' THEN 1 END),"
                       " count(CASE WHEN %2 <> '' THEN 1 END) FROM attempts WHERE %3")
            .arg(history.column(QStringLiteral("port_position")), history.column(QStringLiteral("release_label")),
                 where.sql()),
        where.values);
    if (!count.next() || count.value(0).toLongLong() == 0) {
        out << "no records\n";
        return;
    }
    Optional shown;
    shown.station = count.value(1).toInt() > 1;
    shown.position = count.value(2).toLongLong() > 0;
    shown.release = count.value(3).toLongLong() > 0;
    TextTable table(tableHeader(shown));
    table.alignRight(table.columnCount() - 1);
    // Both passes build their cells with the same function and flags, so the widths measured here
    // fit what the second one prints. The 0 sets no limit.
    forEachRow(history, where, RowOrder::OldestFirst, 0,
               [&](const AttemptRow &row) { table.measure(tableCells(row, shown)); });
    table.printHeader(out);
    forEachRow(history, where, RowOrder::OldestFirst, 0,
               [&](const AttemptRow &row) { table.printRow(tableCells(row, shown), out); });
}

// the array as QJsonDocument indents it, written one record at a time
class JsonArrayWriter
{
public:
    // The opening bracket is written at once, so every writer needs its finish(), also when
    // nothing was added.
    explicit JsonArrayWriter(QTextStream &out) : out(out) { out << "[\n"; }
    void add(const QJsonObject &object)
    {
        // The comma goes before each object but the first, as the writer cannot know which one is
        // the last.
        if (count++ > 0)
            out << ",\n";
        // toJson() ends in a line break, which is trimmed so that split() yields no empty last
        // line. Every line moves in by four spaces, the depth of an element in the array.
        const QList<QByteArray> lines = QJsonDocument(object).toJson(QJsonDocument::Indented).trimmed().split('\n');
        for (int i = 0; i < lines.size(); ++i)
            out << (i ? "\n    " : "    ") << QString::fromUtf8(lines.at(i));
    }
    // After an object the last line is still open and needs a break before the bracket; an empty
    // array already has one from the constructor and comes out as [ and ] on two lines.
    void finish() { out << (count ? "\n]\n" : "]\n"); }

private:
    QTextStream &out;
    int count = 0;
};

int runList(const CommandLine &line, QTextStream &out)
{
    bool ok = true;
    // toInt() clears ok for a text such as abc, which would otherwise pass as 0 and list
    // everything. The default never touches ok.
    const int limit = line.isSet(kLimit) ? line.value(kLimit).toInt(&ok) : kDefaultLimit;
    if (!ok || limit < 0)
        throwUsageError(QStringLiteral("--limit '%1' is not a count (0 lists every record)").arg(line.value(kLimit)));

    const std::unique_ptr<HistoryDatabase> history = line.openHistory();
    const SqlCondition where = line.filter().condition(*history);
    if (limit == 0) {
        // every record: written as it is read
        if (!line.json()) {
            printWholeTable(*history, where, out);
            return 0;
        }
        JsonArrayWriter array(out);
        // JSON has no column widths to settle, so a single pass is enough here.
        forEachRow(*history, where, RowOrder::OldestFirst, 0, [&](const AttemptRow &row) { array.add(rowJson(row)); });
        array.finish();
        return 0;
    }

    // the latest ones, asked for newest first and shown oldest first
    QVector<AttemptRow> rows;
    // The limit cuts off the end of the order, so only newest first keeps the latest: of records 1
    // to 5 with a limit of 2 it reads 5 and 4, and the reversal shows 4 and 5.
    forEachRow(*history, where, RowOrder::NewestFirst, limit, [&rows](const AttemptRow &row) { rows << row; });
    std::reverse(rows.begin(), rows.end());

    // Without records --json still writes an empty array, so that a program reading it gets valid
    // JSON; the words "no records" are for the table only.
    if (line.json()) {
        JsonArrayWriter array(out);
        for (const AttemptRow &row : rows)
            array.add(rowJson(row));
        array.finish();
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
        "the failed step, the device and its serial number, the image, the duration; the station,\n"
        "the USB port position and the release label when they tell something. --json writes\n"
        "every field of each record.");
    command.sharedOptions = ReaderCommand::SourceOptions | ReaderCommand::FilterOptions | ReaderCommand::JsonOption;
    command.addOptions = [](QCommandLineParser &parser) {
        parser.addOption({kLimit, QStringLiteral("Lists the latest N records (default %1; 0 lists all).").arg(kDefaultLimit),
                          QStringLiteral("N")});
    };
    command.run = runList;
    return command;
}
