// firmware-line-replay: a failure log replayed as an emulated unit against today's engine, in
// this process and without a window; firmware-line-history replay runs it

#include "replay_image.h"
#include "replay_report.h"
#include "replay_run.h"

#include "diagnosis/replayable_log.h"
#include "emulator/preload.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <cstdio>

namespace {

// The exit statuses a script sees. kRefused equals ReaderError::Usage, which runReplay throws for
// a bad log, so the status is 2 whichever of the two programs refuses.
constexpr int kSame = 0;
constexpr int kDiffer = 1;
constexpr int kRefused = 2;

// The line carries the name of the program the user typed, because runReplay replaces that process
// with this one.
int refuse(const QString &line)
{
    std::fprintf(stderr, "firmware-line-history: %s\n", qPrintable(line));
    return kRefused;
}

// Qt's own warnings (a port closed under it) would add lines to what a script reads
void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg || type == QtCriticalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char *argv[])
{
    // Installed before QCoreApplication is built, so that warnings from its construction are
    // dropped too. Any non-empty value of the variable keeps Qt's own handler and all its
    // messages.
    if (qEnvironmentVariableIsEmpty("FIRMWARE_LINE_HISTORY_DEBUG"))
        qInstallMessageHandler(quietMessages);
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    const QCommandLineOption imageOption(QStringLiteral("image"), QStringLiteral("The image to send."), QStringLiteral("FILE"));
    const QCommandLineOption fastOption(QStringLiteral("fast"), QStringLiteral("The fast line timing."));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("One JSON object."));
    parser.addOptions({imageOption, fastOption, jsonOption});
    parser.addPositionalArgument(QStringLiteral("LOGFILE"), QStringLiteral("The failure log."));
    // parse() hands the error back, where process() would print it and exit with a status of its
    // own; this way a wrong command line gives kRefused.
    if (!parser.parse(QCoreApplication::arguments()))
        return refuse(parser.errorText());
    if (parser.positionalArguments().size() != 1)
        return refuse(QStringLiteral("replay needs one failure log (usage: replay LOGFILE [--image FILE] [--fast] [--json])"));

    const QString path = parser.positionalArguments().first();
    ReplayableLog log;
    QString error;
    if (!loadReplayableLog(path, &log, &error))
        return refuse(error);
    ReplayImage image;
    if (!replayImage(log, parser.value(imageOption), &image, &error))
        return refuse(error);
    // checked before: a bad log never waits for the preload
    if (!emu::relaunchUnderPreload(argv))
        return refuse(QStringLiteral("cannot replay: the emulated USB bus needs the umockdev preload"));

    // Shared, because the run passes the script on to its unit and firstDifference reads it again
    // after the event loop.
    const auto script = std::make_shared<const emu::ReplayScript>(emu::replayScript(log));
    const bool fast = parser.isSet(fastOption);
    ReplayRun run(script, image.image, image.imageInfoWanted, lineTiming(fast));
    ReplayOutcome outcome;
    QObject::connect(&run, &ReplayRun::finished, &app, [&outcome](const ReplayOutcome &ended) {
        outcome = ended;
        QCoreApplication::quit();
    });
    // Queued, so that start() runs inside exec(). A quit() called before the loop is running has
    // no effect, and exec() would then wait with nothing left to end it.
    QMetaObject::invokeMethod(&run, &ReplayRun::start, Qt::QueuedConnection);
    QCoreApplication::exec();
    // Only ReplayRun::end sets `ran`, so a run stopped by fail() is refused here with its reason
    // and no report is printed.
    if (!outcome.ran)
        return refuse(QStringLiteral("cannot replay: ") + outcome.error);

    ReplayReport report;
    report.file = path;
    report.image = image.source;
    report.fast = fast;
    report.logged = log.end;
    report.today = outcome.today;
    report.firstDifference = firstDifference(*script, outcome, log.end);
    // Both forms become UTF-8 bytes and are written as they are, so the output does not depend on
    // the locale.
    const QByteArray text = parser.isSet(jsonOption) ? QJsonDocument(reportJson(report)).toJson(QJsonDocument::Indented)
                                                     : reportText(report).toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
    return report.same() ? kSame : kDiffer;
}
