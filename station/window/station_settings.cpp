#include "station_settings.h"

#include "hid/device_ids.h"

#include <QDir>
#include <QSettings>

namespace {

bool isTrue(const QVariant &value)
{
    const QString text = value.toString().trimmed().toLower();
    return !text.isEmpty() && text != QLatin1String("0") && text != QLatin1String("false");
}

} // namespace

StationSettings readStationSettings(const QString &path)
{
    StationSettings settings;
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(QStringLiteral("STATION"));
    const QVariant ports = file.value(QStringLiteral("Ports"));
    const QStringList portSetting = ports.type() == QVariant::StringList ? ports.toStringList()
                                                                          : QStringList{ports.toString()};
    StationJob &job = settings.job;
    job.ports = PortPattern::parse(portSetting);
    job.namedPorts = exactPositions(portSetting, job.ports);
    settings.problems << job.ports.errors();
    if (job.ports.allowsNothing())
        settings.problems << QStringLiteral("Ports allows no port: no unit is flashed");
    settings.imagePath = file.value(QStringLiteral("BinPath")).toString();
    settings.allErase = isTrue(file.value(QStringLiteral("AllErase")));
    settings.releaseList = file.value(QStringLiteral("ReleaseList")).toString();
    settings.releaseKeys = file.value(QStringLiteral("ReleaseKeys")).toString();
    job.timing = lineTiming(isTrue(file.value(QStringLiteral("FastLine"))));
    job.imageInfoWanted = isTrue(file.value(QStringLiteral("IsInfAck")));
    job.homeVendor = file.contains(QStringLiteral("HomeVID"))
                         ? vendorIdFromText(file.value(QStringLiteral("HomeVID")).toString())
                         : std::optional<std::uint16_t>(0x7a3c);
    job.customVendor = vendorIdFromText(file.value(QStringLiteral("CustomVID")).toString());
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
    file.endGroup();
    file.beginGroup(QStringLiteral("PortNames"));
    for (const QString &key : file.childKeys())
        settings.portNames.insert(key, file.value(key).toString());
    file.endGroup();
    job.logDir = QDir::currentPath() + QStringLiteral("/Log");
    return settings;
}
