#include "app/boot.h"
#include "ui_boot.h"

#include "upgrade/attempt_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// files of one second beyond this many are dropped rather than searched for a free name
constexpr int kMaxLogFilesPerSecond = 1000;

bool nameTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

void Boot::writeLogFile()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString dirPath = QDir::currentPath() + QStringLiteral("/Log");
    if (!QFileInfo(dirPath).isDir())
        QDir().mkdir(dirPath);

    // kept in logText even when no file can be written
    appendClosingMessage(logText, ui->statusBar->currentMessage());

    // created exclusively: a failure in the same second as an earlier one gets the next
    // free name instead of overwriting that file
    for (int ordinal = 1; ordinal <= kMaxLogFilesPerSecond; ++ordinal) {
        QFile file(dirPath + QLatin1Char('/') + logFileName(now, ordinal));
        if (file.open(QIODevice::ReadWrite | QIODevice::NewOnly)) {
            file.write(logText.toUtf8());
            file.close();
            return;
        }
        if (!nameTaken(file.fileName()))
            return; // not a name clash: the directory is missing or not writable
    }
}
