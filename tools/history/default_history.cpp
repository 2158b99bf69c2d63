/*
 * Looks for the default history file in three places on each call and keeps nothing in between, so
 * a file that appears later is found by the next call.
 */
#include "default_history.h"

#include <QDir>
#include <QFileInfo>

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
    // value(0) gives an empty string for an empty list, where first() needs an element.
    return defaultHistoryFiles().value(0);
}

QString noDefaultHistoryMessage()
{
    return QStringLiteral("%1: no such file in the current directory nor in %2/ (the installed tool's working "
                          "directory) nor in %3/ (the station's); --db FILE reads another")
        .arg(kDefaultHistoryFile, toolWorkingDirectory(), stationWorkingDirectory());
}
