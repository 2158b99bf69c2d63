#include "save_log_file.h"

#include "upgrade/attempt_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <unistd.h>

namespace {

// files of one second beyond this many are refused rather than searched for a free name
constexpr int kMaxLogFilesPerSecond = 1000;

bool nameTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

bool writeAll(QFileDevice &file, const QByteArray &content)
{
    return file.write(content) == content.size() && file.flush() && ::fsync(file.handle()) == 0;
}

} // namespace

bool saveLogFile(const QString &dirPath, const QDateTime &when, const QByteArray &content,
                 QString *savedPath, QString *error)
{
    const QString dir = QDir::toNativeSeparators(dirPath);
    QTemporaryFile temporary(dirPath + QStringLiteral("/.unsaved-log-XXXXXX"));
    // removed by hand: once renamed, the file must outlive this object
    temporary.setAutoRemove(false);
    if (!temporary.open()) {
        *error = QStringLiteral("cannot create a file in %1: %2").arg(dir, temporary.errorString());
        return false;
    }
    const QString temporaryPath = temporary.fileName();
    if (!writeAll(temporary, content)) {
        *error = QStringLiteral("cannot write %1 bytes in %2: %3")
                     .arg(content.size()).arg(dir, temporary.errorString());
        temporary.close();
        QFile::remove(temporaryPath);
        return false;
    }
    temporary.close();

    // the rename never replaces an existing file: a taken name moves on to the next ordinal
    for (int ordinal = 1; ordinal <= kMaxLogFilesPerSecond; ++ordinal) {
        const QString path = dirPath + QLatin1Char('/') + logFileName(when, ordinal);
        QFile file(temporaryPath);
        if (file.rename(path)) {
            *savedPath = path;
            return true;
        }
        if (!nameTaken(path)) {
            *error = QStringLiteral("cannot name the log %1: %2")
                         .arg(QDir::toNativeSeparators(path), file.errorString());
            QFile::remove(temporaryPath);
            return false;
        }
    }
    *error = QStringLiteral("more than %1 logs in one second in %2").arg(kMaxLogFilesPerSecond).arg(dir);
    QFile::remove(temporaryPath);
    return false;
}
