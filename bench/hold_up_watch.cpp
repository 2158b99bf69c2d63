/*
 * Runs a second thread that wakes about every 5 ms and, once the watched thread has gone
 * kLookAfterMs without a tick, reads its syscall and wchan files under /proc and keeps a text
 * about them. tick() restarts the wait and takes that text away, which lets the next hold-up be
 * noted. The mutex guards the tick time and the text, which both threads use.
 */
#include "hold_up_watch.h"

#include "thread_usage.h"

#include <QMap>

#include <pthread.h>
#include <chrono>

namespace {

constexpr std::chrono::milliseconds kWatchPeriod{5};

// the calls a reply thread may wait in, by their x86-64 numbers; poll with its count of
// descriptors and its time-out, which tell an event loop's wait from a call's
QString callName(const QByteArray &syscall)
{
    static const QMap<QByteArray, QString> names{
        {"0", "read"}, {"1", "write"}, {"3", "close"}, {"7", "poll"}, {"16", "ioctl"}, {"23", "select"},
        {"72", "fcntl"}, {"202", "futex"}, {"232", "epoll_wait"}, {"257", "openat"}, {"270", "pselect6"},
        {"271", "ppoll"}};
    const QList<QByteArray> fields = syscall.split(' ');
    const QByteArray number = fields.value(0);
    if (number == "running")
        return QStringLiteral("running");
    const QString name = names.value(number, QStringLiteral("syscall %1").arg(QString::fromLatin1(number)));
    if (number != "7" || fields.size() < 4)
        return name;
    // After the number come the call's arguments in hex: "7 0x7ffd10 0x2 0x64" gives 2 descriptors
    // and a time-out of 100 ms.
    const int timeout = int(fields.at(3).toUInt(nullptr, 16));
    return QStringLiteral("poll(%1 fds, time-out %2 ms)").arg(fields.at(2).toULongLong(nullptr, 16)).arg(timeout);
}

} // namespace

HoldUpWatch::HoldUpWatch(qint64 tid)
    : procDir(QStringLiteral("/proc/self/task/%1/").arg(tid))
{
    // The clock has to run before the thread starts, since the thread reads it.
    clock.start();
    watcher = std::thread([this] { watch(); });
}

HoldUpWatch::~HoldUpWatch()
{
    stopping = true;
    watcher.join();
}

QString HoldUpWatch::tick()
{
    std::lock_guard<std::mutex> lock(mutex);
    lastTickMs = clock.elapsed();
    QString taken;
    taken.swap(seen);
    return taken;
}

void HoldUpWatch::watch()
{
    // named, so that its CPU is counted as the benchmark's
    pthread_setname_np(pthread_self(), "hold-up watch");
    while (!stopping) {
        std::this_thread::sleep_for(kWatchPeriod);
        std::lock_guard<std::mutex> lock(mutex);
        // A note not yet taken stops further looks, so a long hold-up keeps its first sighting.
        if (!seen.isEmpty() || clock.elapsed() - lastTickMs < kLookAfterMs)
            continue;
        const QString call = callName(readProcFile(procDir + QStringLiteral("syscall")).trimmed());
        const QByteArray waitsIn = readProcFile(procDir + QStringLiteral("wchan")).trimmed();
        // An empty or "0" wchan names no kernel function, so the call stands alone.
        seen = waitsIn.isEmpty() || waitsIn == "0" ? call : QStringLiteral("%1 in %2").arg(call, QString::fromLatin1(waitsIn));
    }
}
