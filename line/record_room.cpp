/*
 * Weighs the bytes that a number of units may write against the free space on each folder's disk,
 * and words the first shortfall as a message.
 */
#include "record_room.h"

#include "upgrade/attempt_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <sys/statvfs.h>

namespace {

// the folder itself, or the nearest folder above it that exists
QString existingFolder(const QString &folder)
{
    // Absolute and clean first, so that each step up removes one folder and the loop is sure to
    // end at the root.
    QString path = QDir::cleanPath(QDir::current().absoluteFilePath(folder));
    while (!QFileInfo(path).isDir() && path != QLatin1String("/"))
        path = QFileInfo(path).absolutePath();
    return path;
}

// bytes this process may still write on the disk that holds `folder`; -1 when unknown
qint64 freeBytes(const QString &folder)
{
    struct statvfs disk = {};
    if (::statvfs(QFile::encodeName(folder).constData(), &disk) != 0)
        return -1;
    // f_bavail counts blocks of f_frsize bytes, without those reserved for privileged processes.
    return qint64(disk.f_bavail) * qint64(disk.f_frsize);
}

QString megabytes(qint64 bytes)
{
    return QStringLiteral("%1 MB").arg(QLocale::c().toString(double(bytes) / 1e6, 'f', 1));
}

} // namespace

qint64 roomForUnit(qint64 sentBytes)
{
    // An image of 1,000,000 bytes needs 4,000,000 + 262,144 = 4,262,144 bytes on top of
    // kLogTextLimit.
    return kLogTextLimit + 4 * sentBytes + kRoomForRecord;
}

QString recordRoomProblem(const QStringList &folders, int units, qint64 sentBytes)
{
    const qint64 needed = qint64(units) * roomForUnit(sentBytes);
    for (const QString &folder : folders) {
        const QString existing = existingFolder(folder);
        const qint64 free = freeBytes(existing);
        if (free >= 0 && free < needed)
            return QStringLiteral("no room to keep records: %1 free in %2, %3 needed")
                .arg(megabytes(free), existing, megabytes(needed));
    }
    return QString();
}
