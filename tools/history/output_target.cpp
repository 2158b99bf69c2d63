/*
 * Sends bytes either into a QSaveFile, which replaces a regular file only on commit, or straight
 * into an open stream: standard output, a FIFO or a character device. The constructor chooses by
 * what the name refers to and leaves exactly one of saveFile and stream set, on which the other
 * methods rely. Callers write first and call commit() last; without it a regular file keeps its
 * former content.
 */
#include "output_target.h"

#include "reader_error.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Call this right after the failed system call, before another one changes errno.
QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a directory");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    return QStringLiteral("not a file");
}

} // namespace

OutputTarget::OutputTarget(const QString &name)
    : name(name)
{
    int fd = -1;
    if (name == QLatin1String("-")) {
        // A duplicate, because the QFile closes its descriptor and standard output must stay open
        // after commit().
        fd = ::dup(STDOUT_FILENO);
    } else {
        struct stat info{};
        const bool exists = ::stat(QFile::encodeName(name).constData(), &info) == 0;
        // Any failure of stat() counts as a missing file; if the path cannot be used, opening the
        // QSaveFile reports why.
        if (!exists || S_ISREG(info.st_mode)) {
            saveFile = std::make_unique<QSaveFile>(name);
            if (!saveFile->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
                throwSourceError(QStringLiteral("cannot write %1: %2").arg(name, saveFile->errorString()));
            return;
        }
        if (!S_ISFIFO(info.st_mode) && !S_ISCHR(info.st_mode))
            throwUsageError(QStringLiteral("%1 is %2: give a file, a FIFO, a character device or - for standard "
                                           "output").arg(name, kindOf(info.st_mode)));
        // as it is: no O_CREAT, no O_TRUNC
        fd = ::open(QFile::encodeName(name).constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    }
    if (fd < 0)
        throwSourceError(QStringLiteral("cannot write %1: %2").arg(name, systemError()));
    stream = std::make_unique<QFile>();
    // QFile takes over the descriptor only when this succeeds, so a failure has to close it here.
    if (!stream->open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throwSourceError(QStringLiteral("cannot write %1: %2").arg(name, stream->errorString()));
    }
}

OutputTarget::~OutputTarget() = default;

QFileDevice &OutputTarget::device()
{
    if (saveFile)
        return *saveFile;
    return *stream;
}

void OutputTarget::write(const QByteArray &bytes)
{
    // A short write counts as a failure too, and without a buffer it shows here and not at a later
    // call.
    if (device().write(bytes) != bytes.size())
        throwSourceError(QStringLiteral("cannot write %1: %2").arg(name, device().errorString()));
}

void OutputTarget::commit()
{
    if (saveFile) {
        if (!saveFile->commit())
            throwSourceError(QStringLiteral("cannot write %1: %2").arg(name, saveFile->errorString()));
        return;
    }
    // Checked before close(), which returns no result.
    if (!stream->flush() || stream->error() != QFileDevice::NoError)
        throwSourceError(QStringLiteral("cannot write %1: %2").arg(name, stream->errorString()));
    stream->close();
}
