/*
 * Turns the arguments after a command's name into checked values, guided by the form's own
 * description of its options and arguments. Construction ends either with help requested or with
 * each required option given once and not empty, so a command can read its values without checking
 * for them again. Anything else throws a usage error.
 */
#include "release_command.h"

#include "release_tool_error.h"

namespace {

const QString kHelp = QStringLiteral("help");

} // namespace

// Keeps a reference to the command, which must outlive this object because helpText() reads it
// later.
ReleaseCommandLine::ReleaseCommandLine(const ReleaseCommand &command, const QStringList &arguments)
    : command(command)
{
    parser.setApplicationDescription(command.description);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser.addOption({kHelp, QStringLiteral("Shows this help.")});
    parser.addOptions(command.options);
    if (!command.arguments.isEmpty())
        parser.addPositionalArgument(command.arguments, QString());

    const QString seeHelp = QStringLiteral(" (see %1 %2 --help)").arg(kReleaseToolName, command.name);
    // parse() skips the first entry as the program's name, so one is put in front.
    if (!parser.parse(QStringList{kReleaseToolName} + arguments))
        throwUsageError(parser.errorText() + seeHelp);
    help = parser.isSet(kHelp);
    // Leaves before the checks below, so "keygen --help" works without the required options.
    if (help)
        return;
    for (const QCommandLineOption &option : command.options) {
        const QString name = option.names().constFirst();
        if (!parser.isSet(name) || parser.value(name).isEmpty())
            throwUsageError(QStringLiteral("--%1 %2 is needed").arg(name, option.valueName()) + seeHelp);
        // value() would give the last of several and drop the others unnoticed.
        if (parser.values(name).size() > 1)
            throwUsageError(QStringLiteral("--%1 is given more than once").arg(name) + seeHelp);
    }
    const QStringList positional = parser.positionalArguments();
    if (command.arguments.isEmpty() && !positional.isEmpty())
        throwUsageError(QStringLiteral("unexpected argument '%1'").arg(positional.constFirst()) + seeHelp);
    if (!command.arguments.isEmpty() && positional.isEmpty())
        throwUsageError(QStringLiteral("no %1 given").arg(QString(command.arguments).remove(QStringLiteral("..."))) + seeHelp);
}

QString ReleaseCommandLine::helpText() const
{
    // Qt's usage line names the program only; put the command and its arguments in
    QString text = parser.helpText();
    // The cut keeps the newline itself, so a blank line follows the new usage line.
    const int lineEnd = text.indexOf(QLatin1Char('\n'));
    text = QStringLiteral("Usage: %1 %2\n").arg(kReleaseToolName, command.synopsis) + text.mid(lineEnd);
    return text.endsWith(QLatin1Char('\n')) ? text : text + QLatin1Char('\n');
}
