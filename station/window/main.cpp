// firmware-line-station: many units flashed at once, each on its own USB port

#include "text/shown_text.h"
#include "hid/hid_channel.h"
#include "factory/factory_link.h"
#include "station/window/station_factory.h"
#include "history/station_history.h"
#include "settings/data_folder.h"
#include "shutdown/termination_signals.h"
#include "station/line_station.h"
#include "station/station_image.h"
#include "station/window/station_settings.h"
#include "station/window/station_window.h"
#include "startup/standard_descriptors.h"
#include "station/window/verdict_lines.h"
#include "station/window/web_face.h"
#include "startup/display_check.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

const QCommandLineOption kScreenshot(QStringLiteral("screenshot"),
                                     QStringLiteral("Saves the window as an image after <seconds> and quits."),
                                     QStringLiteral("file,seconds"));
const QCommandLineOption kReleaseList(QStringLiteral("release-list"),
                                      QStringLiteral("Flashes only an image on this signed release list; with ReleaseList or "
                                                     "ReleaseKeys in the settings file, the image must pass both."),
                                      QStringLiteral("file"));
const QCommandLineOption kReleaseKeys(QStringLiteral("release-keys"),
                                      QStringLiteral("The folder of the keys that may sign the list of --release-list."),
                                      QStringLiteral("folder"));
const QCommandLineOption kWeb(QStringLiteral("web"),
                              QStringLiteral("Serves the station's live page, API, events and metrics, read-only, on "
                                             "<address:port> (as the Web key; loopback, or with a token)."),
                              QStringLiteral("address:port"));
const QCommandLineOption kWebToken(QStringLiteral("web-token"),
                                   QStringLiteral("The file (mode 0600) of the bearer token every web request must "
                                                  "carry (as the WebToken key); needed off loopback."),
                                   QStringLiteral("file"));
const QCommandLineOption kUserData(QStringLiteral("user-data"),
                                   QStringLiteral("Works in $XDG_DATA_HOME/firmware-line-station (made when missing)."));

// Shared by the text-only run and the window run, so both know the same options. The constants
// added here are the ones main() later passes to isSet() and value().
void describe(QCommandLineParser &parser)
{
    QCoreApplication::setApplicationName(QStringLiteral("firmware-line-station"));
    QCoreApplication::setApplicationVersion(QStringLiteral(BOOT_TOOL_VERSION));
    parser.setApplicationDescription(QStringLiteral(
        "Flashes many units at once, each on its own USB port. Reads its settings from %1 and keeps its\n"
        "history in history.sqlite and its failure logs in Log/, all in the working directory.")
                                         .arg(kStationSettingsFile));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(kScreenshot);
    parser.addOption(kReleaseList);
    parser.addOption(kReleaseKeys);
    parser.addOption(kWeb);
    parser.addOption(kWebToken);
    parser.addOption(kUserData);
}

// --help and --version need no window, and so no display
bool asksForTextOnly(int argc, char *argv[])
{
    // Compared by hand because no application object exists yet, and the parser's process() needs
    // one.
    for (int i = 1; i < argc; ++i) {
        for (const char *option : {"--help", "-h", "-?", "--help-all", "--version", "-v"}) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    // before anything opens a descriptor: none takes the place of a closed standard one
    openStandardDescriptors();
    // a signal from the first moment on ends the station as one that comes later does
    holdTerminationSignals();
    if (asksForTextOnly(argc, argv)) {
        // QCoreApplication needs no display. For help or version, process() prints the text and
        // ends the program itself.
        QCoreApplication app(argc, argv);
        QCommandLineParser parser;
        describe(parser);
        parser.process(app);
        return 0;
    }
    // Asked before QApplication, whose constructor aborts the program when it cannot reach a
    // display.
    if (!hasDisplay())
        return noDisplay("firmware-line-station");
    QApplication app(argc, argv);
    QCommandLineParser parser;
    describe(parser);
    parser.process(app);
    // named from where the station was started, before --user-data moves it
    const auto absolute = [&parser](const QCommandLineOption &option) {
        // Empty when the option is not given. Started in /home/op, "--web-token tok" becomes
        // /home/op/tok and keeps naming that file after the working directory changes.
        return parser.isSet(option) ? QFileInfo(parser.value(option)).absoluteFilePath() : QString();
    };
    const ReleaseGate optionsGate{absolute(kReleaseList), absolute(kReleaseKeys)};
    const QString webTokenOption = absolute(kWebToken);
    // Must come before the settings are read: the settings file, history.sqlite and Log are all
    // found through the working directory. mkpath() also succeeds when the folder is already
    // there.
    if (parser.isSet(kUserData)) {
        const QString dir = stationWorkingDirectory();
        if (!QDir().mkpath(dir) || !QDir::setCurrent(dir)) {
            std::fprintf(stderr, "firmware-line-station: cannot work in %s\n", qPrintable(dir));
            return 1;
        }
    }

    StationSettings settings = readStationSettings();
    // A copy that also gathers the trouble found below, for stderr, the window and the web face.
    // Adding a text here stops nothing by itself; the condition at the station's creation does.
    QStringList problems = settings.problems;
    if (!QFileInfo::exists(kStationSettingsFile))
        problems.prepend(QStringLiteral("no %1 in the working directory").arg(kStationSettingsFile));
    // the options' gate can only narrow the settings file's
    const QString imageError = loadStationImage(settings.imagePath, settings.allErase, settings.job,
                                                 ReleaseGates({settings.releaseList, settings.releaseKeys}, optionsGate));
    if (!imageError.isEmpty())
        problems << imageError + QStringLiteral(": nothing is flashed");
    // a setting refused keeps the station from flashing
    for (const QString &refusal : qAsConst(settings.refusals))
        problems << refusal + QStringLiteral(": nothing is flashed");
    // a factory link asked for and not to be had: no unit is taken
    QString factoryProblem;
    // Declared before the station and the window, so it is destroyed after both: the station is
    // handed a bare pointer to it.
    const std::unique_ptr<FactoryLink> factory = openStationFactory(settings, &factoryProblem);
    if (!factoryProblem.isEmpty())
        problems << factoryProblem + QStringLiteral(": nothing is flashed");
    // Only reported: this is not among the conditions for creating the station.
    if (!hidInitialise())
        problems << QStringLiteral("the HID library did not start: no unit in its firmware can be switched");
    for (const QString &problem : qAsConst(problems))
        std::fprintf(stderr, "firmware-line-station: %s\n", qPrintable(shownText(problem)));

    // Stays null when the image, the factory link or a refused setting forbids flashing; the
    // window still opens with the problems. Code below must therefore allow for a null station,
    // and a new reason that promises nothing is flashed has to join this condition too.
    std::unique_ptr<LineStation> station;
    if (imageError.isEmpty() && factoryProblem.isEmpty() && settings.refusals.isEmpty())
        station = std::make_unique<LineStation>(settings.job, QStringLiteral("history.sqlite"));
    StationWindow window(station.get(), settings.portNames, problems);
    followStationFactory(factory.get(), station.get(), window);
    // the options name the web face over the settings file's keys
    WebSettings web = settings.web;
    if (parser.isSet(kWeb))
        web.address = parser.value(kWeb);
    if (!webTokenOption.isEmpty())
        web.tokenFile = webTokenOption;
    QString webError;
    // Declared after the station and the factory link it is given, so it is destroyed before them.
    const std::unique_ptr<WebFace> webFace =
        WebFace::start(web, settings, problems, station.get(), factory.get(), QStringLiteral("history.sqlite"), &webError);
    // Unlike a bad image or factory link, a web face that fails ends the program, and does so
    // before start(), so no unit has been taken.
    if (!webError.isEmpty()) {
        std::fprintf(stderr, "firmware-line-station: %s\n", qPrintable(webError));
        return 2;
    }
    if (webFace) {
        std::fprintf(stdout, "firmware-line-station: live page, API and metrics at %s\n", qPrintable(webFace->url()));
        // Output to a pipe is buffered: without the flush, a program waiting for the address might
        // not see it until exit.
        std::fflush(stdout);
    }
    window.resize(960, 640);
    window.show();
    TerminationSignals terminationSignals;
    if (station) {
        // the station says stopped() once all is recorded
        stopThenInterrupt(terminationSignals, station.get());
        QObject::connect(station.get(), &LineStation::stopped, &app, &QApplication::quit);
        printVerdictsWithoutScreen(*station);
        // Started after the factory link, the termination signals and the verdict printing are
        // joined to it, so none of them misses the first unit.
        station->start();
    } else {
        // With no station there is nothing to record, so the signal may quit at once.
        QObject::connect(&terminationSignals, &TerminationSignals::received, &app, &QApplication::quit);
    }

    if (parser.isSet(kScreenshot)) {
        // "out.png,5" saves to out.png after 5 seconds; "out.png" alone takes the default of 3.
        // "out.png," has an empty second part, which is not a number and is refused.
        const QStringList parts = parser.value(kScreenshot).split(QLatin1Char(','));
        const QString file = parts.value(0);
        bool ok = false;
        const int seconds = parts.value(1, QStringLiteral("3")).toInt(&ok);
        if (!ok || seconds < 0 || seconds > 3600) {
            std::fprintf(stderr, "firmware-line-station: --screenshot: seconds from 0 to 3600, not %s\n",
                         qPrintable(parts.value(1)));
            return 2;
        }
        // The file name is captured by copy because it goes out of scope before the event loop
        // runs; the window outlives the loop. The limit of 3600 keeps the product at 3600000 ms,
        // well within an int.
        QTimer::singleShot(seconds * 1000, &window, [&window, file] {
            window.grab().save(file);
            QApplication::quit();
        });
    }
    return app.exec();
}
