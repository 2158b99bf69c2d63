#pragma once

#include <QString>
#include <functional>

class CommandLine;
class QCommandLineParser;
class QTextStream;

// One subcommand of firmware-line-history. Each lives in a file of its own and is listed once
// in readerCommands(); the shared options it takes are chosen by flags, its own are added by
// addOptions.
struct ReaderCommand
{
    enum SharedOptions {
        SourceOptions = 1,  // --db FILE, --service NAME
        FilterOptions = 2,  // --since, --until, --result, --serial, --image, --station
        JsonOption = 4,     // --json
    };

    QString name;
    QString synopsis;     // the usage line after the program's name, e.g. "export --csv FILE [options]"
    QString summary;      // one line for the list of commands
    QString description;  // the command's help text, above its options
    int sharedOptions = 0;
    int maxArguments = 0;  // positional arguments it takes (a log file, ...); more is a usage error
    std::function<void(QCommandLineParser &parser)> addOptions;  // may be empty
    // runs the command; throws ReaderError for a usage error or an unreadable history
    std::function<int(const CommandLine &line, QTextStream &out)> run;
};

ReaderCommand listCommand();
ReaderCommand exportCommand();
ReaderCommand summaryCommand();
ReaderCommand explainCommand();
ReaderCommand reportCommand();
ReaderCommand replayCommand();
