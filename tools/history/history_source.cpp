/*
 * Opens a history for reading, from station files in SQLite or from a PostgreSQL service, and
 * supplies the SQL fragments with which one query text can serve both. The constructor picks the
 * store, makes sure that an attempts table exists and then lets checkColumns() note what that
 * table lacks. The expression methods answer from this state (central, hasFileId, absentColumns),
 * so they can be relied on only after construction. Several station files are put behind one
 * temporary view named attempts, so that run() and its callers need not know how many there are.
 */
#include "history_source.h"

#include "attempt_row.h"
#include "default_history.h"
#include "history/central_database.h"
#include "reader_error.h"
#include "station_file_reading.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>

namespace {

// SQLite's result codes for a file another connection holds
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;

// connections may be opened on more than one thread (the station's web face)
std::atomic<int> counter{0};

// SQLite's extended codes keep the primary code in their low byte: 261, a busy code with a detail,
// gives 261 & 0xff = 5 and counts as locked. A code that is not a number leaves numeric false and
// is no lock.
bool isLocked(const QSqlError &error)
{
    bool numeric = false;
    const int code = error.nativeErrorCode().toInt(&numeric) & 0xff;
    return numeric && (code == kSqliteBusy || code == kSqliteLocked);
}

} // namespace

QString HistorySource::describe() const
{
    if (!service.isEmpty())
        return QStringLiteral("service %1").arg(service);
    return (QStringList{databaseFile} + moreFiles).join(QStringLiteral(" and "));
}

// The order matters: Qt warns that a connection is still in use if removeDatabase() is called
// while a QSqlDatabase refers to it, so the member gives up its handle first.
HistoryDatabase::Connection::~Connection()
{
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
}

// Qt keeps connections in one registry by name, and adding a name again replaces the connection
// that had it. The counter therefore gives each object a name of its own.
HistoryDatabase::HistoryDatabase(const HistorySource &source)
    : connection{QStringLiteral("firmware-line-history-%1").arg(++counter), QSqlDatabase()}
{
    if (!source.service.isEmpty()) {
        openCentral(source.service);
    } else {
        if (source.databaseFile.isEmpty())
            throwSourceError(noDefaultHistoryMessage());
        // This comes first because addStationFiles() attaches to the connection opened here and
        // takes description as the name of the first file.
        openStationHistory(source.databaseFile);
        if (!source.moreFiles.isEmpty())
            addStationFiles(source.moreFiles);
    }
    checkColumns();
}

HistoryDatabase::~HistoryDatabase() = default;

void HistoryDatabase::openStationHistory(const QString &path)
{
    description = path;
    db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection.name);
    openStationFile(db, path, &copyDir);

    // SQLite reads a file only when a statement needs it, so a lock or a file of another format
    // may show itself only at this query. The error code tells the two apart.
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'attempts'"))) {
        if (isLocked(q.lastError()))
            throwSourceError(QStringLiteral("%1: locked by another program (%2)").arg(path, firstErrorLine(q.lastError())));
        throwSourceError(QStringLiteral("%1 is not a history database (%2)").arg(path, firstErrorLine(q.lastError())));
    }
    if (!q.next() || q.value(0).toInt() == 0)
        throwSourceError(QStringLiteral("%1 is not a history database (it has no attempts table)").arg(path));
}

void HistoryDatabase::addStationFiles(const QStringList &paths)
{
    // every column the reader reads, by its name in a station's file
    QStringList names{QStringLiteral("id")};
    // A station's file calls the record number id, which already heads the list, so local_id is
    // left out.
    for (const RowColumn &column : rowColumns()) {
        if (qstrcmp(column.name, "local_id") != 0)
            names << QString::fromLatin1(column.name);
    }
    // schemas and shown run in parallel: index 0 is the file already open, which SQLite calls
    // main, and the added ones follow as more1, more2 and so on.
    QStringList schemas{QStringLiteral("main")};
    QStringList shown{description};
    for (const QString &path : paths) {
        std::unique_ptr<QTemporaryDir> copy;
        const StationFileUri file = stationFileUri(path, &copy);
        // Kept in a member because the file attached below may be a copy in this directory, which
        // must last as long as the connection.
        moreCopyDirs.push_back(std::move(copy));
        const QString schema = QStringLiteral("more%1").arg(schemas.size());
        QSqlQuery attach(db);
        if (!attach.prepare(QStringLiteral("ATTACH DATABASE ? AS %1").arg(schema)))
            throwSourceError(QStringLiteral("cannot open %1: %2").arg(path, firstErrorLine(attach.lastError())));
        // The path travels as a bound value, so a quote in a file name needs no escaping.
        attach.addBindValue(file.uri);
        if (!attach.exec())
            throwSourceError(QStringLiteral("cannot open %1: %2").arg(path, firstErrorLine(attach.lastError())));
        schemas << schema;
        shown << path;
    }
    // one select per file; a column an older file lacks reads as empty there
    QStringList selects;
    for (int i = 0; i < schemas.size(); ++i) {
        const QString &schema = schemas.at(i);
        const QString path = shown.at(i);
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT name FROM %1.pragma_table_info('attempts')").arg(schema)))
            throwSourceError(QStringLiteral("cannot read %1: %2").arg(path, firstErrorLine(q.lastError())));
        QStringList present;
        while (q.next())
            present << q.value(0).toString();
        if (present.isEmpty())
            throwSourceError(QStringLiteral("%1 is not a history database (it has no attempts table)").arg(path));
        QStringList list;
        // UNION ALL matches columns by position, so every select must give the same names in the
        // same order; an empty string holds the place of a column that is left out.
        for (const QString &name : names) {
            if (present.contains(name)) {
                list << name;
                continue;
            }
            const bool addedLater = std::any_of(rowColumns().begin(), rowColumns().end(), [&name](const RowColumn &c) {
                return c.addedLater && name == QLatin1String(c.name);
            });
            if (!addedLater)
                throwSourceError(QStringLiteral("%1 is not a history database (its attempts table has no column %2)")
                                     .arg(path, name));
            list << QStringLiteral("'' AS %1").arg(name);
        }
        // The schema is spelled out, main included, because a bare attempts inside the view would
        // mean the view itself.
        selects << QStringLiteral("SELECT %1 FROM %2.attempts").arg(list.join(QStringLiteral(", ")), schema);
    }
    // a temporary view is found before the file's own table of that name
    QSqlQuery view(db);
    // A view in the temp schema leaves the station files unchanged, and SQLite lets only such a
    // view refer to tables of several databases. UNION ALL keeps every row, also when records of
    // two files share an id.
    if (!view.exec(QStringLiteral("CREATE TEMP VIEW attempts AS %1").arg(selects.join(QStringLiteral(" UNION ALL ")))))
        throwSourceError(QStringLiteral("cannot read %1: %2").arg(shown.join(QStringLiteral(" and ")),
                                                                  firstErrorLine(view.lastError())));
    description = shown.join(QStringLiteral(" and "));
}

void HistoryDatabase::openCentral(const QString &service)
{
    central = true;
    description = QStringLiteral("service %1").arg(service);
    // The name is checked before it becomes part of the connect options below.
    if (!isValidServiceName(service))
        throwUsageError(QStringLiteral("'%1' is not a service name (letters, digits, '_', '.' and '-' only)")
                            .arg(service));
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        throwSourceError(QStringLiteral("cannot read service %1: Qt's PostgreSQL driver is not installed "
                                        "(Debian package libqt5sql5-psql)").arg(service));

    db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection.name);
    db.setConnectOptions(centralConnectOptions(service));
    QString reason;
    if (!db.open())
        throwSourceError(QStringLiteral("cannot reach service %1: %2").arg(service, firstErrorLine(db.lastError())));
    if (!prepareCentralSession(db, kReaderTimeouts, &reason))
        throwSourceError(QStringLiteral("cannot read %1: %2").arg(description, reason));

    QSqlQuery q(db);
    // to_regclass() gives NULL for an unknown table instead of an error, so a service without
    // records gets its own message below and not a failed query's.
    if (!q.exec(QStringLiteral("SELECT to_regclass('attempts') IS NOT NULL")) || !q.next())
        throwSourceError(QStringLiteral("cannot read %1: %2").arg(description, firstErrorLine(q.lastError())));
    if (!q.value(0).toBool())
        throwSourceError(QStringLiteral("%1 holds no line history yet (it has no attempts table)").arg(description));
}

// every column the reader reads must be there: a table of another shape is no history
void HistoryDatabase::checkColumns()
{
    // asked of the table itself, so that a table another connection holds locked says so
    const QSqlRecord table = run(QStringLiteral("SELECT * FROM attempts LIMIT 0"), {}).record();
    hasFileId = central && table.contains(QStringLiteral("file_id"));
    for (const RowColumn &column : rowColumns()) {
        QString name = QString::fromLatin1(column.name);
        if (!central && name == QLatin1String("local_id"))
            name = QStringLiteral("id");
        if (table.contains(name))
            continue;
        // A later column is only noted, and column() then stands in for it; any other missing
        // column ends the construction. The view over several files already supplies such columns,
        // so there they are not noted.
        if (column.addedLater) {
            absentColumns << name;
            continue;
        }
        if (central)
            throwSourceError(QStringLiteral("%1 is not a line history (its attempts table has no column %2)")
                                 .arg(description, name));
        throwSourceError(QStringLiteral("%1 is not a history database (its attempts table has no column %2)")
                             .arg(description, name));
    }
}

QString HistoryDatabase::column(const QString &name) const
{
    return absentColumns.contains(name) ? QStringLiteral("''") : name;
}

QString HistoryDatabase::localId() const
{
    return central ? QStringLiteral("local_id") : QStringLiteral("id");
}

QString HistoryDatabase::fileId() const
{
    return hasFileId ? QStringLiteral("file_id") : QStringLiteral("''");
}

// The central times are turned to UTC before they are formatted: 14:00:00+02 on 2024-05-01 reads
// 2024-05-01T12:00:00.000Z. T and Z stand in double quotes so that to_char() copies them as they
// are.
QString HistoryDatabase::timeText(const QString &column) const
{
    if (!central)
        return column;
    return QStringLiteral("to_char(%1 AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')").arg(column);
}

// In a station's file the comparison is one of texts, which follows the time only while both sides
// have the same ISO form. The cast makes the central one a comparison of times.
QString HistoryDatabase::timeParameter() const
{
    return central ? QStringLiteral("CAST(? AS timestamptz)") : QStringLiteral("?");
}

QString HistoryDatabase::flag(const QString &column) const
{
    return central ? QStringLiteral("%1::int").arg(column) : column;
}

// Each key gets DESC, not just started_at, so that attempts with the same start time are turned
// round too, as runList() needs when it reverses its rows. A station's file read newest first
// gives "started_at DESC, id DESC".
QString HistoryDatabase::startOrder(bool newestFirst) const
{
    QStringList keys{QStringLiteral("started_at")};
    if (central) {
        keys << QStringLiteral("station");
        if (hasFileId)
            keys << QStringLiteral("file_id");
    }
    keys << localId();
    if (newestFirst) {
        for (QString &key : keys)
            key += QStringLiteral(" DESC");
    }
    return keys.join(QStringLiteral(", "));
}

// Both forms hold two placeholders, so the caller must bind the same name twice.
QString HistoryDatabase::fileNameEquals(const QString &column) const
{
    // the bound name holds no '/' (the caller checks): the column ends in "/" and the name
    if (central)
        return QStringLiteral("right(%1, length(CAST(? AS text)) + 1) = '/' || CAST(? AS text)").arg(column);
    // For a.bin the last 5 + 1 = 6 characters are compared with /a.bin: /x/a.bin matches, while
    // /x/ba.bin ends in ba.bin and does not.
    return QStringLiteral("substr(%1, -length(?) - 1) = '/' || ?").arg(column);
}

QSqlQuery HistoryDatabase::run(const QString &sql, const QVariantList &values)
{
    QSqlQuery q(db);
    // Set before the statement runs: without it Qt's SQLite driver would keep every row already
    // passed, and a walk over a whole history would hold it in memory.
    q.setForwardOnly(true);
    bool done = q.prepare(sql);
    for (const QVariant &value : values)
        q.addBindValue(value);
    done = done && q.exec();
    if (!done) {
        // Only SQLite's codes may be tested this way: PostgreSQL reports SQLSTATE codes, and some
        // of those, such as 57014, are all digits too.
        if (!central && isLocked(q.lastError()))
            throwSourceError(QStringLiteral("%1: locked by another program (%2)")
                                 .arg(description, firstErrorLine(q.lastError())));
        throwSourceError(QStringLiteral("cannot read %1: %2").arg(description, firstErrorLine(q.lastError())));
    }
    return q;
}
