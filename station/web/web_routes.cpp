/*
 * Answers the station's read-only GET paths from a copied snapshot of the published board, or
 * through recordsReply for the history. answerGet picks the reply by exact path. The station and
 * ports replies each take one snapshot and build everything from it, so the "seq" they carry
 * belongs to the same moment as the state beside it. errorReply gives failures one JSON shape, and
 * the web server uses it for its refusals too.
 */
#include "web_reply.h"

#include "hid/position_order.h"
#include "station/web/published_station.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace {

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// 0 before a start time is published. The timer is started only to read the current reference
// clock, so startedAtMs must come from that same clock for the difference to mean anything.
qint64 runningMs(const PublishedStation::Snapshot &now)
{
    if (now.startedAtMs == 0)
        return 0;
    QElapsedTimer clock;
    clock.start();
    return clock.msecsSinceReference() - now.startedAtMs;
}

QJsonArray portsArray(const PublishedStation::Snapshot &now)
{
    QStringList positions = now.ports.keys();
    std::sort(positions.begin(), positions.end(), positionBefore);
    QJsonArray ports;
    for (const QString &position : positions)
        ports.append(now.ports.value(position));
    return ports;
}

WebReply stationReply(const PublishedStation &board)
{
    const PublishedStation::Snapshot now = board.snapshot();
    QJsonObject station = now.station;
    const qint64 ms = runningMs(now);
    // Whole seconds, rounded down: 1999 ms gives 1.
    station.insert(QStringLiteral("uptime_seconds"), double(ms / 1000));
    QJsonObject lines = now.lines;
    // A line with the same key as a fixed value replaces it; running_ms and seq go in afterwards,
    // so no line can replace those.
    for (auto it = lines.begin(); it != lines.end(); ++it)
        station.insert(it.key(), it.value());
    station.insert(QStringLiteral("running_ms"), double(ms));
    station.insert(QStringLiteral("seq"), double(now.seq));
    return WebReply{200, "application/json", json(station), {}};
}

WebReply portsReply(const PublishedStation &board)
{
    const PublishedStation::Snapshot now = board.snapshot();
    const QJsonObject body{{QStringLiteral("seq"), double(now.seq)}, {QStringLiteral("ports"), portsArray(now)}};
    return WebReply{200, "application/json", json(body), {}};
}

} // namespace

WebReply errorReply(int status, const QString &text)
{
    return WebReply{status, "application/json",
                    QJsonDocument(QJsonObject{{QStringLiteral("error"), text}}).toJson(QJsonDocument::Compact) + '\n',
                    {}};
}

WebReply answerGet(const QByteArray &path, const QUrlQuery &query, const PublishedStation &board,
                   const QString &historyFile, int eventStreams)
{
    // Paths are compared whole, so "/metrics/" falls through to the 404.
    if (path == "/")
        return WebReply{200, "text/html; charset=utf-8", livePage(), {{"Content-Security-Policy", livePagePolicy()}}};
    if (path == "/api/v1/station")
        return stationReply(board);
    if (path == "/api/v1/ports")
        return portsReply(board);
    if (path == "/api/v1/records")
        return recordsReply(query, historyFile);
    if (path == "/metrics")
        return WebReply{200, "text/plain; version=0.0.4; charset=utf-8", metricsText(board, eventStreams), {}};
    return errorReply(404, QStringLiteral("no such path"));
}
