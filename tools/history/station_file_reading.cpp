/*
 * Chooses how to open a station's SQLite file for reading, by its journal mode and the files
 * beside it, and opens it. stationFileUri() makes the choice and, where needed, copies the file to
 * a temporary directory; openStationFile() applies the resulting URI and access mode to a Qt
 * connection.
 */
#include "station_file_reading.h"

#include "history/central_database.h"
#include "reader_error.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QTemporaryDir>
#include <QUrl>

namespace {

constexpr int kBusyTimeoutMs = 5000;

// the journal mode written in the file's header: its read and write versions are 2 in WAL mode
bool isWalFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = file.read(20);
    // The magic text is 16 bytes with its closing zero, which the literal's size includes; bytes
    // 18 and 19 are the write and read versions. A shorter or unreadable file counts as not WAL.
    return header.size() == 20 && header.startsWith(QByteArrayLiteral("SQLite format 3\0"))
        && header.at(18) == 2 && header.at(19) == 2;
}

QString uriOf(const QString &path, const QString &parameters)
{
    // Full encoding turns a ? or # in the path into %3F or %23, so that it cannot be read as the
    // start of the parameters.
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded) + parameters;
}

void open(QSqlDatabase &db, const QString &uri, const QString &shownPath, bool readOnly)
{
    db.setDatabaseName(uri);
    // Without QSQLITE_OPEN_URI the whole URI would be taken as a plain file name, and mode and
    // immutable would have no effect.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1%2")
                             .arg(kBusyTimeoutMs)
                             .arg(readOnly ? QStringLiteral(";QSQLITE_OPEN_READONLY") : QString()));
    if (!db.open())
        throwSourceError(QStringLiteral("cannot open %1: %2").arg(shownPath, firstErrorLine(db.lastError())));
}

void copyFile(const QString &from, const QString &to, const QString &shownPath)
{
    QFile source(from);
    if (!source.copy(to))
        throwSourceError(QStringLiteral("cannot read %1: %2").arg(shownPath, source.errorString()));
}

} // namespace

StationFileUri stationFileUri(const QString &path, std::unique_ptr<QTemporaryDir> *copyDir)
{
    const QFileInfo info(path);
    if (!info.exists())
        throwSourceError(QStringLiteral("%1: no such file").arg(path));
    if (!info.isFile())
        throwSourceError(QStringLiteral("%1: not a file").arg(path));

    const bool wal = QFileInfo::exists(path + QStringLiteral("-wal"));
    const bool sharedMemory = QFileInfo::exists(path + QStringLiteral("-shm"));
    if (!isWalFile(path) || (wal && sharedMemory))
        return {uriOf(path, QStringLiteral("?mode=ro")), true};
    // A -shm left without its -wal comes here too: there is no journal to read.
    if (!wal)
        return {uriOf(path, QStringLiteral("?mode=ro&immutable=1")), true};
    *copyDir = std::make_unique<QTemporaryDir>();
    // The directory already belongs to the caller here, so it outlives this function, and the copy
    // with it.
    if (!(*copyDir)->isValid())
        throwSourceError(QStringLiteral("cannot read %1: no private directory for a copy of it").arg(path));
    const QString copy = (*copyDir)->filePath(QStringLiteral("history.sqlite"));
    copyFile(path, copy, path);
    // SQLite finds a journal by the database's name plus -wal, so the copied pair must keep
    // matching names.
    copyFile(path + QStringLiteral("-wal"), copy + QStringLiteral("-wal"), path);
    // No mode=ro here: recovering the journal writes a new -shm beside the copy, which a read-only
    // connection may not do.
    return {uriOf(copy, QString()), false};
}

void openStationFile(QSqlDatabase &db, const QString &path, std::unique_ptr<QTemporaryDir> *copyDir)
{
    const StationFileUri file = stationFileUri(path, copyDir);
    open(db, file.uri, path, file.readOnly);
}
