#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrlQuery>

class PublishedStation;

// One answer of the web face: its status, type and body, and its further headers.
struct WebReply {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
};

// an error answer: {"error": text} as JSON
WebReply errorReply(int status, const QString &text);

// What the station's GET paths answer, apart from the event stream: /, /api/v1/station,
// /api/v1/ports, /api/v1/records, /metrics; 404 for any other. `historyFile` is the station's
// history (empty: it keeps none), read on the caller's thread.
// `eventStreams`: how many are open, for /metrics
WebReply answerGet(const QByteArray &path, const QUrlQuery &query, const PublishedStation &board,
                   const QString &historyFile, int eventStreams);

// the records after record `since`, at most `limit`, as firmware-line-history list --json
// writes them
WebReply recordsReply(const QUrlQuery &query, const QString &historyFile);
// the Prometheus text exposition format, version 0.0.4
QByteArray metricsText(const PublishedStation &board, int eventStreams);
// the live page, and the Content-Security-Policy that lets only its own script and style run
QByteArray livePage();
QByteArray livePagePolicy();
