/*
 * Takes write access to a file away for the object's life: by the mode alone for an ordinary user,
 * with the immutable attribute on top for root, whom the mode does not stop. problem() tells
 * whether it worked.
 */
#include "read_only_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// sets or clears the immutable attribute; the error text, or an empty one
QString setImmutable(const QString &path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    int flags = 0;
    QString error;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        error = QString::fromLocal8Bit(std::strerror(errno));
    } else {
        // Only the one bit changes; the file's other attributes are written back as read.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0)
            error = QString::fromLocal8Bit(std::strerror(errno));
    }
    ::close(fd);
    return error;
}

} // namespace

ReadOnlyFile::ReadOnlyFile(const QString &path) : filePath(path)
{
    // The mode comes first, as an immutable file refuses chmod().
    if (::chmod(QFile::encodeName(path).constData(), 0444) != 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    if (::geteuid() != 0)
        return;
    const QString error = setImmutable(path, true);
    if (!error.isEmpty())
        why = QStringLiteral("root writes it all the same, and it cannot be made immutable: ") + error;
    immutable = error.isEmpty();
}

ReadOnlyFile::~ReadOnlyFile()
{
    // For the same reason the attribute has to be cleared before the mode is restored.
    if (immutable)
        setImmutable(filePath, false);
    ::chmod(QFile::encodeName(filePath).constData(), 0644);
}
