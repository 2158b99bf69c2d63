/*
 * Keeps the station's latest snapshot and a bounded run of numbered events behind one mutex. The
 * station alters both through change(), where addEvent() appends and moves the snapshot's seq
 * along; viewers take copies with snapshot() or eventsAfter().
 */
#include "published_station.h"

#include "station/web/web_bounds.h"

const QVector<double> PublishedStation::kDurationBounds{1, 2, 5, 10, 20, 30, 60, 120, 300};

PublishedStation::PublishedStation()
{
    // sized here because the publisher counts into the buckets by index
    data.now.figures.durationBuckets.fill(0, kDurationBounds.size());
}

void PublishedStation::change(const std::function<void(Data &data)> &change)
{
    qint64 before = 0;
    qint64 after = 0;
    std::function<void()> wake;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        before = data.now.seq;
        change(data);
        after = data.now.seq;
        wake = wakeStreams;
    }
    // called with the mutex released: a wake that reads the board would otherwise lock it a second
    // time
    if (after != before && wake)
        wake();
}

void PublishedStation::addEvent(Data &data, qint64 seq, const QString &name, const QByteArray &json)
{
    data.events.push_back(Event{seq, name, json});
    while (data.events.size() > std::size_t(web_bounds::kKeptEvents))
        data.events.pop_front();
    data.now.seq = seq;
}

PublishedStation::Snapshot PublishedStation::snapshot() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return data.now;
}

bool PublishedStation::eventsAfter(qint64 seq, int most, QVector<Event> *out) const
{
    const std::lock_guard<std::mutex> lock(mutex);
    // a reader that is up to date gets true and no events; a number not yet given out gets false
    if (seq >= data.now.seq)
        return seq == data.now.seq;
    // with 11 the oldest kept, 10 is served from the front and 9 is refused, since event 10 is
    // gone
    if (data.events.empty() || data.events.front().seq > seq + 1)
        return false;
    // the events are numbered without gaps: the one after `seq` is at a known place
    auto it = data.events.begin() + (seq + 1 - data.events.front().seq);
    for (; it != data.events.end() && out->size() < most; ++it)
        out->append(*it);
    return true;
}

qint64 PublishedStation::oldestKept() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return data.events.empty() ? data.now.seq + 1 : data.events.front().seq;
}

qint64 PublishedStation::lastSeq() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return data.now.seq;
}

void PublishedStation::whenEventsAdded(std::function<void()> wake)
{
    const std::lock_guard<std::mutex> lock(mutex);
    wakeStreams = std::move(wake);
}
