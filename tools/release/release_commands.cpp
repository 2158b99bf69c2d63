/*
 * Turns a command line into one command's run and its exit status. The first argument is either
 * answered here (help, version) or looked up by name in a fixed table; the rest is parsed against
 * that command's options, and its run function gets the parsed line and the output stream. Errors
 * travel up as ReleaseToolError exceptions and become a line on err and a status in the outermost
 * call.
 */
#include "release_commands.h"

#include "release_tool_error.h"

#include "text/shown_text.h"

#include <QTextStream>

namespace {

QString overviewHelp()
{
    QString text = QStringLiteral(
        "Usage: %1 COMMAND [options]\n"
        "Keeps the list of firmware images a line may flash, signed with Ed25519. A station whose\n"
        "settings name a release list (ReleaseList) and a key folder (ReleaseKeys) loads only the\n"
        "images on a list whose signature FILE.sig was made by a key in that folder.\n\n"
        "Commands:\n").arg(kReleaseToolName);
    for (const ReleaseCommand &command : releaseCommands())
        text += QStringLiteral("  %1  %2\n").arg(command.synopsis.leftJustified(40), command.summary);
    text += QStringLiteral("\n%1 COMMAND --help shows a command's options.\n").arg(kReleaseToolName);
    return text;
}

// The result points into the static table of releaseCommands(), so it stays valid between calls.
// Null means no command has exactly that name, case included.
const ReleaseCommand *findCommand(const QString &name)
{
    for (const ReleaseCommand &command : releaseCommands()) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

int runCommand(const QStringList &arguments, QTextStream &out)
{
    if (arguments.isEmpty())
        throwUsageError(QStringLiteral("no command given (see %1 --help)").arg(kReleaseToolName));
    const QString name = arguments.first();
    if (name == QLatin1String("--help") || name == QLatin1String("-h") || name == QLatin1String("help")) {
        out << overviewHelp();
        return 0;
    }
    if (name == QLatin1String("--version")) {
        out << kReleaseToolName << ' ' << BOOT_TOOL_VERSION << '\n';
        return 0;
    }
    const ReleaseCommand *command = findCommand(name);
    if (!command)
        throwUsageError(QStringLiteral("'%1' is not a command (see %2 --help)").arg(name, kReleaseToolName));
    const ReleaseCommandLine line(*command, arguments.mid(1));
    if (line.helpRequested()) {
        out << line.helpText();
        return 0;
    }
    return command->run(line, out);
}

} // namespace

const QVector<ReleaseCommand> &releaseCommands()
{
    // Built on first use, not as a global: entries take option names from QString constants in
    // other source files, and the order in which globals of different files are initialised is
    // unspecified.
    static const QVector<ReleaseCommand> commands{keygenCommand(), addCommand(), signCommand(), verifyCommand(),
                                                  listCommand()};
    return commands;
}

int runReleaseTool(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    try {
        return runCommand(arguments, out);
    } catch (const ReleaseToolError &error) {
        // one line, whatever a file name or a reason holds, and nothing a terminal would obey
        err << kReleaseToolName << ": " << shownText(error.message) << '\n';
        return error.kind;
    }
}
