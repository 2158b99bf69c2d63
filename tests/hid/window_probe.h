#pragma once

#include "app/boot.h"
#include "settings/settings.h"

#include <QString>

// The settings written before the window is made.

// settings written into the working directory before the window reads them
inline void writeVendorSettings(const QString &homeVid, const QString &customVid)
{
    writeConfigString(kKeyHomeVid, homeVid);
    writeConfigString(kKeyCustomVid, customVid);
}
