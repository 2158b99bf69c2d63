#pragma once

#include <QElapsedTimer>
#include <QString>

#include <atomic>
#include <mutex>
#include <thread>

// Looks at a thread from another one while it is held up: when the thread has not ticked for
// kLookAfterMs, notes where it is (the system call it is in and the kernel function it waits
// in, from /proc), once per hold-up. Tells a reply thread that computes from one that waits in
// a call, and which call.
class HoldUpWatch
{
public:
    static constexpr int kLookAfterMs = 20;

    // watches the thread `tid` of this process
    explicit HoldUpWatch(qint64 tid);
    ~HoldUpWatch();
    HoldUpWatch(const HoldUpWatch &) = delete;
    HoldUpWatch &operator=(const HoldUpWatch &) = delete;

    // called by the watched thread whenever it gets round to it; what was seen of it since
    // its last tick (empty when it never stayed away kLookAfterMs)
    QString tick();

private:
    void watch();

    const QString procDir;
    std::mutex mutex;
    QElapsedTimer clock;
    qint64 lastTickMs = 0;
    QString seen;
    std::atomic<bool> stopping{false};
    std::thread watcher;
};
