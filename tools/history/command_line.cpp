/*
 * Turns a subcommand's arguments into checked settings. The constructor registers only the option
 * groups the command declares, parses, rejects repeated values and surplus arguments, then has
 * readSharedOptions() fill historySource and rowFilter, from which openHistory() and the accessors
 * answer. A bad command line leaves through throwUsageError(). A request for help ends
 * construction early with both still at their defaults, so helpRequested() has to be asked before
 * they are used.
 */
#include "command_line.h"

#include "default_history.h"
#include "reader_error.h"

#include <QFileInfo>
#include <QTextStream>

namespace {

// Without the leading dashes, as QCommandLineParser takes them; registration and lookup share
// these constants, so the two cannot drift apart.
const QString kDb = QStringLiteral("db");
const QString kService = QStringLiteral("service");
const QString kJson = QStringLiteral("json");
const QString kSince = QStringLiteral("since");
const QString kUntil = QStringLiteral("until");
const QString kResult = QStringLiteral("result");
const QString kSerial = QStringLiteral("serial");
const QString kImage = QStringLiteral("image");
const QString kStation = QStringLiteral("station");
const QString kPosition = QStringLiteral("position");
const QString kFrontEnd = QStringLiteral("front-end");
const QString kRelease = QStringLiteral("release");
const QString kHelp = QStringLiteral("help");

// An option that is not given yields an invalid QDateTime and an unreadable one throws, so an
// invalid result can only mean that no bound was asked for.
QDateTime timeOption(const QCommandLineParser &parser, const QString &name, bool endOfDay)
{
    if (!parser.isSet(name))
        return QDateTime();
    const QDateTime time = parseFilterTime(parser.value(name), endOfDay);
    if (!time.isValid())
        throwUsageError(QStringLiteral("--%1 '%2' is not a date or time (e.g. 2026-12-16 or 2026-12-16T04:30)")
                            .arg(name, parser.value(name)));
    return time;
}

} // namespace

// Keeps references to command and notes, so both must outlive this object.
CommandLine::CommandLine(const ReaderCommand &command, const QStringList &arguments, QTextStream &notes)
    : command(command), notes(notes)
{
    parser.setApplicationDescription(command.description);
    // In "explain LOGFILE --json" the last word is thus an option, not a second positional
    // argument.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser.addOption({kHelp, QStringLiteral("Shows this help.")});
    // Options of a group whose bit is not set stay unregistered, so parse() refuses them as
    // unknown.
    if (command.sharedOptions & ReaderCommand::SourceOptions) {
        parser.addOption({kDb, QStringLiteral("Reads a station's history file (default: %1 in the current directory, "
                                              "or else in the installed tool's working directory, %2/).")
                                   .arg(kDefaultHistoryFile, toolWorkingDirectory()), QStringLiteral("FILE")});
        parser.addOption({kService, QStringLiteral("Reads the line's central database, named by a service "
                                                   "of pg_service.conf."), QStringLiteral("NAME")});
    }
    if (command.sharedOptions & ReaderCommand::FilterOptions) {
        parser.addOption({kSince, QStringLiteral("Only attempts started at or after TIME (UTC unless it ends "
                                                 "with Z or an offset; a date alone is its start)."),
                          QStringLiteral("TIME")});
        parser.addOption({kUntil, QStringLiteral("Only attempts started at or before TIME (a date alone is its end)."),
                          QStringLiteral("TIME")});
        parser.addOption({kResult, QStringLiteral("Only attempts with this result: success, failure or "
                                                  "\"not started\"."), QStringLiteral("RESULT")});
        parser.addOption({kSerial, QStringLiteral("Only the device with this USB serial number."),
                          QStringLiteral("SERIAL")});
        parser.addOption({kImage, QStringLiteral("Only this image: its path as recorded, its file name, or "
                                                 "its SHA-256."), QStringLiteral("IMAGE")});
        parser.addOption({kStation, QStringLiteral("Only this station (its host name)."), QStringLiteral("HOST")});
        parser.addOption({kPosition, QStringLiteral("Only devices on this USB port position (e.g. 1-1.3)."),
                          QStringLiteral("POSITION")});
        parser.addOption({kFrontEnd, QStringLiteral("Only records made by this front-end: window, station or flash."),
                          QStringLiteral("NAME")});
        parser.addOption({kRelease, QStringLiteral("Only images of this release label on the release list."),
                          QStringLiteral("LABEL")});
    }
    if (command.sharedOptions & ReaderCommand::JsonOption)
        parser.addOption({kJson, QStringLiteral("Writes JSON for scripts instead of a table.")});
    if (command.addOptions)
        command.addOptions(parser);

    // parse() skips its first entry as the program name, hence kReaderName in front. Unlike
    // process() it returns false on an error instead of ending the program.
    if (!parser.parse(QStringList{kReaderName} + arguments))
        throwUsageError(QStringLiteral("%1 (see %2 %3 --help)")
                            .arg(parser.errorText(), kReaderName, command.name));
    // Asked before the remaining checks, so --help works beside a repeated option or a surplus
    // argument; an unknown option has already thrown.
    help = parser.isSet(kHelp);
    if (help)
        return;
    // a second value would silently win over the first
    // (optionNames() has a name once for each time it is given; values() would count defaults)
    const QStringList given = parser.optionNames();
    for (const QString &name : given) {
        // "--db a --db b" lists db twice and throws. An option that takes no value has empty
        // values(), so a repeated --json passes: it cannot contradict itself.
        if (given.count(name) > 1 && !parser.values(name).isEmpty())
            throwUsageError(QStringLiteral("--%1 is given more than once (see %2 %3 --help)")
                                .arg(name, kReaderName, command.name));
    }
    // maxArguments is also the index of the first surplus argument: with 1 allowed and 2 given,
    // value(1) is the one named. Too few arguments pass here; the command has to check for them.
    if (parser.positionalArguments().size() > command.maxArguments)
        throwUsageError(QStringLiteral("unexpected argument '%1' (see %2 %3 --help)")
                            .arg(parser.positionalArguments().value(command.maxArguments), kReaderName,
                                 command.name));
    readSharedOptions();
}

void CommandLine::readSharedOptions()
{
    // The parser warns when asked about an option that was never registered, so each group is read
    // only under the bit that registered it.
    if (command.sharedOptions & ReaderCommand::SourceOptions) {
        if (parser.isSet(kDb) && parser.isSet(kService))
            throwUsageError(QStringLiteral("--db and --service name two different histories: give one of them"));
        historySource.service = parser.value(kService);
        // With --service, databaseFile stays empty; with neither option it is the first default
        // found, or empty when there is none. A find in the current directory is the bare
        // kDefaultHistoryFile and is read alone, without moreFiles.
        historySource.defaultFile = !parser.isSet(kDb) && !parser.isSet(kService);
        historySource.databaseFile = parser.isSet(kDb) ? parser.value(kDb)
            : historySource.defaultFile                 ? defaultHistoryFile()
                                                        : QString();
        // the installed window's and station's histories, when both are there, are read together
        if (historySource.defaultFile && historySource.databaseFile != kDefaultHistoryFile)
            historySource.moreFiles = defaultHistoryFiles().mid(1);
        // "--service=" counts as set but carries no name; defaultFile is false by then, so no
        // source would be left.
        if (parser.isSet(kService) && historySource.service.isEmpty())
            throwUsageError(QStringLiteral("--service needs a service name"));
    }
    if (command.sharedOptions & ReaderCommand::FilterOptions) {
        // The flags make a date alone cover its whole day: --since 2026-12-16 --until 2026-12-16
        // spans that day from start to end.
        rowFilter.since = timeOption(parser, kSince, false);
        rowFilter.until = timeOption(parser, kUntil, true);
        rowFilter.result = parser.value(kResult);
        if (parser.isSet(kResult) && !isKnownResult(rowFilter.result))
            throwUsageError(QStringLiteral("--result '%1' is not a result (success, failure or \"not started\")")
                                .arg(rowFilter.result));
        rowFilter.serial = parser.value(kSerial);
        rowFilter.image = parser.value(kImage);
        rowFilter.station = parser.value(kStation);
        rowFilter.position = parser.value(kPosition);
        rowFilter.frontEnd = parser.value(kFrontEnd);
        if (parser.isSet(kFrontEnd) && !isKnownFrontEnd(rowFilter.frontEnd))
            throwUsageError(QStringLiteral("--front-end '%1' is not a front-end (window, station or flash)")
                                .arg(rowFilter.frontEnd));
        rowFilter.release = parser.value(kRelease);
    }
}

bool CommandLine::json() const
{
    return (command.sharedOptions & ReaderCommand::JsonOption) && parser.isSet(kJson);
}

QString CommandLine::helpText() const
{
    // Qt's usage line names the program only; put the command and its arguments in
    QString text = parser.helpText();
    const int lineEnd = text.indexOf(QLatin1Char('\n'));
    // mid(lineEnd) still begins with the newline, so together with the one written here a blank
    // line follows the usage line.
    text = QStringLiteral("Usage: %1 %2\n").arg(kReaderName, command.synopsis) + text.mid(lineEnd);
    return text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n');
}

std::unique_ptr<HistoryDatabase> CommandLine::openHistory() const
{
    // Opened before the note is written: when this throws, no note claims that a file is being
    // read.
    auto history = std::make_unique<HistoryDatabase>(historySource);
    if (historySource.defaultFile) {
        notes << kReaderName << ": reading " << QFileInfo(historySource.databaseFile).absoluteFilePath();
        for (const QString &more : historySource.moreFiles)
            notes << " and " << QFileInfo(more).absoluteFilePath();
        notes << '\n';
        notes.flush();
    }
    return history;
}
