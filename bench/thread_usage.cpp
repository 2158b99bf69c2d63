#include "thread_usage.h"

#include <QDir>
#include <QFile>

#include <ctime>
#include <unistd.h>

namespace {

// the utime and stime fields of a /proc stat line, in seconds; the name in parentheses may
// hold blanks and parentheses itself, so the fields are counted from its last ')'
double statSeconds(const QByteArray &stat)
{
    const int close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    // fields from the state on: state is field 3 of the line, utime 14 and stime 15
    constexpr int kUtime = 14 - 3;
    constexpr int kStime = 15 - 3;
    if (fields.size() <= kStime)
        return 0;
    static const double ticks = double(sysconf(_SC_CLK_TCK));
    return double(fields.at(kUtime).toLongLong() + fields.at(kStime).toLongLong()) / ticks;
}

} // namespace

QByteArray readProcFile(const QString &path)
{
    QFile file(path);
    // procfs files report no size: read until the end
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QMap<qint64, ThreadCpu> threadCpuNow()
{
    QMap<qint64, ThreadCpu> threads;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray stat = readProcFile(tasks.filePath(tid + QStringLiteral("/stat")));
        if (stat.isEmpty())
            continue; // ended while listed
        ThreadCpu cpu;
        cpu.name = QString::fromLocal8Bit(readProcFile(tasks.filePath(tid + QStringLiteral("/comm")))).trimmed();
        cpu.seconds = statSeconds(stat);
        threads.insert(tid.toLongLong(), cpu);
    }
    return threads;
}

ThreadSchedule callingThreadSchedule()
{
    const QList<QByteArray> fields = readProcFile(QStringLiteral("/proc/thread-self/schedstat")).trimmed().split(' ');
    if (fields.size() < 2)
        return {};
    return {fields.at(0).toDouble() / 1e6, fields.at(1).toDouble() / 1e6};
}

double callingThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

ThreadCpuTally::ThreadCpuTally()
    : start(threadCpuNow())
    , latest(start)
{
}

void ThreadCpuTally::sample()
{
    const QMap<qint64, ThreadCpu> now = threadCpuNow();
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        latest.insert(it.key(), it.value());
}
