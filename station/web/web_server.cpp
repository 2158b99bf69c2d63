/*
 * Runs the station's HTTP or HTTPS face on libmicrohttpd, with a watchdog thread beside the
 * daemon's own polling thread. A connection is counted and admitted in notify when it is accepted,
 * checked by refusal when its request arrives, and then answered by answerGet or handed to the
 * event streams. The connection set, the served counts and the stopping flag are shared between
 * threads under one mutex. start must succeed before there is anything to stop, and stop ends the
 * watchdog and the streams before the daemon.
 */
#include "web_server.h"

#include "station/web/event_streams.h"
#include "station/web/published_station.h"
#include "station/web/web_bounds.h"
#include "station/web/web_reply.h"

#include <QElapsedTimer>
#include <QUrlQuery>

#include <microhttpd.h>
#include <sodium.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

// one connection, from its accept to its close
struct WebServer::Connection {
    // Borrowed from the daemon, which closes it; the watchdog only shuts it down.
    int fd = -1;
    QByteArray address;     // the viewer's IP address
    QElapsedTimer since;    // its accept
    // Decided once in notify. The close must give back exactly what was counted, so this must not
    // change in between.
    bool admitted = false;  // counted among the connections served
    // Written by answerRequest and read by the watchdog, both under the server's mutex.
    bool requested = false; // its request came
    bool dropped = false;   // the watchdog shut it
};

namespace {

const char *const kTokenRealm = "Bearer realm=\"firmware-line-station\"";

// The result has the same length whatever the length of the text, which lets authorised compare
// tokens of different lengths.
QByteArray digest(const QByteArray &text)
{
    QByteArray out(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char *>(out.data()),
                       reinterpret_cast<const unsigned char *>(text.constData()), quint64(text.size()));
    return out;
}

// Empty for a missing address or another family; such connections then share one per-address
// count.
QByteArray addressText(const sockaddr *address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address && address->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(address)->sin_addr, text, sizeof text);
    else if (address && address->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr, text, sizeof text);
    return QByteArray(text);
}

MHD_Result countHeader(void *count, enum MHD_ValueKind, const char *, const char *)
{
    // Returning MHD_YES keeps the iteration going, so the count covers every header.
    ++*static_cast<int *>(count);
    return MHD_YES;
}

// Every answer but an open event stream goes out here. Returning MHD_NO makes the daemon close the
// connection without an answer.
MHD_Result queue(MHD_Connection *connection, const WebReply &reply)
{
    // The body is copied because the reply belongs to the caller and may be gone before the daemon
    // has sent it.
    MHD_Response *response =
        MHD_create_response_from_buffer(size_t(reply.body.size()), const_cast<char *>(reply.body.constData()),
                                        MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, reply.contentType.constData());
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    // The connection ends after this answer, which frees its place among those served.
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    for (const auto &header : reply.headers)
        MHD_add_response_header(response, header.first.constData(), header.second.constData());
    const MHD_Result queued = MHD_queue_response(connection, unsigned(reply.status), response);
    // Drops only this function's reference; a queued response is kept alive by the daemon until it
    // is sent.
    MHD_destroy_response(response);
    return queued;
}

} // namespace

WebServer::WebServer(PublishedStation &board, const QString &historyFile)
    : board(board)
    , historyFile(historyFile)
    , streams(std::make_unique<EventStreams>(board))
{
}

WebServer::~WebServer()
{
    stop();
}

// Returns an empty string on success, otherwise the reason to show. The watchdog and the board's
// callback are set up only once the daemon runs, so a failed start leaves neither behind.
QString WebServer::start(const WebConfig &config)
{
    // A negative result alone is failure: libsodium returns 1 when it was already initialised.
    if (sodium_init() < 0)
        return QStringLiteral("the web server cannot start: libsodium did not start");
    // Without a token the digest stays empty, which authorised takes as no token being required.
    if (!config.token.isEmpty())
        tokenDigest = digest(config.token);
    const bool tls = !config.certificate.isEmpty();
    if (tls && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
        return QStringLiteral("the web server cannot serve TLS: libmicrohttpd was built without it");
    // Held in members, not locals, so that the pointers put into the options outlive this call.
    certificate = config.certificate + '\0';
    key = config.key + '\0';

    sockaddr_storage address {};
    const bool six = config.host.protocol() == QAbstractSocket::IPv6Protocol;
    if (six) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(config.port);
        // These bytes are already in network order and are copied as they are, while the IPv4
        // address below is a host-order number and needs htonl.
        const Q_IPV6ADDR bytes = config.host.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&address);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(config.port);
        in4->sin_addr.s_addr = htonl(config.host.toIPv4Address());
    }
    // One internal thread polls all connections and runs the handler and the notifier, so a slow
    // answer, such as a long read of the history, delays the other viewers.
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME;
    if (six)
        flags |= MHD_USE_IPv6;
    if (tls)
        flags |= MHD_USE_TLS;
    const MHD_AccessHandlerCallback handler = [](void *cls, MHD_Connection *connection, const char *url,
                                                 const char *method, const char *version, const char *upload,
                                                 size_t *uploadSize, void **request) {
        return MHD_Result(answer(cls, connection, url, method, version, upload, uploadSize, request));
    };
    const MHD_NotifyConnectionCallback notifier = [](void *cls, MHD_Connection *connection, void **context,
                                                     MHD_ConnectionNotificationCode code) {
        notify(cls, connection, context, int(code));
    };
    // The address given here is what the daemon binds to. Without TLS the certificate's entry
    // turns into MHD_OPTION_END, so the list stops there and the key is never looked at.
    MHD_OptionItem options[] = {
        {MHD_OPTION_SOCK_ADDR, 0, &address},
        {MHD_OPTION_CONNECTION_LIMIT, web_bounds::kMostSockets, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, web_bounds::kIdleSeconds, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, intptr_t(web_bounds::kConnectionMemoryBytes), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, intptr_t(notifier), this},
        {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
        {tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, 0, certificate.data()},
        {MHD_OPTION_HTTPS_MEM_KEY, 0, key.data()},
        {MHD_OPTION_END, 0, nullptr},
    };
    daemon = MHD_start_daemon(flags, config.port, nullptr, nullptr, handler, this, MHD_OPTION_ARRAY, options,
                              MHD_OPTION_END);
    const QString shown = six ? QStringLiteral("[%1]").arg(config.host.toString()) : config.host.toString();
    if (!daemon)
        return QStringLiteral("the web server cannot serve on %1:%2 (in use, not this machine's address, or the "
                              "certificate and key do not fit)")
            .arg(shown)
            .arg(config.port);
    // Asks for the port really bound: with a configured port of 0 the system chooses one, and
    // baseUrl must show that one.
    const MHD_DaemonInfo *info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
    const quint16 port = info ? info->port : config.port;
    baseUrl = QStringLiteral("%1://%2:%3/").arg(tls ? QStringLiteral("https") : QStringLiteral("http"), shown).arg(port);
    board.whenEventsAdded([this] { streams->wake(); });
    watchdog = std::thread([this] { watch(); });
    return QString();
}

// May be called again, or after a failed start: without a daemon it does nothing. The mutex must
// be free when the daemon stops, since closing the remaining connections calls notify, which takes
// it.
void WebServer::stop()
{
    if (!daemon)
        return;
    // Taken away first, so that new events no longer call into the streams while they are being
    // closed.
    board.whenEventsAdded(nullptr);
    {
        // Set under the mutex the watchdog holds while it tests the flag, so the wake-up cannot
        // fall between its test and its wait.
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    wakeWatchdog.notify_all();
    watchdog.join();
    // Must come before the daemon stops: libmicrohttpd requires suspended connections to be
    // resumed by then.
    streams->closeAll();
    MHD_stop_daemon(daemon);
    daemon = nullptr;
}

// Runs on the watchdog thread until stop. It holds the mutex except while waiting and while
// sending keep-alives, so the connections it walks over cannot be deleted under it.
void WebServer::watch()
{
    const auto requestTime = std::chrono::duration_cast<std::chrono::milliseconds>(web_bounds::kRequestTime).count();
    QElapsedTimer sinceKeepAlive;
    sinceKeepAlive.start();
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        // An early or spurious wake-up does no harm, as each pass measures the elapsed times
        // afresh.
        wakeWatchdog.wait_for(lock, std::chrono::seconds(1));
        // a request still incomplete at twice its time: the connection is shut, and the
        // server closes it (its notice of the close comes before the socket is closed)
        for (Connection *connection : connections) {
            // With a request time of 5 s this is true after 10 s, and passes come about a second
            // apart, so the connection is shut at roughly 10 to 11 s. The dropped flag keeps later
            // passes from shutting it again.
            if (!connection->requested && !connection->dropped && connection->since.elapsed() > 2 * requestTime) {
                connection->dropped = true;
                ::shutdown(connection->fd, SHUT_RDWR);
            }
        }
        if (sinceKeepAlive.elapsed() >= std::chrono::milliseconds(web_bounds::kKeepAlive).count()) {
            sinceKeepAlive.restart();
            // Released so that accepts, closes and requests need not wait for the streams' work.
            lock.unlock();
            streams->keepAlive();
            lock.lock();
        }
    }
}

// Called by the daemon at the accept and at the close of a connection. The Connection made at the
// first is stored as the socket's context, where answer finds it, and is deleted at the second.
void WebServer::notify(void *cls, MHD_Connection *connection, void **context, int code)
{
    auto *self = static_cast<WebServer *>(cls);
    const std::lock_guard<std::mutex> lock(self->mutex);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto *info = new Connection;
        info->since.start();
        if (const MHD_ConnectionInfo *fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
            info->fd = fd->connect_fd;
        if (const MHD_ConnectionInfo *peer = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS))
            info->address = addressText(peer->client_addr);
        int &fromAddress = self->servedPerAddress[info->address];
        // Both limits must have room: with 64 served from one address, its 65th is not admitted
        // even if fewer than 96 are served in all. It is still kept and tracked, so that refusal
        // can answer it with 429 instead of silence.
        info->admitted = self->served < web_bounds::kServedConnections && fromAddress < web_bounds::kServedPerAddress;
        if (info->admitted) {
            ++self->served;
            ++fromAddress;
        }
        self->connections.insert(info);
        *context = info;
        return;
    }
    auto *info = static_cast<Connection *>(*context);
    if (!info)
        return;
    if (info->admitted) {
        --self->served;
        // An address is forgotten with its last admitted connection, so the map does not keep
        // every viewer that ever came.
        if (--self->servedPerAddress[info->address] <= 0)
            self->servedPerAddress.remove(info->address);
    }
    // Taken out before it is deleted, under the same lock, so the watchdog never meets a dangling
    // pointer.
    self->connections.erase(info);
    delete info;
    *context = nullptr;
}

// The daemon may call this several times for one request. The first call finds the request pointer
// null, marks it and queues the answer; the pointer's value serves only as that mark.
int WebServer::answer(void *cls, MHD_Connection *connection, const char *url, const char *method, const char *,
                      const char *, size_t *uploadSize, void **request)
{
    auto *self = static_cast<WebServer *>(cls);
    // answered at the first call: a body that follows is not read
    if (*request) {
        *uploadSize = 0;
        return MHD_YES;
    }
    *request = self;
    const MHD_ConnectionInfo *context = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    auto *info = context ? static_cast<Connection *>(context->socket_context) : nullptr;
    return self->answerRequest(connection, info, url, method);
}

// Returns 0 to let the request through, or the HTTP status with its text. The first check that
// fails decides, so a connection over the limits gets 429 whatever it asks for, and the token is
// examined last.
int WebServer::refusal(MHD_Connection *connection, Connection *info, const char *method, QByteArray *text) const
{
    if (!info || !info->admitted) {
        *text = "too many connections";
        return MHD_HTTP_TOO_MANY_REQUESTS;
    }
    if (info->since.elapsed() > std::chrono::milliseconds(web_bounds::kRequestTime).count()) {
        *text = "the request took too long to arrive";
        return MHD_HTTP_REQUEST_TIMEOUT;
    }
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
        *text = "read-only: GET and HEAD only";
        return MHD_HTTP_METHOD_NOT_ALLOWED;
    }
    // Exactly 32 headers still pass; the 33rd brings the refusal.
    int headers = 0;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, countHeader, &headers);
    if (headers > web_bounds::kMostHeaders) {
        *text = "too many headers";
        return MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE;
    }
    const char *length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    // A Content-Length of exactly "0" announces no body and passes. Any Transfer-Encoding is
    // refused, because it means a body whose length is not given beforehand.
    if ((length && std::strcmp(length, "0") != 0)
        || MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
        *text = "a request here carries no body";
        return MHD_HTTP_CONTENT_TOO_LARGE;
    }
    if (!authorised(connection)) {
        *text = "a valid bearer token is needed";
        return MHD_HTTP_UNAUTHORIZED;
    }
    return 0;
}

bool WebServer::authorised(MHD_Connection *connection) const
{
    if (tokenDigest.isEmpty())
        return true;
    // A missing header gives a null pointer, which QByteArray turns into an empty array, and so
    // into an empty token below.
    const QByteArray given = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
    const QByteArray prefix = "Bearer ";
    // The prefix must match in case and include the space. Anything else leaves the token empty,
    // which is refused after the comparison.
    const QByteArray token = given.startsWith(prefix) ? given.mid(prefix.size()).trimmed() : QByteArray();
    // compared as digests of equal length, in constant time
    return sodium_memcmp(digest(token).constData(), tokenDigest.constData(), size_t(tokenDigest.size())) == 0
           && !token.isEmpty();
}

int WebServer::answerRequest(MHD_Connection *connection, Connection *info, const char *url, const char *method)
{
    {
        // The watchdog reads this flag on its own thread. Once it is set, the connection is no
        // longer shut for an incomplete request, which an event stream relies on to stay open.
        const std::lock_guard<std::mutex> lock(mutex);
        if (info)
            info->requested = true;
    }
    QByteArray text;
    // A refused request still gets a full JSON answer, and 405 and 401 add the header that tells
    // the client what would be accepted.
    if (const int status = refusal(connection, info, method, &text)) {
        WebReply reply = errorReply(status, QString::fromUtf8(text));
        if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
            reply.headers.append(qMakePair(QByteArray("Allow"), QByteArray("GET, HEAD")));
        if (status == MHD_HTTP_UNAUTHORIZED)
            reply.headers.append(qMakePair(QByteArray("WWW-Authenticate"), QByteArray(kTokenRealm)));
        return queue(connection, reply);
    }
    const QByteArray path(url);
    QUrlQuery query;
    MHD_get_connection_values(
        connection, MHD_GET_ARGUMENT_KIND,
        [](void *cls, MHD_ValueKind, const char *key, const char *value) {
            // A key without a value, as in "?since", arrives with a null value and is added as an
            // empty string.
            static_cast<QUrlQuery *>(cls)->addQueryItem(QString::fromUtf8(key), QString::fromUtf8(value ? value : ""));
            return MHD_YES;
        },
        &query);
    // The one path not left to answerGet, since its response goes on after this call returns and
    // needs the connection itself.
    if (path == "/api/v1/events") {
        bool numeric = false;
        const qint64 last =
            QByteArray(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_LAST_EVENT_ID)).toLongLong(&numeric);
        // Only a number from 0 up is taken as the place to resume: "12" gives 12, while a missing
        // header, "abc" or "-3" gives -1.
        MHD_Response *response = streams->open(connection, numeric && last >= 0 ? last : -1);
        if (!response)
            return queue(connection, errorReply(MHD_HTTP_TOO_MANY_REQUESTS, QStringLiteral("too many event streams")));
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/event-stream");
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
        // a proxy in front passes each event on at once
        MHD_add_response_header(response, "X-Accel-Buffering", "no");
        const MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
        MHD_destroy_response(response);
        return queued;
    }
    // HEAD takes this way too: the daemon sends the headers and leaves the body out.
    return queue(connection, answerGet(path, query, board, historyFile, streams->count()));
}
