#pragma once

#include "history_source.h"
#include "reader_command.h"
#include "row_filter.h"

#include <QCommandLineParser>
#include <QStringList>

#include <memory>

class QTextStream;

// The parsed command line of one subcommand: its shared options (where the history is, the
// record filters, --json) and its own. Throws ReaderError (usage) for an unknown option, a
// missing or bad value, or an argument the command does not take.
class CommandLine
{
public:
    // arguments: what follows the subcommand's name; notes: where the reader says which file
    // it reads when none was named (standard error)
    CommandLine(const ReaderCommand &command, const QStringList &arguments, QTextStream &notes);

    bool helpRequested() const { return help; }
    QString helpText() const;

    HistorySource source() const { return historySource; }
    const RowFilter &filter() const { return rowFilter; }
    bool json() const;

    bool isSet(const QString &option) const { return parser.isSet(option); }
    QString value(const QString &option) const { return parser.value(option); }
    QStringList positionalArguments() const { return parser.positionalArguments(); }

    // Opens the history the options name (throws ReaderError, see HistoryDatabase); a file
    // found by the default lookup is named on the notes stream.
    std::unique_ptr<HistoryDatabase> openHistory() const;

private:
    void readSharedOptions();

    const ReaderCommand &command;
    QTextStream &notes;
    QCommandLineParser parser;
    bool help = false;
    HistorySource historySource;
    RowFilter rowFilter;
};

// the program's name, as messages and usage lines show it
inline const QString kReaderName = QStringLiteral("firmware-line-history");
