#pragma once

#include <QThread>

#include <functional>

// A thread of its own for the emulated line of a benchmark: the bus made and used in work
// run here has its device models, serial pumps, plugging and re-enumeration on this thread,
// so that the thread that handles the tool's replies is the tool's alone. (A process of its
// own is not possible: the emulated bus must live in the process whose calls it answers.)
class LineThread
{
public:
    LineThread();  // a running thread, named "emulated line"
    ~LineThread(); // work posted and not yet run is dropped; then the thread ends
    LineThread(const LineThread &) = delete;
    LineThread &operator=(const LineThread &) = delete;

    // runs `work` on the line's thread and waits until it is done
    void run(const std::function<void()> &work);
    // runs `work` on the line's thread after `delayMs`, without waiting
    void post(std::function<void()> work, int delayMs = 0);

private:
    QThread thread;
    QObject *context; // lives on the line's thread
};
