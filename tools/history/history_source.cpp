#include "history_source.h"

#include "history/central_database.h"
#include "reader_error.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>

namespace {

// A named Qt SQL connection that is removed again when it goes out of scope.
class ScopedConnection
{
public:
    explicit ScopedConnection(const QString &driver)
        : name(QStringLiteral("firmware-line-history-%1").arg(++counter))
    {
        db = QSqlDatabase::addDatabase(driver, name);
    }
    ~ScopedConnection()
    {
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
    }
    ScopedConnection(const ScopedConnection &) = delete;
    ScopedConnection &operator=(const ScopedConnection &) = delete;

    QSqlDatabase db;

private:
    static inline int counter = 0;
    QString name;
};

// the select list: the station file calls the local id "id"; the central database keeps
// times as timestamptz and flags as booleans, both read back in the station file's form. Last
// comes the file id: a central table of the first layout has none, nor needs a station's
// file one to tell its rows apart.
QString selectList(bool central, bool hasFileId)
{
    QStringList list;
    for (const RowColumn &column : rowColumns()) {
        const QString name = QString::fromLatin1(column.name);
        if (!central && name == QLatin1String("local_id"))
            list << QStringLiteral("id");
        else if (central && column.kind == RowColumn::Time)
            list << QStringLiteral("to_char(%1 AT TIME ZONE 'UTC', "
                                   "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')").arg(name);
        else if (central && column.kind == RowColumn::Flag)
            list << QStringLiteral("%1::int").arg(name);
        else
            list << name;
    }
    list << (central && hasFileId ? QStringLiteral("file_id") : QStringLiteral("''"));
    return list.join(QStringLiteral(", "));
}

QDateTime timeValue(const QVariant &value)
{
    QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    return time.isValid() ? time.toUTC() : QDateTime();
}

AttemptRow rowFromQuery(const QSqlQuery &q)
{
    int i = 0;
    auto next = [&q, &i] { return q.value(i++); };
    AttemptRow r;
    r.station = next().toString();
    r.localId = next().toLongLong();
    r.startedUtc = timeValue(next());
    r.endedUtc = timeValue(next());
    r.durationMs = next().toLongLong();
    r.result = next().toString();
    const QVariant failedStep = next();
    r.failedStep = failedStep.isNull() ? -1 : failedStep.toInt();
    r.failedStepName = next().toString();
    r.statusMessage = next().toString();
    r.stepLabel = next().toString();
    r.logFile = next().toString();
    r.deviceRow = next().toString();
    r.vendorId = next().toInt();
    r.productId = next().toInt();
    r.deviceSerial = next().toString();
    r.portName = next().toString();
    r.imagePath = next().toString();
    r.imageSize = next().toLongLong();
    r.imageSha256 = next().toString();
    r.chipModel = next().toString();
    r.bootImage = next().toInt() != 0;
    r.allErase = next().toInt() != 0;
    r.blockTotal = next().toInt();
    r.imageInfoChecked = next().toInt() != 0;
    r.successCount = next().toInt();
    r.failCount = next().toInt();
    r.toolVersion = next().toString();
    r.fileId = next().toString();
    return r;
}

// the first column a history's attempts table lacks, or an empty text
QString missingColumn(const QSqlDatabase &db, bool central)
{
    const QSqlRecord table = db.record(QStringLiteral("attempts"));
    for (const RowColumn &column : rowColumns()) {
        QString name = QString::fromLatin1(column.name);
        if (!central && name == QLatin1String("local_id"))
            name = QStringLiteral("id");
        if (!table.contains(name))
            return name;
    }
    return QString();
}

QVector<AttemptRow> readRows(QSqlDatabase &db, bool central, const QString &what)
{
    const bool hasFileId = central && db.record(QStringLiteral("attempts")).contains(QStringLiteral("file_id"));
    QSqlQuery q(db);
    q.setForwardOnly(true);
    const QString order = !central ? QStringLiteral("started_at, id")
        : hasFileId                ? QStringLiteral("started_at, station, file_id, local_id")
                                   : QStringLiteral("started_at, station, local_id");
    if (!q.exec(QStringLiteral("SELECT %1 FROM attempts ORDER BY %2").arg(selectList(central, hasFileId), order)))
        throwSourceError(QStringLiteral("cannot read %1: %2").arg(what, firstErrorLine(q.lastError())));
    QVector<AttemptRow> rows;
    while (q.next())
        rows << rowFromQuery(q);
    return rows;
}

QVector<AttemptRow> loadStationFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throwSourceError(QStringLiteral("%1: no such file").arg(path));
    if (!info.isFile())
        throwSourceError(QStringLiteral("%1: not a file").arg(path));

    ScopedConnection connection(QStringLiteral("QSQLITE"));
    QSqlDatabase &db = connection.db;
    // read-only, and never created: a URI with mode=ro
    db.setDatabaseName(QUrl::fromLocalFile(info.absoluteFilePath()).toString(QUrl::FullyEncoded)
                       + QStringLiteral("?mode=ro"));
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        throwSourceError(QStringLiteral("cannot open %1: %2").arg(path, firstErrorLine(db.lastError())));

    {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'attempts'")))
            throwSourceError(QStringLiteral("%1 is not a history database (%2)").arg(path, firstErrorLine(q.lastError())));
        if (!q.next() || q.value(0).toInt() == 0)
            throwSourceError(QStringLiteral("%1 is not a history database (it has no attempts table)").arg(path));
    }
    const QString missing = missingColumn(db, false);
    if (!missing.isEmpty())
        throwSourceError(QStringLiteral("%1 is not a history database (its attempts table has no column %2)")
                             .arg(path, missing));
    return readRows(db, false, path);
}

QVector<AttemptRow> loadCentral(const QString &service)
{
    if (!isValidServiceName(service))
        throwUsageError(QStringLiteral("'%1' is not a service name (letters, digits, '_', '.' and '-' only)")
                            .arg(service));
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        throwSourceError(QStringLiteral("cannot read service %1: Qt's PostgreSQL driver is not installed "
                                        "(Debian package libqt5sql5-psql)").arg(service));

    ScopedConnection connection(QStringLiteral("QPSQL"));
    QSqlDatabase &db = connection.db;
    db.setConnectOptions(centralConnectOptions(service));
    if (!db.open())
        throwSourceError(QStringLiteral("cannot reach service %1: %2").arg(service, firstErrorLine(db.lastError())));

    const QString what = QStringLiteral("service %1").arg(service);
    {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT to_regclass('attempts') IS NOT NULL")) || !q.next())
            throwSourceError(QStringLiteral("cannot read %1: %2").arg(what, firstErrorLine(q.lastError())));
        if (!q.value(0).toBool())
            throwSourceError(QStringLiteral("%1 holds no line history yet (it has no attempts table)").arg(what));
    }
    const QString missing = missingColumn(db, true);
    if (!missing.isEmpty())
        throwSourceError(QStringLiteral("%1 is not a line history (its attempts table has no column %2)")
                             .arg(what, missing));
    return readRows(db, true, what);
}

} // namespace

QString HistorySource::describe() const
{
    return service.isEmpty() ? databaseFile : QStringLiteral("service %1").arg(service);
}

QVector<AttemptRow> loadHistory(const HistorySource &source)
{
    if (!source.service.isEmpty())
        return loadCentral(source.service);
    return loadStationFile(source.databaseFile.isEmpty() ? kDefaultHistoryFile : source.databaseFile);
}
