/*
 * Picks the subcommand named by the first argument, runs it and turns a ReaderError into one line
 * and an exit status. runReader answers the help and version words itself, then looks the name up
 * in readerCommands(), lets CommandLine parse the rest and calls the command's run function. The
 * same table feeds the help's list and the unknown-command message, so a command added to it shows
 * up in all three places.
 */
#include "reader_commands.h"

#include "command_line.h"
#include "default_history.h"
#include "text/shown_text.h"
#include "reader_error.h"

#include <QTextStream>

// Built at the first call and kept until the program ends, so callers may hold the reference.
const QVector<ReaderCommand> &readerCommands()
{
    // a new subcommand: its own file defining fooCommand(), declared in reader_command.h, listed here
    static const QVector<ReaderCommand> commands{listCommand(), exportCommand(), summaryCommand(),
                                                 explainCommand(), replayCommand(), reportCommand()};
    return commands;
}

QString overviewHelp()
{
    QString text;
    QTextStream out(&text);
    out << "Usage: " << kReaderName << " COMMAND [options]\n\n"
        << "Reads the history of firmware upgrades: a station's history.sqlite (the one in the\n"
        << "current directory, or else the installed tool's in " << toolWorkingDirectory() << "/,\n"
        << "or --db FILE) or the line's central database (--service NAME).\n\n"
        << "Commands:\n";
    // The longest name is found first, so that the summaries line up two columns after it.
    int width = 0;
    for (const ReaderCommand &command : readerCommands())
        width = qMax(width, command.name.size());
    for (const ReaderCommand &command : readerCommands())
        out << "  " << command.name.leftJustified(width + 2) << command.summary << '\n';
    out << "\n" << kReaderName << " COMMAND --help shows a command's options.\n";
    return text;
}

int runReader(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    // value(0) is an empty string when there are no arguments, so a bare call gets the help on err
    // and status 2, while a help that was asked for goes to out with 0.
    const QString name = arguments.value(0);
    if (name.isEmpty()) {
        err << overviewHelp();
        return ReaderError::Usage;
    }
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        out << overviewHelp();
        return 0;
    }
    if (name == QLatin1String("--version")) {
        out << kReaderName << ' ' << BOOT_TOOL_VERSION << '\n';
        return 0;
    }
    try {
        for (const ReaderCommand &command : readerCommands()) {
            if (command.name != name)
                continue;
            const CommandLine line(command, arguments.mid(1), err);
            if (line.helpRequested()) {
                out << line.helpText();
                return 0;
            }
            return command.run(line, out);
        }
        QStringList names;
        for (const ReaderCommand &command : readerCommands())
            names << command.name;
        // Reached only when no name matched, as a match returns from inside the loop.
        throwUsageError(QStringLiteral("unknown command '%1' (commands: %2; see %3 --help)")
                            .arg(name, names.join(QStringLiteral(", ")), kReaderName));
    } catch (const ReaderError &error) {
        // What the command already wrote goes out before the error line, so the two keep their
        // order on a terminal.
        out.flush();
        // names and texts in it may come from outside (a log line, a file name)
        err << kReaderName << ": " << shownText(error.message) << '\n';
        // The enumerators of Kind are the exit statuses themselves.
        return error.kind;
    }
}
