#include "default_history.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString dataDirectory(const QString &program)
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // unset, empty or relative: not to be used
    if (!QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(dataHome + QLatin1Char('/') + program);
}

} // namespace

QString toolWorkingDirectory()
{
    return dataDirectory(QStringLiteral("firmware-line-upgrade"));
}

QString stationWorkingDirectory()
{
    return dataDirectory(QStringLiteral("firmware-line-station"));
}

QStringList defaultHistoryFiles()
{
    QStringList found;
    for (const QString &path : {kDefaultHistoryFile, QDir(toolWorkingDirectory()).filePath(kDefaultHistoryFile),
                                QDir(stationWorkingDirectory()).filePath(kDefaultHistoryFile)}) {
        if (QFileInfo::exists(path))
            found << path;
    }
    return found;
}

QString defaultHistoryFile()
{
    return defaultHistoryFiles().value(0);
}

QString noDefaultHistoryMessage()
{
    return QStringLiteral("%1: no such file in the current directory nor in %2/ (the installed tool's working "
                          "directory) nor in %3/ (the station's); --db FILE reads another")
        .arg(kDefaultHistoryFile, toolWorkingDirectory(), stationWorkingDirectory());
}
