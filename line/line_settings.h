#pragma once

#include "line/sent_image.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

// The keys every front-end of the line reads the same way, from whichever settings file it
// keeps: the window's file (group NQ_CONFIG) and the command's are the same file; the station
// keeps its own (group STATION). One reader, so that the same text gives the same values in
// the window, the station and firmware-line-flash; a flag is read as SettingsGroup::flag
// reads it (settings/settings.h).
struct LineSettings {
    std::optional<std::uint16_t> homeVendor;   // none: no home vendor's device is listed
    std::optional<std::uint16_t> customVendor; // none when missing or not a vendor ID
    bool imageInfoWanted = false;              // IsInfAck
    bool fastLine = false;                     // FastLine
    // AllErase: the image filled to its whole region before it is sent; the window's choice
    // when the key is missing
    bool allErase = kAllEraseByDefault;
    QString releaseList;                       // ReleaseList
    QString releaseKeys;                       // ReleaseKeys
    // a HomeVID or CustomVID that is not a vendor ID, one line each (settings/number_setting.h);
    // an empty or missing key is none
    QStringList problems;
};

// reads `group` of the INI file at `path`; `homeVendorWhenMissing` is the file's own default
// for a HomeVID key that is not there. A file that cannot be read gives the defaults.
LineSettings readLineSettings(const QString &path, const QString &group,
                              std::optional<std::uint16_t> homeVendorWhenMissing = std::nullopt);

// The window's settings file in the working directory, as the window and the command read it
// (afresh at each call, so that a hand edit takes effect at the next one). Before the file is
// made (the window makes it when it opens; a run of the command that flashes nothing makes
// none), the vendors are those of a new file.
LineSettings readWindowLineSettings();
