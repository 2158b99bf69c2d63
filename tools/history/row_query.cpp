/*
 * Reads attempt records from a history and hands them on one row at a time. Both entry points
 * share one SELECT, built by rowStatement() from the column list, the caller's condition and the
 * store's own start order. forEachRow() turns each result row into an AttemptRow.
 * forEachStoredRow() passes the raw values to a sink instead, through SQLite directly for a
 * station's file and through Qt SQL for the central database.
 */
#include "row_query.h"

#include "history_source.h"
#include "sqlite_rows.h"

#include <QSqlQuery>

namespace {

// every column of rowColumns(), as each store keeps it, then the file id
QString selectList(const HistoryDatabase &db)
{
    QStringList list;
    for (const RowColumn &column : rowColumns()) {
        const QString name = QString::fromLatin1(column.name);
        if (name == QLatin1String("local_id"))
            list << db.localId();
        else if (column.kind == RowColumn::Time)
            list << db.timeText(name);
        else if (column.kind == RowColumn::Flag)
            list << db.flag(name);
        else if (name == QLatin1String("image_sha256_of"))
            // a history of an older tool has no mark: its image hash is of the bytes sent
            list << QStringLiteral("coalesce(nullif(%1, ''), '%2')").arg(db.column(name), kImageHashOfSent);
        else
            list << db.column(name);
    }
    // The file id has no entry in rowColumns(), so it goes last and leaves every other position
    // equal to its index there.
    list << db.fileId();
    return list.join(QStringLiteral(", "));
}

AttemptRow rowFromQuery(const QSqlQuery &q)
{
    // Values are taken by position, not by name: the reads below must follow the order of
    // rowColumns() exactly, with the file id last. A column added or moved in one place only would
    // shift every later field without an error.
    int i = 0;
    auto next = [&q, &i] { return q.value(i++); };
    AttemptRow r;
    r.station = next().toString();
    r.localId = next().toLongLong();
    r.startedUtc = timeFromIsoUtc(next().toString());
    r.endedUtc = timeFromIsoUtc(next().toString());
    r.durationMs = next().toLongLong();
    r.result = next().toString();
    const QVariant failedStep = next();
    // NULL becomes -1, so that it stays distinct from a failure at step 0, which toInt() alone
    // would also give.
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
    r.position = next().toString();
    r.frontEnd = next().toString();
    r.releaseLabel = next().toString();
    r.releaseListSha256 = next().toString();
    r.sentSha256 = next().toString();
    r.imageSha256Of = next().toString();
    r.fileId = next().toString();
    return r;
}

QString rowStatement(const HistoryDatabase &db, const SqlCondition &where, RowOrder order)
{
    // One arg() call with three texts replaces the markers in a single pass, so a percent sign and
    // digit inside the condition would not be taken for a marker.
    return QStringLiteral("SELECT %1 FROM attempts WHERE %2 ORDER BY %3")
        .arg(selectList(db), where.sql(), db.startOrder(order == RowOrder::NewestFirst));
}

} // namespace

void forEachRow(HistoryDatabase &db, const SqlCondition &where, RowOrder order, int limit,
                const std::function<void(const AttemptRow &row)> &each)
{
    QString sql = rowStatement(db, where, order);
    if (limit > 0)
        sql += QStringLiteral(" LIMIT %1").arg(limit);
    QSqlQuery q = db.run(sql, where.values);
    while (q.next())
        each(rowFromQuery(q));
}

void forEachStoredRow(HistoryDatabase &db, const SqlCondition &where, RowOrder order, StoredRowSink &sink)
{
    // The size of rowColumns() is one less than the columns selected: the trailing file id is read
    // by rowFromQuery() but not handed to the sink.
    forEachStoredRow(db, rowStatement(db, where, order), where.values, rowColumns().size(), sink);
}

void forEachStoredRow(HistoryDatabase &db, const QString &sql, const QVariantList &values, int columns,
                      StoredRowSink &sink)
{
    if (!db.isCentral()) {
        forEachSqliteRow(db, sql, values, columns, sink);
        return;
    }
    // Through Qt SQL each value reaches the sink as other(), whatever its type, so a sink must
    // cope with texts and integers there too.
    QSqlQuery q = db.run(sql, values);
    while (q.next()) {
        for (int i = 0; i < columns; ++i)
            sink.other(i, q.value(i));
        sink.endRow();
    }
}
