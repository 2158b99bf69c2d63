/*
 * Opens a path once, checks the kind and size of the open descriptor, then reads it into memory up
 * to a limit, so the file that was checked is the file that is read. Each failure returns through
 * one helper with an error text and no bytes.
 */
#include "bounded_file.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

BoundedRead refused(const QString &error)
{
    return {false, QByteArray(), error};
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString tooLarge(qint64 maxBytes)
{
    return QStringLiteral("is larger than %1 bytes").arg(maxBytes);
}

// closes the descriptor on every way out
struct Descriptor
{
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

// maxBytes + 1 has to fit an int, since it sizes the buffer.
BoundedRead readRegularFile(const QString &path, qint64 maxBytes)
{
    if (path.isEmpty())
        return refused(QStringLiteral("no file named"));
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer
    const Descriptor file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    // The error text is built before the Descriptor's destructor runs, so close() cannot overwrite
    // the errno it reports.
    if (file.fd < 0)
        return refused(systemError(errno));

    struct stat status {};
    if (::fstat(file.fd, &status) != 0)
        return refused(systemError(errno));
    if (S_ISDIR(status.st_mode))
        return refused(QStringLiteral("is a directory"));
    if (!S_ISREG(status.st_mode))
        return refused(QStringLiteral("is not a regular file"));
    if (status.st_size > maxBytes)
        return refused(tooLarge(maxBytes));

    // one byte more than allowed tells a file that grew since fstat
    QByteArray bytes(int(maxBytes + 1), Qt::Uninitialized);
    qint64 got = 0;
    // read() may return less than asked, so this goes on until end of file or a full buffer. With
    // maxBytes 1024 the buffer holds 1025 bytes, and getting all 1025 means too large.
    while (got < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return refused(systemError(errno));
        if (n == 0)
            break;
        got += n;
    }
    if (got > maxBytes)
        return refused(tooLarge(maxBytes));
    bytes.truncate(int(got));
    return {true, bytes, QString()};
}
