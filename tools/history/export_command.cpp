// firmware-line-history export --csv FILE: the records for a spreadsheet

#include "command_line.h"
#include "csv_export.h"
#include "reader_error.h"

#include <QFile>
#include <QSaveFile>
#include <QTextStream>

namespace {

const QString kCsv = QStringLiteral("csv");

int runExport(const CommandLine &line, QTextStream &out)
{
    if (!line.isSet(kCsv) || line.value(kCsv).isEmpty())
        throwUsageError(QStringLiteral("export needs --csv FILE (- writes to standard output)"));
    const QString fileName = line.value(kCsv);
    const QVector<AttemptRow> rows = line.loadRows();
    const QByteArray document = csvDocument(rows);

    if (fileName == QLatin1String("-")) {
        out.flush();
        QFile standardOutput;
        if (!standardOutput.open(stdout, QIODevice::WriteOnly) || standardOutput.write(document) != document.size())
            throwSourceError(QStringLiteral("cannot write to standard output"));
        return 0;
    }
    // written whole or not at all: an export cut short never looks complete
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(document) != document.size() || !file.commit())
        throwSourceError(QStringLiteral("cannot write %1: %2").arg(fileName, file.errorString()));
    out << rows.size() << (rows.size() == 1 ? " record" : " records") << " written to " << fileName << '\n';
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
        "header row of the column names) that a spreadsheet opens as it is.");
    command.sharedOptions = ReaderCommand::SourceOptions | ReaderCommand::FilterOptions;
    command.addOptions = [](QCommandLineParser &parser) {
        parser.addOption({kCsv, QStringLiteral("The file to write (replaced if it exists; - for standard output)."),
                          QStringLiteral("FILE")});
    };
    command.run = runExport;
    return command;
}
