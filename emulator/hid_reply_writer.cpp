#include "hid_reply_writer.h"

#include <pthread.h>
#include <unistd.h>

namespace emu {

HidReplyWriter::HidReplyWriter()
    : worker([this] { run(); })
{
}

HidReplyWriter::~HidReplyWriter()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        pending.clear();
    }
    wake.notify_all();
    worker.join();
}

void HidReplyWriter::schedule(const void *key, int fd, const QList<TimedBytes> &pieces)
{
    if (pieces.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> lock(mutex);
        Clock::time_point due = Clock::now();
        const auto last = lastDue.find(key);
        if (last != lastDue.end() && last->second > due)
            due = last->second;
        for (const TimedBytes &piece : pieces) {
            due += std::chrono::milliseconds(qMax(0, piece.delayMs));
            pending.emplace(due, Piece{key, fd, piece.bytes});
        }
        lastDue[key] = due;
    }
    wake.notify_all();
}

void HidReplyWriter::cancel(const void *key)
{
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = pending.begin(); it != pending.end();)
        it = it->second.key == key ? pending.erase(it) : std::next(it);
    lastDue.erase(key);
}

void HidReplyWriter::run()
{
    // named, so that a benchmark counts its CPU as the emulation's
    pthread_setname_np(pthread_self(), "hid replies");
    std::unique_lock<std::mutex> lock(mutex);
    while (!stopping) {
        if (pending.empty()) {
            wake.wait(lock);
            continue;
        }
        const auto first = pending.begin();
        if (first->first > Clock::now()) {
            // a copy: cancel() may erase the entry while this thread waits
            const auto due = first->first;
            wake.wait_until(lock, due);
            continue;
        }
        const Piece piece = first->second;
        pending.erase(first);
        // written under the lock, so that cancel() followed by close() never races a write
        const ssize_t written = ::write(piece.fd, piece.bytes.constData(), size_t(piece.bytes.size()));
        Q_UNUSED(written);
    }
}

} // namespace emu
