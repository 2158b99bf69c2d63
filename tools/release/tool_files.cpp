/*
 * Moves whole files between disk and memory, and ends the command with a failure naming the path
 * when a step goes wrong. New files go through POSIX calls, for exclusive creation and an exact
 * mode; replacements go through QSaveFile, which renames a finished temporary file over the
 * target.
 */
#include "tool_files.h"

#include "release/bounded_file.h"
#include "release_tool_error.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

[[noreturn]] void failWith(const QString &path, int error)
{
    throwFailure(QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

// write() may take fewer bytes than asked: if 4 of 10 go out, the next round sends 6 from offset
// 4. On false, errno still holds the cause.
bool writeAll(int fd, const QByteArray &bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

bool pathTaken(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

void writeNewFile(const QString &path, const QByteArray &bytes, unsigned mode)
{
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL with O_CREAT also refuses a symbolic link, dangling or not
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        failWith(path, errno);
    const bool written = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    // Saved at once, since close() and unlink() can overwrite errno.
    const int error = errno;
    if (::close(fd) != 0 || !written) {
        ::unlink(name.constData());
        failWith(path, written ? errno : error);
    }
}

void replaceFile(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // The chain stops at the first failure, so commit() is not reached after a short write and the
    // old file stays.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throwFailure(QStringLiteral("%1: %2").arg(path, file.errorString()));
}

QByteArray readInputFile(const QString &path, qint64 maxBytes)
{
    const BoundedRead read = readRegularFile(path, maxBytes);
    if (!read.ok)
        throwFailure(QStringLiteral("%1: %2").arg(path, read.error));
    return read.bytes;
}
