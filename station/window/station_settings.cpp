#include "station_settings.h"

#include "hid/device_ids.h"
#include "line/line_settings.h"
#include "settings/number_setting.h"
#include "settings/settings.h"

#include <QDir>

StationSettings readStationSettings(const QString &path)
{
    StationSettings settings;
    // the keys every front-end reads alike; the station's file names its home vendor when
    // it leaves HomeVID out
    const LineSettings line = readLineSettings(path, QStringLiteral("STATION"), vendorIdFromText(kDefaultHomeVid));
    const SettingsGroup file(path, QStringLiteral("STATION"));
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
    settings.refusals << line.problems;
    // a numeric key that is not a number in its range is refused: nothing is flashed rather
    // than flashed with a value the operator did not set
    if (file.contains(kKeyComeBackSeconds)) {
        const NumberSetting comeBack = readNumberSetting(kKeyComeBackSeconds, file.value(kKeyComeBackSeconds).toString(),
                                                         kComeBackRange);
        if (comeBack.value)
            job.comeBackWait = std::chrono::seconds(*comeBack.value);
        else
            settings.refusals << comeBack.problem;
    }
    QString factoryProblem;
    settings.factory = readFactorySettings([&file](const QString &key) { return file.value(key).toString(); },
                                           &factoryProblem);
    // a link asked for stops the station when it cannot be had (openStationFactory); a value
    // wrong without FactoryBroker changes nothing but is said
    if (settings.factory.enabled())
        settings.factoryProblem = factoryProblem;
    else if (!factoryProblem.isEmpty())
        settings.problems << factoryProblem + QStringLiteral(": the factory link is off");
    settings.web.address = file.value(QStringLiteral("Web")).toString().trimmed();
    settings.web.tokenFile = file.value(QStringLiteral("WebToken")).toString();
    settings.web.certificateFile = file.value(QStringLiteral("WebCertificate")).toString();
    settings.web.keyFile = file.value(QStringLiteral("WebKey")).toString();
    const SettingsGroup names(path, QStringLiteral("PortNames"));
    for (const QString &key : names.keys())
        settings.portNames.insert(key, names.text(key));
    job.logDir = QDir::currentPath() + QStringLiteral("/Log");
    return settings;
}
