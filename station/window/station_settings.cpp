#include "station_settings.h"

#include "line/line_settings.h"

#include <QDir>
#include <QSettings>

StationSettings readStationSettings(const QString &path)
{
    StationSettings settings;
    // the keys every front-end reads alike; the station's file names its home vendor when
    // it leaves HomeVID out
    const LineSettings line = readLineSettings(path, QStringLiteral("STATION"), std::uint16_t(0x7a3c));
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("STATION"));
    const QVariant ports = file.value(QStringLiteral("Ports"));
    const QStringList portSetting = ports.type() == QVariant::StringList ? ports.toStringList()
                                                                          : QStringList{ports.toString()};
    StationJob &job = settings.job;
    settings.ports = portSetting;
    settings.fastLine = line.fastLine;
    job.ports = PortPattern::parse(portSetting);
    job.namedPorts = exactPositions(portSetting, job.ports);
    settings.problems << job.ports.errors();
    if (job.ports.allowsNothing())
        settings.problems << QStringLiteral("Ports allows no port: no unit is flashed");
    settings.imagePath = file.value(QStringLiteral("BinPath")).toString();
    settings.allErase = line.allErase;
    settings.releaseList = line.releaseList;
    settings.releaseKeys = line.releaseKeys;
    job.timing = lineTiming(line.fastLine);
    job.imageInfoWanted = line.imageInfoWanted;
    job.homeVendor = line.homeVendor;
    job.customVendor = line.customVendor;
    bool ok = false;
    const int seconds = file.value(QStringLiteral("ComeBackSeconds"), 10).toInt(&ok);
    if (!ok || seconds < 1 || seconds > 600)
        settings.problems << QStringLiteral("ComeBackSeconds is not a number of seconds from 1 to 600: 10 used");
    job.comeBackWait = std::chrono::seconds(ok && seconds >= 1 && seconds <= 600 ? seconds : 10);
    QString factoryProblem;
    settings.factory = readFactorySettings([&file](const QString &key) { return file.value(key).toString(); },
                                           &factoryProblem);
    if (!factoryProblem.isEmpty())
        settings.problems << factoryProblem + QStringLiteral(": the factory link is off");
    settings.web.address = file.value(QStringLiteral("Web")).toString().trimmed();
    settings.web.tokenFile = file.value(QStringLiteral("WebToken")).toString();
    settings.web.certificateFile = file.value(QStringLiteral("WebCertificate")).toString();
    settings.web.keyFile = file.value(QStringLiteral("WebKey")).toString();
    file.endGroup();
    file.beginGroup(QStringLiteral("PortNames"));
    for (const QString &key : file.childKeys())
        settings.portNames.insert(key, file.value(key).toString());
    file.endGroup();
    job.logDir = QDir::currentPath() + QStringLiteral("/Log");
    return settings;
}
