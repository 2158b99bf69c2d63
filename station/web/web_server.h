#pragma once

#include "station/web/web_settings.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

class EventStreams;
class PublishedStation;
struct MHD_Connection;
struct MHD_Daemon;

// The station's read-only face on the network, on libmicrohttpd's own thread: the live page,
// the JSON API, the event stream and the metrics, all read from what the station published
// (PublishedStation). GET and HEAD only; on an address other than loopback every request
// needs the bearer token. Each connection serves one request and is closed; web_bounds.h
// lists what a connection may take. A watchdog thread of its own drops connections whose
// request does not come in time and keeps quiet event streams alive.
class WebServer
{
public:
    // `historyFile`: the station's history, read for /api/v1/records (empty: none is kept)
    WebServer(PublishedStation &board, const QString &historyFile);
    ~WebServer();

    // Empty when it serves, else one line saying why not.
    QString start(const WebConfig &config);
    // "http://127.0.0.1:8080/" as it serves (its port chosen when it was asked for 0)
    QString url() const { return baseUrl; }
    void stop();

private:
    struct Connection;

    static int answer(void *server, MHD_Connection *connection, const char *url, const char *method,
                      const char *version, const char *upload, size_t *uploadSize, void **request);
    static void notify(void *server, MHD_Connection *connection, void **context, int code);
    int answerRequest(MHD_Connection *connection, Connection *info, const char *url, const char *method);
    // the reason a request is refused before it is looked at, as its status; 0 when it is not
    int refusal(MHD_Connection *connection, Connection *info, const char *method, QByteArray *text) const;
    bool authorised(MHD_Connection *connection) const;
    void watch();

    PublishedStation &board;
    const QString historyFile;
    std::unique_ptr<EventStreams> streams;
    MHD_Daemon *daemon = nullptr;
    QByteArray tokenDigest;  // SHA-256 of the token; empty: none is asked for
    QByteArray certificate;  // zero-terminated PEM, kept while the server runs
    QByteArray key;
    QString baseUrl;

    std::mutex mutex;  // guards what follows
    std::set<Connection *> connections;
    QMap<QByteArray, int> servedPerAddress;
    int served = 0;
    bool stopping = false;
    std::condition_variable wakeWatchdog;
    std::thread watchdog;
};
