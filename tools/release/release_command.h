#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class QTextStream;
class ReleaseCommandLine;

// One form of firmware-line-release. Each lives in a file of its own and is listed once in
// releaseCommands().
struct ReleaseCommand
{
    QString name;
    QString synopsis;    // the usage line after the program's name
    QString summary;     // one line for the list of commands
    QString description; // the command's help text, above its options
    QList<QCommandLineOption> options; // each required
    QString arguments;   // the positional arguments it takes, e.g. "IMAGE...", or empty for none
    // runs the command: its exit status; throws ReleaseToolError
    std::function<int(const ReleaseCommandLine &line, QTextStream &out)> run;
};

ReleaseCommand keygenCommand();
ReleaseCommand addCommand();
ReleaseCommand signCommand();
ReleaseCommand verifyCommand();
ReleaseCommand listCommand();

// The parsed command line of one form. Throws ReleaseToolError (usage) for an unknown option,
// a missing or empty value, or arguments the form does not take.
class ReleaseCommandLine
{
public:
    // arguments: what follows the command's name
    ReleaseCommandLine(const ReleaseCommand &command, const QStringList &arguments);

    bool helpRequested() const { return help; }
    QString helpText() const;

    // the value of a required option, e.g. value("list")
    QString value(const QString &option) const { return parser.value(option); }
    QStringList positionalArguments() const { return parser.positionalArguments(); }

private:
    const ReleaseCommand &command;
    QCommandLineParser parser;
    bool help = false;
};

// the program's name, as messages and usage lines show it
inline const QString kReleaseToolName = QStringLiteral("firmware-line-release");
