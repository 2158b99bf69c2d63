/*
 * Supplies the station's name for attempt records from Qt's machine host name.
 */
#include "history/record_fields.h"

#include <QSysInfo>

QString stationName()
{
    return QSysInfo::machineHostName();
}
