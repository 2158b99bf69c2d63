#pragma once

#include <QMap>
#include <QString>

// CPU time of this process's threads, each apart (/proc/self/task/<tid>/stat), so that a
// benchmark can tell the tool's share from the emulated devices' in one process.

// a /proc file's content; empty when it cannot be read (a thread that has ended)
QByteArray readProcFile(const QString &path);

// one thread's name (as /proc shows it: its first 15 bytes) and user + system CPU seconds so far
struct ThreadCpu {
    QString name;
    double seconds = 0;
};
// every thread alive now, by thread id; the main thread's id is the process id
QMap<qint64, ThreadCpu> threadCpuNow();
// what the calling thread has had of the machine so far (/proc/thread-self/schedstat, to the
// nanosecond, unlike the 10 ms steps of the stat file): milliseconds it ran, and milliseconds
// it was ready to run but waited for a CPU; zero where the kernel does not say
struct ThreadSchedule {
    double ranMs = 0;
    double waitedForCpuMs = 0;
};
ThreadSchedule callingThreadSchedule();
// CPU milliseconds of the calling thread so far (CLOCK_THREAD_CPUTIME_ID): cheaper than the above
double callingThreadCpuMs();

// The CPU each thread used since the tally began, read every time sample() is called: a
// thread that began meanwhile counts from nothing, one that ended counts up to the last
// sample that saw it (sample often enough, e.g. every second, to lose little).
class ThreadCpuTally
{
public:
    ThreadCpuTally();
    void sample();
    // the CPU seconds of the threads, since the tally began; `group` says which thread
    // (id, name) belongs to which group, by the groups' names
    template <typename Group>
    QMap<QString, double> byGroup(Group group) const
    {
        QMap<QString, double> sums;
        for (auto it = latest.cbegin(); it != latest.cend(); ++it)
            sums[group(it.key(), it.value().name)] += it.value().seconds - start.value(it.key()).seconds;
        return sums;
    }

private:
    QMap<qint64, ThreadCpu> start;
    QMap<qint64, ThreadCpu> latest;
};
