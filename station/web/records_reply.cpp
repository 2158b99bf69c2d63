// /api/v1/records: the station's records through the history reader's own code, read-only,
// on the web server's thread

#include "web_reply.h"

#include "attempt_row.h"
#include "history_source.h"
#include "reader_error.h"
#include "row_query.h"
#include "station/web/web_bounds.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// a whole number from `min` to `max` in the query, `fallback` when absent; false when not one
bool queryNumber(const QUrlQuery &query, const QString &key, qint64 min, qint64 max, qint64 fallback, qint64 *value)
{
    if (!query.hasQueryItem(key)) {
        *value = fallback;
        return true;
    }
    bool ok = false;
    *value = query.queryItemValue(key).toLongLong(&ok);
    return ok && *value >= min && *value <= max;
}

} // namespace

WebReply recordsReply(const QUrlQuery &query, const QString &historyFile)
{
    qint64 since = 0;
    qint64 limit = 0;
    if (!queryNumber(query, QStringLiteral("since"), 0, std::numeric_limits<qint64>::max(), 0, &since))
        return errorReply(400, QStringLiteral("since: a record number, 0 or more"));
    if (!queryNumber(query, QStringLiteral("limit"), 1, web_bounds::kMostRecords, web_bounds::kDefaultRecords, &limit))
        return errorReply(400, QStringLiteral("limit: from 1 to %1").arg(web_bounds::kMostRecords));
    if (historyFile.isEmpty())
        return WebReply{200, "application/json", "[\n]\n", {}};
    QJsonArray records;
    try {
        HistorySource source;
        source.databaseFile = historyFile;
        HistoryDatabase history(source);
        // the first `limit` records numbered after `since`, shown in the order they started, as
        // the reader lists them: the highest number among them is where the next page begins
        SqlCondition where;
        where.add(QStringLiteral("%1 IN (SELECT %1 FROM attempts WHERE %1 > ? ORDER BY %1 LIMIT ?)").arg(history.localId()),
                  {since, limit});
        forEachRow(history, where, RowOrder::OldestFirst, int(limit),
                   [&records](const AttemptRow &row) { records.append(rowJson(row)); });
    } catch (const ReaderError &error) {
        return errorReply(503, error.message);
    }
    // as firmware-line-history list --json writes them: an indented array
    return WebReply{200, "application/json", QJsonDocument(records).toJson(QJsonDocument::Indented), {}};
}
