// firmware-line-station: many units flashed at once, each on its own USB port

#include "hid/hid_channel.h"
#include "station/line_station.h"
#include "station/station_image.h"
#include "station/window/station_settings.h"
#include "station/window/station_window.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("firmware-line-station"));
    QApplication::setApplicationVersion(QStringLiteral(BOOT_TOOL_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Flashes many units at once, each on its own USB port. Reads its settings from %1 and keeps its\n"
        "history in history.sqlite and its failure logs in Log/, all in the working directory.")
                                         .arg(kStationSettingsFile));
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                  QStringLiteral("Saves the window as an image after <seconds> and quits."),
                                  QStringLiteral("file,seconds"));
    parser.addOption(screenshot);
    QCommandLineOption userData(QStringLiteral("user-data"),
                                QStringLiteral("Works in $XDG_DATA_HOME/firmware-line-station (made when missing)."));
    parser.addOption(userData);
    parser.process(app);
    if (parser.isSet(userData)) {
        QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
        // unset, empty or relative: not to be used
        if (!QDir::isAbsolutePath(dataHome))
            dataHome = QDir::homePath() + QStringLiteral("/.local/share");
        const QString dir = dataHome + QStringLiteral("/firmware-line-station");
        if (!QDir().mkpath(dir) || !QDir::setCurrent(dir)) {
            std::fprintf(stderr, "firmware-line-station: cannot work in %s\n", qPrintable(dir));
            return 1;
        }
    }

    StationSettings settings = readStationSettings();
    QStringList problems = settings.problems;
    if (!QFileInfo::exists(kStationSettingsFile))
        problems.prepend(QStringLiteral("no %1 in the working directory").arg(kStationSettingsFile));
    const QString imageError = loadStationImage(settings.imagePath, settings.allErase, settings.job,
                                                 settings.releaseList, settings.releaseKeys);
    if (!imageError.isEmpty())
        problems << imageError + QStringLiteral(": nothing is flashed");
    if (!hidInitialise())
        problems << QStringLiteral("the HID library did not start: no unit in its firmware can be switched");

    std::unique_ptr<LineStation> station;
    if (imageError.isEmpty())
        station = std::make_unique<LineStation>(settings.job, QStringLiteral("history.sqlite"));
    StationWindow window(station.get(), settings.portNames, problems);
    window.resize(960, 640);
    window.show();
    if (station)
        station->start();

    if (parser.isSet(screenshot)) {
        const QStringList parts = parser.value(screenshot).split(QLatin1Char(','));
        const QString file = parts.value(0);
        const int seconds = parts.value(1, QStringLiteral("3")).toInt();
        QTimer::singleShot(seconds * 1000, &window, [&window, file] {
            window.grab().save(file);
            QApplication::quit();
        });
    }
    return app.exec();
}
