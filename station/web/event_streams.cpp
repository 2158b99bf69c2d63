/*
 * Serves the board's events to viewers as Server-Sent Events through libmicrohttpd. open()
 * registers a stream and returns a response whose body comes from read(), which formats events
 * into the stream's pending bytes, hands them out in pieces and suspends the connection when there
 * are none. wake() and keepAlive() resume suspended connections; release() frees the stream once
 * the server is done with the response. One mutex guards the set and the fields of its streams.
 */
#include "event_streams.h"

#include "station/web/published_station.h"
#include "station/web/web_bounds.h"

#include <microhttpd.h>


namespace {

// events formatted at a time for one stream
constexpr int kEventsInHand = 32;
// the size of the pieces a stream hands to the server
constexpr size_t kBlockBytes = 4096;

QByteArray sseEvent(const PublishedStation::Event &event)
{
    // the empty line ends the event, so the JSON has to stay on one line
    return "id: " + QByteArray::number(event.seq) + "\nevent: " + event.name.toUtf8() + "\ndata: " + event.data + "\n\n";
}

} // namespace

EventStreams::EventStreams(PublishedStation &board)
    : board(board)
{
}

MHD_Response *EventStreams::open(MHD_Connection *connection, qint64 lastEventId)
{
    // with events 11 to 50 kept, a viewer that names 60 or 5 is set to 10 and gets event 11 first
    const qint64 last = board.lastSeq();
    qint64 sent = lastEventId < 0 ? last : lastEventId;
    // from another run of the station, or older than what is kept: from the oldest kept
    if (sent > last || sent < board.oldestKept() - 1)
        sent = board.oldestKept() - 1;
    auto *stream = new Stream{this, connection, sent, QByteArray()};
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // tested under the lock closeAll() takes, so no stream joins after closing and two viewers
        // cannot both take the last place
        if (closing || int(streams.size()) >= web_bounds::kMostEventStreams) {
            delete stream;
            return nullptr;
        }
        streams.insert(stream);
    }
    MHD_Response *response = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, kBlockBytes,
        [](void *cls, uint64_t position, char *buffer, size_t size) -> ssize_t {
            return read(cls, position, buffer, size);
        },
        stream, &EventStreams::release);
    // without a response the server never calls release(), so the stream is taken out here
    if (!response)
        release(stream);
    return response;
}

long EventStreams::read(void *cls, unsigned long long, char *buffer, unsigned long size)
{
    auto *stream = static_cast<Stream *>(cls);
    EventStreams *self = stream->streams;
    const std::lock_guard<std::mutex> lock(self->mutex);
    if (self->closing)
        return MHD_CONTENT_READER_END_OF_STREAM;
    if (stream->pending.isEmpty()) {
        QVector<PublishedStation::Event> events;
        // fallen behind what is kept: ended, not buffered
        if (!self->board.eventsAfter(stream->sent, kEventsInHand, &events))
            return MHD_CONTENT_READER_END_WITH_ERROR;
        for (const PublishedStation::Event &event : qAsConst(events)) {
            stream->pending += sseEvent(event);
            stream->sent = event.seq;
        }
        if (stream->pending.isEmpty() && stream->keepAliveDue)
            stream->pending = ": keep-alive\n\n";
        stream->keepAliveDue = false;
        if (stream->pending.isEmpty()) {
            // set under the mutex wake() takes: a wake for an event added since the look above
            // waits for it, then finds the flag and resumes the connection
            stream->suspended = true;
            MHD_suspend_connection(stream->connection);
            return 0;
        }
    }
    // a piece may end inside an event: 10000 pending bytes with room for 4096 go out as 4096, 4096
    // and 1808
    const int n = int(std::min<size_t>(size, size_t(stream->pending.size())));
    memcpy(buffer, stream->pending.constData(), size_t(n));
    stream->pending.remove(0, n);
    return n;
}

void EventStreams::release(void *cls)
{
    auto *stream = static_cast<Stream *>(cls);
    EventStreams *self = stream->streams;
    {
        const std::lock_guard<std::mutex> lock(self->mutex);
        self->streams.erase(stream);
    }
    delete stream;
}

void EventStreams::wake()
{
    const std::lock_guard<std::mutex> lock(mutex);
    for (Stream *stream : streams) {
        if (stream->suspended) {
            stream->suspended = false;
            MHD_resume_connection(stream->connection);
        }
    }
}

void EventStreams::keepAlive()
{
    const std::lock_guard<std::mutex> lock(mutex);
    for (Stream *stream : streams) {
        stream->keepAliveDue = true;
        if (stream->suspended) {
            stream->suspended = false;
            MHD_resume_connection(stream->connection);
        }
    }
}

void EventStreams::closeAll()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        // the lock ends with this block because wake() takes the same mutex, which is not
        // recursive
        closing = true;
    }
    // resumed, every stream ends at its next read and none is suspended again: the server
    // may then be stopped, which it may not with a connection suspended
    wake();
}

int EventStreams::count() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return int(streams.size());
}
