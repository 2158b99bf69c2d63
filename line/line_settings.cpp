#include "line_settings.h"

#include "hid/device_ids.h"
#include "settings/number_setting.h"
#include "settings/settings.h"

#include <QSettings>

bool settingIsOn(const QString &text)
{
    const QString flag = text.trimmed().toLower();
    return !flag.isEmpty() && flag != QLatin1String("0") && flag != QLatin1String("false");
}

LineSettings readLineSettings(const QString &path, const QString &group,
                              std::optional<std::uint16_t> homeVendorWhenMissing)
{
    LineSettings line;
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(group);
    const auto text = [&file](const QString &key) { return file.value(key).toString(); };
    line.homeVendor = file.contains(kKeyHomeVid) ? vendorIdFromText(text(kKeyHomeVid)) : homeVendorWhenMissing;
    line.customVendor = vendorIdFromText(text(kKeyCustomVid));
    for (const QString &key : {kKeyHomeVid, kKeyCustomVid}) {
        if (!text(key).trimmed().isEmpty())
            line.problems << readNumberSetting(key, text(key), kVendorIdRange).problem;
    }
    line.problems.removeAll(QString());
    line.imageInfoWanted = settingIsOn(text(kKeyIsInfAck));
    line.fastLine = settingIsOn(text(kKeyFastLine));
    line.allErase = file.contains(kKeyAllErase) ? settingIsOn(text(kKeyAllErase)) : kAllEraseByDefault;
    line.releaseList = text(kKeyReleaseList);
    line.releaseKeys = text(kKeyReleaseKeys);
    file.endGroup();
    return line;
}

LineSettings readWindowLineSettings()
{
    return readLineSettings(kConfigFileName, kConfigGroup);
}
