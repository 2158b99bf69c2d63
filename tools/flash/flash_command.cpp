#include "flash_command.h"

#include "flash_options.h"
#include "flash_run.h"
#include "human_report.h"
#include "json_report.h"
#include "shutdown/termination_signals.h"

#include "text/shown_text.h"
#include "hid/hid_channel.h"

#include <QEventLoop>
#include <QIODevice>
#include <csignal>
#include <memory>

int runFlashCommand(const QStringList &arguments, QIODevice &out, QIODevice &err, bool terminal)
{
    // a reader that goes away must not end the attempts in progress: writing to it fails
    // instead, and the run goes on without its output
    std::signal(SIGPIPE, SIG_IGN);
    FlashOptions options;
    QString message;
    switch (parseFlashOptions(arguments, options, message)) {
    case FlashCommand::Run:
        break;
    case FlashCommand::Help:
        out.write(message.toUtf8());
        return kExitPassed;
    case FlashCommand::Usage:
        err.write(QStringLiteral("firmware-line-flash: %1\nTry firmware-line-flash --help.\n")
                      .arg(shownText(message))
                      .toUtf8());
        return kExitUsage;
    }

    // from here on a signal ends the run with its run_end, however early it comes
    TerminationSignals terminationSignals;
    std::unique_ptr<RunReport> report;
    if (options.json)
        report = std::make_unique<JsonReport>(out, err);
    else
        report = std::make_unique<HumanReport>(out, err, terminal);
    if (!hidInitialise()) {
        report->error(QStringLiteral("the HID library could not start"));
        return kExitStation;
    }

    FlashRun run(options, *report);
    stopThenInterrupt(terminationSignals, &run);
    QEventLoop loop;
    QObject::connect(&run, &FlashRun::finished, &loop, &QEventLoop::quit);
    run.start();
    if (!run.isFinished())
        loop.exec();
    return run.exitCode();
}
