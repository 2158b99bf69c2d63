#include "history/history_file.h"

#include "history/history_schema.h"
#include "history/record_columns.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <sys/stat.h>

namespace {

// SQLite's primary result codes for a file that is damaged or is not a database at all
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

// the device and inode of the file at path; false when there is none
bool fileIdentity(const QString &path, quint64 *device, quint64 *inode)
{
    struct stat info{};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    *device = info.st_dev;
    *inode = info.st_ino;
    return true;
}

const QString kWalSuffix = QStringLiteral("-wal");
const QString kSharedMemorySuffix = QStringLiteral("-shm");

QString newConnectionName()
{
    static QAtomicInt next;
    return QStringLiteral("station-history-%1").arg(next.fetchAndAddRelaxed(1));
}

HistoryFault faultOf(const QString &path, const QSqlError &error)
{
    HistoryFault fault;
    bool numeric = false;
    const int code = error.nativeErrorCode().toInt(&numeric) & 0xff; // primary of an extended code
    fault.damaged = numeric && (code == kSqliteCorrupt || code == kSqliteNotADatabase);
    const QString what = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    fault.reason = QStringLiteral("%1: %2").arg(path, what);
    return fault;
}

} // namespace

HistoryFile::HistoryFile(const QString &path)
    : filePath(path)
    , connectionName(newConnectionName())
{
}

HistoryFile::~HistoryFile()
{
    close();
}

bool HistoryFile::isOpen() const
{
    return QSqlDatabase::contains(connectionName)
        && QSqlDatabase::database(connectionName, false).isOpen();
}

bool HistoryFile::open(HistoryFault *fault)
{
    if (isOpen())
        return true;
    if (openConnection(fault))
        return true;
    close();
    return false;
}

bool HistoryFile::openConnection(HistoryFault *fault)
{
    const QFileInfo info(filePath);
    if (info.exists() && !info.isFile()) {
        *fault = HistoryFault{false, QStringLiteral("%1: not a regular file").arg(filePath)};
        return false;
    }

    QSqlDatabase db = QSqlDatabase::contains(connectionName)
        ? QSqlDatabase::database(connectionName, false)
        : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
    if (!db.isValid()) {
        *fault = HistoryFault{false, QStringLiteral("%1: the Qt SQLite driver is missing").arg(filePath)};
        return false;
    }
    db.setDatabaseName(filePath);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(kHistoryBusyTimeoutMs));
    if (!db.open()) {
        *fault = faultOf(filePath, db.lastError());
        return false;
    }

    // WAL: a commit appends to the journal, readers (the central sync, the reader program)
    // never block it, and a killed process leaves every committed record behind. NORMAL
    // syncs at checkpoints rather than at every commit (FULL costs a disk sync per record,
    // milliseconds on a busy disk): a power cut may lose the last records, never the file.
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !query.next()
        || query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        *fault = query.lastError().isValid()
            ? faultOf(filePath, query.lastError())
            : HistoryFault{false, QStringLiteral("%1: cannot switch to a WAL journal").arg(filePath)};
        return false;
    }
    query.finish();
    if (!query.exec(QStringLiteral("PRAGMA synchronous = NORMAL"))) {
        *fault = faultOf(filePath, query.lastError());
        return false;
    }
    query.finish();

    const QSqlError migration = migrateHistory(db);
    if (migration.type() != QSqlError::NoError) {
        *fault = faultOf(filePath, migration);
        return false;
    }
    // the file is there now: the journal switch has written it
    if (!fileIdentity(filePath, &openedDevice, &openedInode)) {
        *fault = HistoryFault{false, QStringLiteral("%1: removed while it was opened").arg(filePath)};
        return false;
    }
    return true;
}

void HistoryFile::closeLostFile()
{
    if (isOpen())
        QSqlQuery(QSqlDatabase::database(connectionName, false)).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    close();
}

bool HistoryFile::isStillAtItsPath() const
{
    quint64 device = 0;
    quint64 inode = 0;
    return fileIdentity(filePath, &device, &inode) && device == openedDevice && inode == openedInode;
}

void HistoryFile::close()
{
    if (!QSqlDatabase::contains(connectionName))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName);
}

bool HistoryFile::insert(const AttemptRecord &record, qint64 *localId, HistoryFault *fault)
{
    if (!open(fault))
        return false;

    QSqlDatabase db = QSqlDatabase::database(connectionName, false);
    if (!db.transaction()) {
        *fault = faultOf(filePath, db.lastError());
        return false;
    }
    QSqlQuery query(db);
    bool written = query.prepare(insertRecordStatement());
    if (written) {
        bindRecord(query, record);
        written = query.exec();
    }
    if (!written) {
        *fault = faultOf(filePath, query.lastError());
        query = QSqlQuery();
        db.rollback();
        return false;
    }
    const qint64 id = query.lastInsertId().toLongLong();
    query = QSqlQuery();
    if (!db.commit()) {
        *fault = faultOf(filePath, db.lastError());
        db.rollback();
        return false;
    }
    *localId = id;
    return true;
}

QString moveHistoryFileAside(const QString &path, QString *error)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString aside = QStringLiteral("%1.damaged-%2").arg(path, stamp);
    for (int ordinal = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++ordinal)
        aside = QStringLiteral("%1.damaged-%2-%3").arg(path, stamp).arg(ordinal);

    if (!QFile::rename(path, aside)) {
        *error = QStringLiteral("cannot rename %1 to %2").arg(path, aside);
        return QString();
    }
    // the journal belongs to the damaged file; keeping the pair together lets SQLite open
    // the moved file with what it holds
    for (const QString &suffix : {kWalSuffix, kSharedMemorySuffix}) {
        if (QFileInfo::exists(path + suffix))
            QFile::rename(path + suffix, aside + suffix);
    }
    return aside;
}
