#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVector>

#include <deque>
#include <functional>
#include <mutex>

// What the station shows its viewers, as the station last published it: a copy behind one
// mutex, written by the station's thread and read by the web server's. A viewer reads a
// snapshot or the events after one; nothing here ever refers to a port's attempt or to the
// verdict writer, so no viewer can hold them up.
class PublishedStation
{
public:
    struct Event {
        qint64 seq = 0;
        QString name;     // the event's "event"
        QByteArray data;  // its JSON object
    };

    // the figures behind /metrics
    struct Figures {
        // position: record result ("success", "failure", "refused"): count
        QMap<QString, QMap<QString, qint64>> units;
        QVector<qint64> durationBuckets;  // counts at or below each bound of kDurationBounds
        double durationSum = 0;
        qint64 durationCount = 0;
        QMap<QString, QString> portStates;  // position: state
        bool factoryOn = false;
        bool factoryUp = false;
        qint64 factoryWaiting = 0;
        qint64 factorySpoolBytes = 0;
        qint64 historyWritesFailed = 0;
    };
    // the attempt duration histogram's upper bounds, in seconds
    static const QVector<double> kDurationBounds;

    // everything, as it is now
    struct Snapshot {
        QJsonObject station;               // what does not change while it runs
        QJsonObject lines;                 // the lines above the tiles, and the totals
        QMap<QString, QJsonObject> ports;  // by position
        Figures figures;
        qint64 seq = 0;                    // of the last event published with it
        qint64 startedAtMs = 0;            // the station's start, as msecsSinceReference() counts; 0 before
    };

    // what the station's thread changes, under the mutex
    struct Data {
        Snapshot now;
        std::deque<Event> events;  // the latest, at most web_bounds::kKeptEvents
    };

    PublishedStation();

    // runs `change` on the data under the mutex; the events it adds go out to the viewers
    void change(const std::function<void(Data &data)> &change);
    // adds an event (under change()): the oldest kept goes when there are too many
    static void addEvent(Data &data, qint64 seq, const QString &name, const QByteArray &json);

    Snapshot snapshot() const;
    // The events after `seq`, at most `most`, into `out`. False when an event after `seq` is no
    // longer kept (the reader fell too far behind, or asks for what was never kept).
    bool eventsAfter(qint64 seq, int most, QVector<Event> *out) const;
    qint64 lastSeq() const;
    // the number of the oldest event kept (the next one when none is)
    qint64 oldestKept() const;

    // called after each change() that added events, on the station's thread: the server wakes
    // its event streams
    void whenEventsAdded(std::function<void()> wake);

private:
    mutable std::mutex mutex;
    Data data;
    std::function<void()> wakeStreams;
};
