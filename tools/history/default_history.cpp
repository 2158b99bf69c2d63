#include "default_history.h"

#include <QDir>
#include <QFileInfo>

QString toolWorkingDirectory()
{
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // unset, empty or relative: not to be used
    if (!QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(dataHome + QStringLiteral("/firmware-line-upgrade"));
}

QString defaultHistoryFile()
{
    if (QFileInfo::exists(kDefaultHistoryFile))
        return kDefaultHistoryFile;
    const QString installed = QDir(toolWorkingDirectory()).filePath(kDefaultHistoryFile);
    return QFileInfo::exists(installed) ? installed : QString();
}

QString noDefaultHistoryMessage()
{
    return QStringLiteral("%1: no such file in the current directory nor in %2/ (the installed tool's working "
                          "directory); --db FILE reads another")
        .arg(kDefaultHistoryFile, toolWorkingDirectory());
}
