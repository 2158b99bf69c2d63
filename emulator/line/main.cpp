// boot-emulated-line: an emulated production line on a USB hub, in a process of its own, for
// the line's programs run in another process with the umockdev preload and UMOCKDEV_DIR

#include "hub_line.h"
#include "line_command.h"
#include "line_description.h"
#include "stop_signals.h"

#include "emulator/preload.h"
#include "startup/standard_descriptors.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

namespace {

// The flush matters when stdout is a pipe or a file: it is block-buffered there, and a script
// waiting for the "ready" line would wait on. HubLine is handed this function too.
void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

QString shellQuoted(const QString &text)
{
    // The pattern needs at least one character, so an empty text goes on to the quoting below and
    // comes out as ''.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./:=+-]+$"));
    if (plain.match(text).hasMatch())
        return text;
    // A single quote cannot stand inside single quotes, so each one closes them, adds an escaped
    // quote and opens them again: it's becomes 'it'\''s'.
    return QLatin1Char('\'') + QString(text).replace(QLatin1String("'"), QLatin1String("'\\''")) + QLatin1Char('\'');
}

// a program started in the background of a terminal stops when it reads that terminal
bool mayReadStandardInput()
{
    if (!::isatty(STDIN_FILENO))
        return true;
    // Only the terminal's foreground process group may read it. A failed tcgetpgrp() gives -1,
    // which equals no group, so the answer is then no.
    return ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
}

// reads commands from standard input, a line at a time, until its end
class CommandReader : public QObject
{
public:
    // The reader keeps `line` without owning it, so the HubLine has to outlive it; main() declares
    // the reader later in the same scope, which destroys it first.
    CommandReader(emu::HubLine *line, int ports, QObject *parent)
        : QObject(parent)
        , line(line)
        , ports(ports)
        , notifier(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this))
    {
        connect(notifier, &QSocketNotifier::activated, this, &CommandReader::readSome);
    }

private:
    static constexpr int kLongestCommand = 256;

    void readSome()
    {
        // One read per activation, so that it does not wait for more input. A chunk may end inside
        // a command or hold several; `pending` carries the unfinished rest to the next call.
        char buffer[1024];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            // At the end of the input the descriptor stays readable, and an enabled notifier would
            // fire again and again.
            notifier->setEnabled(false); // the end of the input: the line runs on
            return;
        }
        pending.append(buffer, int(n));
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            // Decoded only once the line is whole, so a UTF-8 character split between two reads
            // comes out right.
            const QString text = QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
            if (!text.trimmed().isEmpty())
                run(text);
        }
        // Whole lines are gone from `pending` by now, so this limits the unfinished rest: input
        // without a newline cannot make it grow for ever.
        if (pending.size() > kLongestCommand) {
            say(QStringLiteral("error: a command longer than %1 bytes, dropped").arg(kLongestCommand));
            pending.clear();
        }
    }

    void run(const QString &text)
    {
        const emu::LineCommand command = emu::parseLineCommand(text, ports);
        QString error;
        switch (command.kind) {
        case emu::LineCommand::Kind::Plug:
            if (!line->plug(command.port, command.faultChoice, &error))
                say(QStringLiteral("error: ") + error);
            break;
        case emu::LineCommand::Kind::Unplug:
            if (!line->unplug(command.port, &error))
                say(QStringLiteral("error: ") + error);
            break;
        case emu::LineCommand::Kind::Flap:
            if (!line->flap(command.port, command.events, &error))
                say(QStringLiteral("error: ") + error);
            break;
        case emu::LineCommand::Kind::Status:
            for (const QString &port : line->status())
                say(port);
            break;
        case emu::LineCommand::Kind::Stats:
            say(line->turnaroundSummary());
            break;
        case emu::LineCommand::Kind::Quit:
            // This only makes exec() return; the teardown is left to main(). Commands behind this
            // one in the same chunk are still run.
            QCoreApplication::exit(0);
            break;
        case emu::LineCommand::Kind::Invalid:
            say(QStringLiteral("error: ") + command.error);
            break;
        }
    }

    emu::HubLine *line;
    int ports;
    QSocketNotifier *notifier;
    QByteArray pending;
};

} // namespace

int main(int argc, char *argv[])
{
    // before anything opens a descriptor: none takes the place of a closed standard one
    openStandardDescriptors();
    // Comes before QCoreApplication because a successful relaunch replaces the process, and main()
    // then starts over from the top.
    if (!emu::relaunchUnderPreload(argv))
        return 2;
    QCoreApplication app(argc, argv);
    emu::LineDescription description;
    QString error;
    if (!emu::parseLineDescription(QCoreApplication::arguments().mid(1), &description, &error)) {
        std::fprintf(stderr, "boot-emulated-line: %s\n", qPrintable(error));
        return 2;
    }
    if (description.help) {
        std::fputs(qPrintable(emu::lineDescriptionUsage()), stdout);
        return 0;
    }

    // In place before the line exists: a signal during the setup waits in the pipe for the event
    // loop instead of killing the process with a testbed left behind.
    emu::StopSignals stop;
    QObject::connect(&stop, &emu::StopSignals::received, &app, [](int) { QCoreApplication::exit(0); });
    int status = 0;
    {
        // The enclosing block ends the line's life before "stopped" is printed, so whoever reads
        // that word knows that the HubLine has been destroyed.
        emu::HubLine line(description, say);
        if (!line.start(&error)) {
            std::fprintf(stderr, "boot-emulated-line: the emulated line could not be set up: %s\n", qPrintable(error));
            return 1;
        }
        const QString dir = shellQuoted(line.umockdevDir());
        say(QStringLiteral("UMOCKDEV_DIR=") + dir);
        say(QStringLiteral("export UMOCKDEV_DIR=%1 LD_PRELOAD=libumockdev-preload.so.0").arg(dir));
        if (!line.putFirstUnits(&error)) {
            std::fprintf(stderr, "boot-emulated-line: %s\n", qPrintable(error));
            return 1;
        }
        say(QStringLiteral("ready: %1 ports, %2 to %3").arg(description.ports).arg(line.position(1), line.position(description.ports)));
        std::unique_ptr<CommandReader> commands;
        // Without a reader the line still runs; it just takes no commands, and a stop signal ends
        // it.
        if (mayReadStandardInput())
            commands = std::make_unique<CommandReader>(&line, description.ports, nullptr);
        status = QCoreApplication::exec();
        say(line.turnaroundSummary());
    }
    say(QStringLiteral("stopped"));
    return status;
}
