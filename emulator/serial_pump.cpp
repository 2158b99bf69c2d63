/*
 * Carries bytes between a pty master and a model in three stages: what the host wrote is fed to
 * the model, its reaction is queued as timed items, and due items move into a write buffer that
 * the pty drains as it has room. The timer and the write notifier both lead back to process(),
 * which works on the head of the queue, so the order is kept. A bus event ends the pump: after it
 * nothing more is read or scheduled.
 */
#include "serial_pump.h"

#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

namespace emu {

namespace {
constexpr int kReadChunk = 16 * 1024;
// read at most this much per wake-up, so a host that floods the port cannot starve the loop
constexpr int kReadPerWakeUp = 256 * 1024;
} // namespace

SerialPump::SerialPump(int masterFd, Feed feed, Unread unread, QObject *parent)
    : QObject(parent)
    , master(masterFd)
    , feed(std::move(feed))
    , unread(std::move(unread))
    , readNotifier(new QSocketNotifier(masterFd, QSocketNotifier::Read, this))
    , writeNotifier(new QSocketNotifier(masterFd, QSocketNotifier::Write, this))
{
    clock.start();
    dueTimer.setSingleShot(true);
    connect(&dueTimer, &QTimer::timeout, this, &SerialPump::process);
    connect(readNotifier, &QSocketNotifier::activated, this, &SerialPump::readHost);
    // An idle pty is writable nearly all the time, so the notifier would fire without end; flush()
    // turns it on while bytes are left over.
    writeNotifier->setEnabled(false);
    connect(writeNotifier, &QSocketNotifier::activated, this, [this] {
        flush();
        // A running timer means the head is still waiting, and the timer will call process()
        // itself.
        if (!dueTimer.isActive())
            process();
    });
}

qint64 SerialPump::queuedBytes() const
{
    qint64 total = outgoing.size();
    for (const Item &item : schedule)
        total += item.bytes.size();
    return total;
}

void SerialPump::readHost()
{
    if (stopped)
        return;
    char buffer[kReadChunk];
    QByteArray received;
    while (received.size() < kReadPerWakeUp) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) {
            received.append(buffer, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // EAGAIN: all read; EIO cannot happen while the bus holds the slave open
    }
    if (received.isEmpty())
        return;
    if (turnaround && lastReplyOutNs >= 0)
        turnaround((clock.nsecsElapsed() - lastReplyOutNs) / 1000);
    lastReplyOutNs = -1;
    const Reaction reaction = feed(received);
    const qint64 now = nowMs();
    bool first = true;
    for (const TimedBytes &piece : reaction.replies) {
        Item item;
        item.bytes = piece.bytes;
        item.delayMs = qMax(0, piece.delayMs);
        item.startsReaction = first;
        item.reactionStartMs = now;
        schedule.push_back(item);
        first = false;
    }
    if (reaction.event != BusEvent::None) {
        Item item;
        item.event = reaction.event;
        item.delayMs = qMax(0, reaction.eventDelayMs);
        item.startsReaction = first;
        item.reactionStartMs = now;
        schedule.push_back(item);
    }
    process();
}

void SerialPump::process()
{
    while (!stopped && !schedule.empty()) {
        Item &head = schedule.front();
        const qint64 now = nowMs();
        // The first item counts from the host's bytes, but is not due before the previous item is
        // done; later ones count from the item before them. For a reaction at 100 ms with delays 5
        // and 2, the pieces are due at 105 and, if the first was on time, 107.
        const qint64 due = head.startsReaction ? qMax(lastDoneMs, head.reactionStartMs + head.delayMs)
                                               : lastDoneMs + head.delayMs;
        if (due > now) {
            dueTimer.start(int(due - now));
            return;
        }
        if (head.event != BusEvent::None) {
            if (!outgoing.isEmpty())
                return; // flush() comes back once the replies before it are out
            if (eventWaitSinceMs < 0)
                eventWaitSinceMs = now;
            const bool hostBehind = now - lastWriteMs < kSettleMs || unread() > 0;
            if (hostBehind && now - eventWaitSinceMs < kHostReadGraceMs) {
                // Looks again when the settle time ends, or after 1 ms while the host still has
                // bytes to read: 4 ms after a write the timer is set to 6 ms.
                dueTimer.start(now - lastWriteMs < kSettleMs ? int(kSettleMs - (now - lastWriteMs)) : 1);
                return;
            }
            eventWaitSinceMs = -1;
            // Copied first, because pop_front() destroys the item that head refers to.
            const BusEvent event = head.event;
            schedule.pop_front();
            lastDoneMs = now;
            stopped = true;
            readNotifier->setEnabled(false);
            emit busEvent(event);
            return;
        }
        // Checked before the piece is added, so the buffer can pass the limit by up to one piece.
        if (outgoing.size() >= queueLimit)
            return; // flush() comes back when the host has read some
        outgoing.append(head.bytes);
        schedule.pop_front();
        lastDoneMs = now;
        flush();
    }
}

void SerialPump::flush()
{
    while (!outgoing.isEmpty()) {
        const ssize_t n = ::write(master, outgoing.constData(), size_t(outgoing.size()));
        if (n > 0) {
            outgoing.remove(0, int(n));
            lastWriteMs = nowMs();
            lastReplyOutNs = clock.nsecsElapsed();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            outgoing.clear(); // the pty is gone: nobody will read these
        break;
    }
    writeNotifier->setEnabled(!outgoing.isEmpty());
}

} // namespace emu
