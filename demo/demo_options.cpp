/*
 * Turns the demo's command line into a DemoOptions and derives the time limit of an unattended
 * run. Parsing checks the syntax first, then a request for help, stray arguments and the options
 * whose values have a range or form, and last takes over the rest as they come. The first problem
 * ends it with a message, and isError tells a mistake from a request for help.
 */
#include "demo_options.h"

#include "central_catch_up.h"

#include "history/central_database.h"

#include <QCommandLineParser>

namespace {

constexpr int kMaxDevices = 99;
constexpr std::chrono::seconds kTimeoutBase{60};
constexpr std::chrono::seconds kTimeoutPerDevice{30};

} // namespace

std::chrono::seconds DemoOptions::effectiveTimeout() const
{
    // A timeout of 0 means none was given. Five devices then get 60 + 5 * 30 = 210 s.
    return timeout.count() > 0 ? timeout : kTimeoutBase + devices * kTimeoutPerDevice;
}

// True means the demo can run. On false, message holds the text to show, and isError is false for
// the help text alone. isError stays true on success as well, so it has a meaning just after a
// false return. Fields of options that were set before a later check failed keep their new values.
bool parseDemoOptions(const QStringList &arguments, DemoOptions &options, QString &message, bool &isError)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "The upgrade tool's window on an emulated production line of devices, one of which\n"
        "reports a wrong chip model. Works in a directory of its own (settings file, sample\n"
        "image, Log/), so nothing of a real installation is touched."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption devices(QStringLiteral("devices"),
                                     QStringLiteral("Devices on the line, 1 to %1 (default 5).").arg(kMaxDevices),
                                     QStringLiteral("N"));
    const QCommandLineOption dir(QStringLiteral("dir"),
                                 QStringLiteral("Work in DIR (created when missing; the demo's settings file and "
                                                "sample image there are written afresh) instead of a fresh "
                                                "directory under ~/.cache."),
                                 QStringLiteral("DIR"));
    const QCommandLineOption unattended(QStringLiteral("unattended"),
                                        QStringLiteral("Operate the window by itself: load the image, turn repeat "
                                                       "mode on, scan, and scan again after a failure; print one "
                                                       "line per device and exit 0 when every device ended as "
                                                       "expected."));
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("Run the line through firmware-line-flash --wait instead of "
                                                     "the window: no display needed; a failed device is taken off "
                                                     "a moment after its failure log appears. Exits 0 when the "
                                                     "command ends with exit code 1, the one failure the line "
                                                     "brings."));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Give up the unattended run after SECONDS (default 60 + 30 per "
                                                    "device)."),
                                     QStringLiteral("SECONDS"));
    const QCommandLineOption fast(QStringLiteral("fast"),
                                  QStringLiteral("Run the line with the fast line timing (FastLine=true in the "
                                                 "settings file): the same exchange without the fixed waits."));
    // The limit in this text is read from kCentralCatchUpLimit, so the help follows a change of
    // it.
    const QCommandLineOption historyService(
        QStringLiteral("history-service"),
        QStringLiteral("Send the line's history to the PostgreSQL database of libpq service NAME "
                       "(HistoryService=NAME in the settings file; the connection comes from "
                       "pg_service.conf and .pgpass). Unattended, the demo waits up to %1 s before it "
                       "exits for its records to reach that database.")
            .arg(kCentralCatchUpLimit.count()),
        QStringLiteral("NAME"));
    // The help text is built from the options registered here, so this has to come before helpText
    // as well as before parse.
    parser.addOptions({help, devices, dir, unattended, headless, timeout, fast, historyService});

    isError = true;
    // parse, unlike process, leaves printing and exiting to the caller. An unknown option is
    // reported even when --help is given beside it.
    if (!parser.parse(arguments)) {
        message = parser.errorText();
        return false;
    }
    if (parser.isSet(help)) {
        message = parser.helpText();
        isError = false;
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        message = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
        return false;
    }
    // Without --devices, the value that options came with stands.
    if (parser.isSet(devices)) {
        bool ok = false;
        const int count = parser.value(devices).toInt(&ok);
        if (!ok || count < 1 || count > kMaxDevices) {
            // The user's text goes in last: arg replaces the lowest marker left, and a %1 inside
            // that text could otherwise be taken for one.
            message = QStringLiteral("--devices wants a number from 1 to %1, got \"%2\"")
                          .arg(kMaxDevices)
                          .arg(parser.value(devices));
            return false;
        }
        options.devices = count;
    }
    if (parser.isSet(timeout)) {
        bool ok = false;
        const int seconds = parser.value(timeout).toInt(&ok);
        // 0 is refused because effectiveTimeout takes it for not given; ok is false for text that
        // is no whole number, such as 5x.
        if (!ok || seconds < 1) {
            message = QStringLiteral("--timeout wants a number of seconds above 0, got \"%1\"").arg(parser.value(timeout));
            return false;
        }
        options.timeout = std::chrono::seconds(seconds);
    }
    if (parser.isSet(historyService)) {
        if (!isValidServiceName(parser.value(historyService))) {
            message = QStringLiteral("--history-service wants a service name (letters, digits, '_', '.' and '-'), "
                                     "got \"%1\"")
                          .arg(parser.value(historyService));
            return false;
        }
        options.historyService = parser.value(historyService);
    }
    // When not given, dir becomes an empty text and the flags false, whatever options held before.
    // unattended and headless together are accepted here.
    options.dir = parser.value(dir);
    options.unattended = parser.isSet(unattended);
    options.headless = parser.isSet(headless);
    options.fastLine = parser.isSet(fast);
    return true;
}
