#include "save_log_file.h"

#include "files/log_file_name.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// files of one second beyond this many are refused rather than searched for a free name
constexpr int kMaxLogFilesPerSecond = 1000;
// a hidden name that no log name can take; tries at a free one
const QString kTemporaryPrefix = QStringLiteral("/.unsaved-log-");
constexpr int kTemporaryNameTries = 100;

bool nameTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString randomSuffix()
{
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString suffix;
    for (int i = 0; i < 6; ++i)
        suffix += QLatin1Char(kLetters[QRandomGenerator::global()->bounded(int(sizeof kLetters) - 1)]);
    return suffix;
}

// A new hidden file in `dirPath`, made with the mode of any new file under the umask (a
// temporary file's usual 0600 would keep the log from the line's other users). -1 with
// *error set when none can be made.
int createTemporary(const QString &dirPath, QString *path, QString *error)
{
    for (int i = 0; i < kTemporaryNameTries; ++i) {
        *path = dirPath + kTemporaryPrefix + randomSuffix();
        const int fd = ::open(QFile::encodeName(*path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            if (fd < 0)
                *error = systemError();
            return fd;
        }
    }
    *error = QStringLiteral("no free temporary name");
    return -1;
}

bool writeAll(int fd, const QByteArray &content)
{
    const char *data = content.constData();
    qint64 left = content.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        left -= written;
    }
    return ::fsync(fd) == 0;
}

// the rename itself is made durable by syncing the directory that holds the new name
void syncDirectory(const QString &dirPath)
{
    const int fd = ::open(QFile::encodeName(dirPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool saveLogFile(const QString &dirPath, const QDateTime &when, const QByteArray &content,
                 QString *savedPath, QString *error)
{
    return saveLogFile(dirPath, [&when](int ordinal) { return logFileName(when, ordinal); }, content, savedPath,
                       error);
}

bool saveLogFile(const QString &dirPath, const std::function<QString(int ordinal)> &nameOf,
                 const QByteArray &content, QString *savedPath, QString *error)
{
    const QString dir = QDir::toNativeSeparators(dirPath);
    QString temporaryPath;
    QString reason;
    const int fd = createTemporary(dirPath, &temporaryPath, &reason);
    if (fd < 0) {
        *error = QStringLiteral("cannot create a file in %1: %2").arg(dir, reason);
        return false;
    }
    const bool written = writeAll(fd, content);
    if (!written)
        reason = systemError();
    ::close(fd);
    if (!written) {
        *error = QStringLiteral("cannot write %1 bytes in %2: %3").arg(content.size()).arg(dir, reason);
        QFile::remove(temporaryPath);
        return false;
    }

    // the rename never replaces an existing file: a taken name moves on to the next ordinal
    for (int ordinal = 1; ordinal <= kMaxLogFilesPerSecond; ++ordinal) {
        const QString path = dirPath + QLatin1Char('/') + nameOf(ordinal);
        QFile file(temporaryPath);
        if (file.rename(path)) {
            syncDirectory(dirPath);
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
