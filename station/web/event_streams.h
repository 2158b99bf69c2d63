#pragma once

#include <QByteArray>

#include <mutex>
#include <set>

class PublishedStation;
struct MHD_Connection;
struct MHD_Response;

// The open Server-Sent Events streams of /api/v1/events. Each stream reads the published
// events after the last one it sent; with nothing to send its connection is suspended, and
// the station's next event (or the keep-alive) resumes it. A stream whose viewer reads so
// slowly that the events it has not sent are no longer kept is ended: it reconnects with
// Last-Event-ID and sees the gap in "seq". Nothing is queued for a viewer beyond the events
// the station keeps anyway and a few of them in hand.
class EventStreams
{
public:
    explicit EventStreams(PublishedStation &board);

    // the stream of a new viewer that has had the events up to `lastEventId` (-1: none; it
    // gets those from now on), or null when kMostEventStreams are open
    MHD_Response *open(MHD_Connection *connection, qint64 lastEventId);
    // the station published events: every waiting stream goes on (any thread)
    void wake();
    // a keep-alive comment on every stream that has nothing else to send
    void keepAlive();
    // every stream ends, and none is suspended any more
    void closeAll();
    int count() const;

private:
    struct Stream {
        EventStreams *streams;
        MHD_Connection *connection;
        qint64 sent;           // the seq of the last event sent
        QByteArray pending;    // formatted, not yet handed to the server
        bool suspended = false;
        bool keepAliveDue = false;
    };

    static long read(void *stream, unsigned long long position, char *buffer, unsigned long size);
    static void release(void *stream);

    PublishedStation &board;
    mutable std::mutex mutex;
    std::set<Stream *> streams;
    bool closing = false;
};
