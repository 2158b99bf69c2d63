#pragma once

#include "device.h"

#include <QList>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace emu {

// Writes a device's HID input reports to the pty master behind its hidraw node, each piece
// after its delay, on a thread of its own. The host reads those reports while it blocks the
// Qt thread in hid_read_timeout, and umockdev's worker thread must not be held up by the
// delays, so neither of them can do it.
class HidReplyWriter
{
public:
    HidReplyWriter();
    ~HidReplyWriter(); // drops what is pending and joins the thread
    HidReplyWriter(const HidReplyWriter &) = delete;
    HidReplyWriter &operator=(const HidReplyWriter &) = delete;

    // writes the pieces to `fd` in order, each `delayMs` after the previous one (the first
    // after the pieces already pending for `key`); a piece the pty cannot take is dropped,
    // as a real hidraw queue drops reports nobody reads
    void schedule(const void *key, int fd, const QList<TimedBytes> &pieces);
    // forgets what is pending for `key`; once it returns nothing more is written to its fd
    void cancel(const void *key);

private:
    using Clock = std::chrono::steady_clock;
    struct Piece {
        const void *key;
        int fd;
        QByteArray bytes;
    };

    void run();

    std::mutex mutex;
    std::condition_variable wake;
    std::multimap<Clock::time_point, Piece> pending;
    std::map<const void *, Clock::time_point> lastDue;
    bool stopping = false;
    std::thread worker;
};

} // namespace emu
