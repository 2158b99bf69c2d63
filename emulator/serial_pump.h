#pragma once

#include "device.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>

class QSocketNotifier;

namespace emu {

// Moves bytes between the pty master behind an emulated CDC port and the device model, in
// the Qt event loop: what the host writes goes to the model at once; what the model answers
// goes out after its delays, in order; the reaction's bus event is announced once the bytes
// before it have gone into the pty. Writes never block: bytes the host does not read wait in
// a queue of bounded size, and later replies wait until it drains.
class SerialPump : public QObject
{
    Q_OBJECT

public:
    using Feed = std::function<Reaction(const QByteArray &hostBytes)>;
    // bytes that are in the pty but not yet read by the host
    using Unread = std::function<int()>;

    // bytes queued for the pty before the pump stops taking more replies
    static constexpr qint64 kDefaultQueueLimit = 256 * 1024;

    // a restart or unplug closes the pty, which drops what the host has not read yet; an
    // event waits up to this long for the host to read the replies before it
    static constexpr int kHostReadGraceMs = 250;
    // bytes written to the master reach the host's side a moment later (the kernel moves
    // them), so the host's backlog is looked at only this long after the last write
    static constexpr int kSettleMs = 10;

    SerialPump(int masterFd, Feed feed, Unread unread, QObject *parent = nullptr);

    void setQueueLimit(qint64 bytes) { queueLimit = bytes; }
    // reply bytes moved into the write queue that the pty has not taken yet
    qint64 writeBacklog() const { return outgoing.size(); }
    // every reply byte not yet in the pty, including those still waiting for their delay
    qint64 queuedBytes() const;

    // called with the time in microseconds from the last reply byte going into the pty to
    // the host's next bytes arriving: how long the host took to act on a reply
    using Turnaround = std::function<void(qint64 microseconds)>;
    void setTurnaroundSink(Turnaround sink) { turnaround = std::move(sink); }

signals:
    // a reaction's event is due; the pump stops after it (the bus removes it)
    void busEvent(emu::BusEvent event);

private:
    struct Item {
        QByteArray bytes;
        BusEvent event = BusEvent::None;
        int delayMs = 0;
        bool startsReaction = false;
        qint64 reactionStartMs = 0;
    };

    void readHost();
    void process();
    void flush();
    qint64 nowMs() const { return clock.elapsed(); }

    int master;
    Feed feed;
    Unread unread;
    QSocketNotifier *readNotifier;
    QSocketNotifier *writeNotifier;
    QTimer dueTimer;
    QElapsedTimer clock;
    std::deque<Item> schedule;
    QByteArray outgoing;
    qint64 queueLimit = kDefaultQueueLimit;
    qint64 lastDoneMs = 0; // when the previous item was carried out
    qint64 eventWaitSinceMs = -1; // when the event at the head started to wait for the host
    qint64 lastWriteMs = -kSettleMs;
    bool stopped = false;
    Turnaround turnaround;
    qint64 lastReplyOutNs = -1; // since the host's last bytes; -1 while none went out
};

} // namespace emu
