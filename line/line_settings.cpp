/*
 * Fills a LineSettings from one group of a settings file, then, for the window's file only, puts
 * other vendors in its place when that file does not exist yet.
 */
#include "line_settings.h"

#include "hid/device_ids.h"
#include "settings/number_setting.h"
#include "settings/settings.h"

#include <QFileInfo>

LineSettings readLineSettings(const QString &path, const QString &group,
                              std::optional<std::uint16_t> homeVendorWhenMissing)
{
    LineSettings line;
    const SettingsGroup file(path, group);
    // The key's presence decides, not its text: a HomeVID that is there but is no vendor ID does
    // not fall back to homeVendorWhenMissing.
    line.homeVendor = file.contains(kKeyHomeVid) ? vendorIdFromText(file.text(kKeyHomeVid)) : homeVendorWhenMissing;
    line.customVendor = vendorIdFromText(file.text(kKeyCustomVid));
    for (const QString &key : {kKeyHomeVid, kKeyCustomVid}) {
        if (!file.text(key).trimmed().isEmpty())
            line.problems << readNumberSetting(key, file.text(key), kVendorIdRange).problem;
    }
    // QString() equals an empty string as well as a null one, so the entries of values without a
    // problem drop out in either form.
    line.problems.removeAll(QString());
    line.imageInfoWanted = file.flag(kKeyIsInfAck);
    line.fastLine = file.flag(kKeyFastLine);
    line.allErase = file.contains(kKeyAllErase) ? file.flag(kKeyAllErase) : kAllEraseByDefault;
    line.releaseList = file.text(kKeyReleaseList);
    line.releaseKeys = file.text(kKeyReleaseKeys);
    return line;
}

LineSettings readWindowLineSettings()
{
    const bool made = QFileInfo::exists(kConfigFileName);
    LineSettings line = readLineSettings(kConfigFileName, kConfigGroup);
    if (!made) {
        line.homeVendor = vendorIdFromText(readConfigOrDefault(kKeyHomeVid).toString());
        line.customVendor = vendorIdFromText(readConfigOrDefault(kKeyCustomVid).toString());
    }
    return line;
}
