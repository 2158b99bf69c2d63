// The station demo: the station window in a process that also hosts an emulated hub, so that
// anyone can watch many units flashed at once without a device. Units arrive on the hub's
// ports at random moments; the third has the wrong chip model, the sixth goes silent after
// start-boot. Unattended (offscreen), it prints a line per unit and the summary and exits 0
// when every unit got the verdict it should.

#include "demo_workspace.h"
#include "quit_on_signal.h"
#include "sample_image.h"

#include "emulator/device_profiles.h"
#include "emulator/preload.h"
#include "emulator/usb_bus.h"
#include "hid/hid_channel.h"
#include "operator/harmless_warnings.h"
#include "station/line_station.h"
#include "station/station_image.h"
#include "station/window/station_settings.h"
#include "factory/factory_link.h"
#include "station/window/station_factory.h"
#include "station/window/station_window.h"
#include "station/window/web_face.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

// Keeps a setup that failed apart from exit code 1, which means a unit got the wrong verdict or
// the time ran out.
constexpr int kSetupError = 2;
// Hub ports count from 1. On a shorter hub the odd units simply do not exist: with 4 ports, port 3
// is the one that fails.
constexpr int kWrongModelPort = 3;
constexpr int kSilentPort = 6;
// with the factory link's unit check, the factory refuses this unit (scripts/demo --factory)
constexpr int kRefusedPort = 5;
constexpr int kLatestArrivalMs = 4000;

// Flushed after each line, so that progress shows at once even when the output goes to a pipe.
void say(const QString &text)
{
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

int fail(const QString &text)
{
    std::fprintf(stderr, "station demo: %s\n", text.toUtf8().constData());
    return kSetupError;
}

// Writes into the current directory, so the change into the demo directory comes first. The hub
// number must be known too, as it is part of the port pattern.
bool writeStationSettings(int hub, bool fast)
{
    QFile file(kStationSettingsFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // scripts/demo --factory hands over its throw-away broker
    QString factory;
    if (!qEnvironmentVariableIsEmpty("FACTORY_BROKER"))
        factory = QStringLiteral("FactoryBroker=%1\nFactoryTarget=%2\nFactoryHandle=demo.flasher.station\n"
                                 "FactoryCredentials=%3\n")
                      .arg(qEnvironmentVariable("FACTORY_BROKER"), qEnvironmentVariable("FACTORY_TARGET"),
                           qEnvironmentVariable("FACTORY_CREDENTIALS"));
    // The unit check is added on top of a broker; without one, FACTORY_VALIDATE adds nothing to
    // the file.
    if (!factory.isEmpty() && !qEnvironmentVariableIsEmpty("FACTORY_VALIDATE"))
        factory += QStringLiteral("FactoryValidate=%1\nFactoryRequests=%2\nFactoryValidateSeconds=10\n")
                       .arg(qEnvironmentVariable("FACTORY_VALIDATE"), qEnvironmentVariable("FACTORY_REQUESTS"));
    // The factory lines go in at %4, ahead of [PortNames], so that they still belong to [STATION].
    // The first arg call replaces both places of %1: hub 2 gives Ports=1-2.* and the name entry
    // 1-2.1=first.
    const QByteArray text = QStringLiteral("[STATION]\nPorts=1-%1.*\nBinPath=%2\nFastLine=%3\nComeBackSeconds=10\n%4"
                                           "[PortNames]\n1-%1.1=first\n")
                                .arg(hub)
                                .arg(kSampleImageName, fast ? QStringLiteral("true") : QStringLiteral("false"), factory)
                                .toUtf8();
    return file.write(text) == text.size();
}

// what a unit at this hub port should end with
PortVerdict expectedVerdict(int hubPort)
{
    // Without FACTORY_VALIDATE in the environment this port holds an ordinary unit, which should
    // pass.
    if (hubPort == kRefusedPort && !qEnvironmentVariableIsEmpty("FACTORY_VALIDATE"))
        return PortVerdict::Refused;
    return hubPort == kWrongModelPort || hubPort == kSilentPort ? PortVerdict::Failed : PortVerdict::Passed;
}

// Keep in step with expectedVerdict: a fault given to a unit here without its verdict there counts
// as a wrong result and turns the exit code to 1.
emu::FamilyDeviceOptions demoUnit(int hubPort)
{
    emu::FamilyDeviceOptions unit =
        emu::profiledDevice(emu::DeviceProfile::Realistic, QStringLiteral("DEMO-%1").arg(hubPort));
    if (hubPort == kWrongModelPort)
        unit.bootLoader.chipModel = "LD-B2";
    if (hubPort == kSilentPort)
        unit.bootLoader.faults.silentFrom = emu::FaultPoint{emu::BootMessage::Kind::StartBoot};
    return unit;
}

} // namespace

// The order of the steps matters. The working directory comes before any file, the hub before the
// settings that name it, and the image and settings before they are read back. The station starts
// last, once the units are scheduled and the result handler is connected.
int main(int argc, char *argv[])
{
    int ports = 8;
    bool unattended = false;
    bool fast = false;
    QString requestedDir;
    int timeoutSeconds = 120;
    QString screenshotFile;
    bool web = false;
    {
        // Lives for this block alone: Qt allows one application object at a time, and the
        // QApplication follows below. Help and a mistyped option are thus answered without a
        // display.
        QCoreApplication commandLine(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("boot-station-demo"));
        QCommandLineParser parser;
        parser.setApplicationDescription(QStringLiteral("The station window on an emulated hub."));
        parser.addHelpOption();
        const QCommandLineOption station(QStringLiteral("station"), QStringLiteral("Ports of the hub, 1 to 16."),
                                         QStringLiteral("N"), QStringLiteral("8"));
        const QCommandLineOption dir(QStringLiteral("dir"), QStringLiteral("Working directory."), QStringLiteral("DIR"));
        const QCommandLineOption alone(QStringLiteral("unattended"), QStringLiteral("Runs by itself and exits."));
        const QCommandLineOption fastLine(QStringLiteral("fast"), QStringLiteral("The fast line timing."));
        const QCommandLineOption timeout(QStringLiteral("timeout"), QStringLiteral("Unattended: gives up after SECONDS."),
                                         QStringLiteral("SECONDS"), QStringLiteral("120"));
        const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                            QStringLiteral("Unattended: saves the window as FILE at the end."),
                                            QStringLiteral("FILE"));
        const QCommandLineOption webFace(QStringLiteral("web"),
                                         QStringLiteral("Serves the live page on a free loopback port, and says where; "
                                                        "unattended, it stays up after the summary until Ctrl-C."));
        parser.addOptions({station, dir, alone, fastLine, timeout, screenshot, webFace});
        // Ends the process itself on --help or an unknown option, so the lines below see known
        // options.
        parser.process(commandLine);
        bool ok = false;
        ports = parser.value(station).toInt(&ok);
        // Text that is no number makes toInt return 0 and clears ok, so it is refused just like a
        // count out of range.
        if (!ok || ports < 1 || ports > LineStation::kMaxPorts)
            return fail(QStringLiteral("--station takes a number of ports from 1 to %1").arg(LineStation::kMaxPorts));
        timeoutSeconds = parser.value(timeout).toInt(&ok);
        if (!ok || timeoutSeconds < 1)
            return fail(QStringLiteral("--timeout takes a number of seconds"));
        unattended = parser.isSet(alone);
        fast = parser.isSet(fastLine);
        requestedDir = parser.value(dir);
        screenshotFile = parser.value(screenshot);
        web = parser.isSet(webFace);
    }
    // The emulated bus needs the preload in this very process, so this comes before the bus and
    // the GUI are created.
    if (!emu::relaunchUnderPreload(argv))
        return kSetupError;
    const HarmlessWarningFilter harmless;
    QApplication app(argc, argv);
    // Needs the application object, which owns the signal watcher.
    quitOnTerminationSignals();
    QString error;
    const QString dir = makeDemoDirectory(requestedDir, error);
    if (dir.isEmpty())
        return fail(error);
    // From here on the image, the settings and history.sqlite are plain names relative to this
    // directory.
    if (!QDir::setCurrent(dir))
        return fail(QStringLiteral("cannot change into %1").arg(dir));
    say(QStringLiteral("station demo working directory: %1").arg(dir));

    emu::UsbBus bus;
    if (!bus.isActive())
        return fail(QStringLiteral("the emulated USB bus is not available: %1").arg(bus.errorString()));
    // Created before the settings are written, because the number it returns goes into their port
    // pattern.
    const int hub = bus.addHub(ports);
    QFile image(kSampleImageName);
    // The size compared with is sampleImage's default, so a size passed here would have to change
    // both. The settings are written once the image has gone in whole.
    if (!image.open(QIODevice::WriteOnly) || image.write(sampleImage(emu::kDefaultChipModel)) != kSampleImageSize
        || !writeStationSettings(hub, fast))
        return fail(QStringLiteral("cannot write the image and the settings into %1").arg(dir));
    image.close();
    hidInitialise();

    StationSettings settings = readStationSettings();
    const QString imageError = loadStationImage(settings.imagePath, settings.allErase, settings.job);
    if (!imageError.isEmpty())
        return fail(imageError);
    // as the station's program: a factory link asked for and not to be had takes no unit
    QString factoryProblem;
    // Declared ahead of the station, the window and the page: locals are destroyed in reverse
    // order, so the link outlives those that are handed its plain pointer.
    const std::unique_ptr<FactoryLink> factory = openStationFactory(settings, &factoryProblem);
    if (!factoryProblem.isEmpty())
        return fail(factoryProblem + QStringLiteral(": nothing is flashed"));
    say(QStringLiteral("station: %1 ports on the hub at 1-%2, %3 timing").arg(ports).arg(hub).arg(fast ? "fast" : "standard"));
    LineStation station(settings.job, QStringLiteral("history.sqlite"));
    StationWindow window(&station, settings.portNames, settings.problems);
    followStationFactory(factory.get(), &station, window);
    std::unique_ptr<WebFace> webFace;
    if (web) {
        WebSettings webSettings;
        // Port 0 lets the system pick a free one; the url printed below tells which.
        webSettings.address = QStringLiteral("127.0.0.1:0");
        QString webError;
        webFace = WebFace::start(webSettings, settings, settings.problems, &station, factory.get(),
                                 QStringLiteral("history.sqlite"), &webError);
        if (!webFace)
            return fail(webError);
        say(QStringLiteral("station demo: the live page is at %1 (its API, events and metrics too)").arg(webFace->url()));
    }
    window.resize(1000, 700);
    window.show();

    QList<std::shared_ptr<emu::FamilyDevice>> units;
    int wrong = 0;
    for (int hubPort = 1; hubPort <= ports; ++hubPort) {
        auto unit = std::make_shared<emu::FamilyDevice>(demoUnit(hubPort));
        units << unit;
        // Each unit arrives 0 to 3999 ms after this line, as bounded leaves out its upper limit.
        // The timers fire from the event loop, which is entered after station.start(). The lambda
        // keeps its own share of the unit.
        QTimer::singleShot(QRandomGenerator::global()->bounded(kLatestArrivalMs), &app, [&bus, unit, hub, hubPort] {
            if (bus.plug(unit, hub, hubPort))
                say(QStringLiteral("hub: unit DEMO-%1 arrived on 1-%2.%1").arg(hubPort).arg(hub));
        });
    }
    // Captures main's locals by reference, which holds because main does not return before the
    // event loop has ended.
    QObject::connect(&station, &LineStation::portFinished, &app, [&](const PortResult &result) {
        // The hub port is what follows the last dot: position 1-2.6 gives 6, the silent unit, for
        // which Failed is the expected verdict.
        const int hubPort = result.position.section(QLatin1Char('.'), -1).toInt();
        const bool asExpected = result.verdict == expectedVerdict(hubPort);
        wrong += asExpected ? 0 : 1;
        QString line = QStringLiteral("port %1 unit %2: %3 in %4 s")
                           .arg(result.position, result.serial, portVerdictText(result.verdict))
                           .arg(double(result.elapsedMs) / 1000.0, 0, 'f', 1);
        if (result.verdict == PortVerdict::Failed)
            line += QStringLiteral(" (%1, log %2)").arg(result.outcome.message, result.logFile);
        if (result.verdict == PortVerdict::Refused)
            line += QStringLiteral(" (%1)").arg(result.outcome.message);
        say(line + (asExpected ? QString() : QStringLiteral(" -- not what this unit should get")));
        // One unit is scheduled per port, so the number of ports is also the number of units to
        // wait for. Attended runs print no summary and stay open.
        if (unattended && station.passedTotal() + station.failedTotal() == ports) {
            const int total = ports;
            // With 8 units, 6 of them passed, in 120000 ms this prints a yield of 75.0 % and 240
            // devices per hour. The qMax keeps a running time of 0 from dividing by zero.
            say(QStringLiteral("station summary: %1 passed, %2 failed of %3 units; yield %4 %; %5 devices per hour")
                    .arg(station.passedTotal())
                    .arg(station.failedTotal())
                    .arg(total)
                    .arg(100.0 * station.passedTotal() / total, 0, 'f', 1)
                    .arg(qRound64(total * 3600000.0 / qMax<qint64>(1, station.runningMs()))));
            if (!screenshotFile.isEmpty())
                window.grab().save(screenshotFile);
            // the factory's last messages leave before the end, for a few seconds at most
            auto *leaving = new QTimer(&app);
            // Started before the connect, because the lambda takes a copy and measures from the
            // start time held in it.
            QElapsedTimer waited;
            waited.start();
            QObject::connect(leaving, &QTimer::timeout, &app, [&wrong, &factory, waited, web, leaving] {
                // Looks again every 100 ms while messages wait, for up to 5 seconds. Without a
                // factory link the first tick goes straight on.
                if (factory && factory->waitingNow() > 0 && waited.elapsed() <= 5000)
                    return;
                // With the page left up the process goes on, and a timer still running would
                // repeat the closing line at each tick.
                leaving->stop();
                // the page stays for people to look at
                if (web)
                    say(QStringLiteral("station demo: the line is done; the page stays up until Ctrl-C"));
                else
                    QCoreApplication::exit(wrong == 0 ? 0 : 1);
            });
            leaving->start(100);
        }
    });
    // With --web the run is meant to stay up, so --timeout has no effect there, nor in an attended
    // run. When the time runs out, the exit code is 1 whatever the verdicts so far.
    if (unattended && !web) {
        QTimer::singleShot(timeoutSeconds * 1000, &app, [timeoutSeconds] {
            say(QStringLiteral("station demo: not every unit had its verdict within %1 s").arg(timeoutSeconds));
            QCoreApplication::exit(1);
        });
    }
    // Started after portFinished is connected, so that no result goes uncounted.
    station.start();
    return app.exec();
}
