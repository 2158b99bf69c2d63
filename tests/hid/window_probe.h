#pragma once

#include "app/boot.h"
#include "settings/settings.h"

#include <QSerialPort>
#include <QString>

// The port the window holds, and the settings written before it is made.

inline QString serialPortName(Boot &boot)
{
    return boot.findChild<QSerialPort *>()->portName();
}

// settings written into the working directory before the window reads them
inline void writeVendorSettings(const QString &homeVid, const QString &customVid)
{
    writeConfigString(kKeyHomeVid, homeVid);
    writeConfigString(kKeyCustomVid, customVid);
}
