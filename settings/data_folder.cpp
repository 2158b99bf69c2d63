/*
 * Works out the data folder of each program from the environment or the home folder; it only
 * builds the path and creates nothing.
 */
#include "data_folder.h"

#include <QDir>

namespace {

QString dataFolder(const QString &program)
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // unset, empty or relative: not to be used
    if (!QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    // cleanPath removes doubled slashes, as when XDG_DATA_HOME ends in one.
    return QDir::cleanPath(dataHome + QLatin1Char('/') + program);
}

} // namespace

QString toolWorkingDirectory()
{
    return dataFolder(QStringLiteral("firmware-line-upgrade"));
}

QString stationWorkingDirectory()
{
    return dataFolder(QStringLiteral("firmware-line-station"));
}
