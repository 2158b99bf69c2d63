// firmware-line-history export --csv FILE: the records for a spreadsheet

#include "command_line.h"
#include "counted_text.h"
#include "csv_export.h"
#include "output_target.h"
#include "reader_error.h"
#include "row_query.h"

#include <QTextStream>

namespace {

const QString kCsv = QStringLiteral("csv");

// Nothing is opened until --csv holds a name: a given but empty value is refused like a missing
// one.
int runExport(const CommandLine &line, QTextStream &out)
{
    if (!line.isSet(kCsv) || line.value(kCsv).isEmpty())
        throwUsageError(QStringLiteral("export needs --csv FILE (- writes to standard output)"));
    const QString fileName = line.value(kCsv);
    // A history that cannot be opened throws here, before the target below is touched.
    const std::unique_ptr<HistoryDatabase> history = line.openHistory();
    const SqlCondition where = line.filter().condition(*history);

    // OutputTarget writes unbuffered to a duplicate of the descriptor, so text still held in out
    // would otherwise come after the CSV.
    out.flush();  // standard output may be the target
    OutputTarget target(fileName);
    CsvWriter csv(target);
    forEachStoredRow(*history, where, RowOrder::OldestFirst, csv);
    // The writer finishes before the target commits, since for a regular file commit() is what
    // puts the new content under its name. An exception from a step before it skips the commit,
    // and an existing regular file keeps its content.
    csv.finish();
    target.commit();
    // With - the records themselves went to standard output, where this line would trail them as
    // one more row.
    if (fileName != QLatin1String("-"))
        out << countOf(csv.count(), QStringLiteral("record"), QStringLiteral("records")) << " written to " << fileName
            << '\n';
    return 0;
}

} // namespace

ReaderCommand exportCommand()
{
    ReaderCommand command;
    command.name = QStringLiteral("export");
    command.synopsis = QStringLiteral("export --csv FILE [options]");
    command.summary = QStringLiteral("the records as a CSV file for a spreadsheet");
    command.description = QStringLiteral(
        "Writes every attempt that passes the filters, oldest first, as CSV (RFC 4180, UTF-8, a\n"
        "header row of the column names) that a spreadsheet opens as it is. A regular file is\n"
        "written whole or not at all; a FIFO or a character device is written to as it is.");
    command.sharedOptions = ReaderCommand::SourceOptions | ReaderCommand::FilterOptions;
    command.addOptions = [](QCommandLineParser &parser) {
        parser.addOption({kCsv, QStringLiteral("The file to write (replaced if it exists; - for standard output; "
                                               "a FIFO or a character device is written to, never replaced)."),
                          QStringLiteral("FILE")});
    };
    command.run = runExport;
    return command;
}
