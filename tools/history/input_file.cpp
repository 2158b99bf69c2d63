#include "input_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool readRegularFile(const QString &path, qint64 limit, QByteArray *content, QString *reason)
{
    // opened without waiting (a FIFO would wait for a writer), then looked at as opened, so
    // that nothing can be swapped in between
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *reason = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    struct stat info{};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *reason = QStringLiteral("not a regular file");
        return false;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        *reason = file.errorString();
        return false;
    }
    // read one byte more than allowed: a file that grows meanwhile is still refused
    *content = file.read(limit + 1);
    if (content->size() > limit) {
        *reason = QStringLiteral("%1 bytes, more than %2").arg(info.st_size).arg(limit);
        content->clear();
        return false;
    }
    return true;
}
