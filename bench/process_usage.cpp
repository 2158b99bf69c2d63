/*
 * Reads this process's CPU times from getrusage, its resident memory from /proc/self/status and
 * its heap from mallinfo2, as plain snapshots with no state kept between calls. Subtracting two
 * CpuTimes gives what was spent between them.
 */
#include "process_usage.h"

#include <QFile>
#include <QList>

#include <malloc.h>
#include <sys/resource.h>

namespace {

double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

CpuTimes cpuTimes(int who)
{
    rusage usage{};
    // A failed call yields zeros rather than an error.
    if (getrusage(who, &usage) != 0)
        return {};
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

} // namespace

CpuTimes processCpuTimes()
{
    return cpuTimes(RUSAGE_SELF);
}

CpuTimes threadCpuTimes()
{
    return cpuTimes(RUSAGE_THREAD);
}

CpuTimes operator-(const CpuTimes &a, const CpuTimes &b)
{
    return {a.userSeconds - b.userSeconds, a.systemSeconds - b.systemSeconds};
}

ResidentMemory processMemory()
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // procfs files report no size: read until the end
    const QByteArray status = file.readAll();
    return {statusFieldKiB(status, "VmRSS"), statusFieldKiB(status, "VmHWM")};
}

HeapUsage heapUsage()
{
    const struct mallinfo2 info = mallinfo2();
    // Blocks mapped on their own are counted only in hblkhd, so it is added to both sums.
    return {qint64((info.uordblks + info.hblkhd) / 1024), qint64((info.arena + info.hblkhd) / 1024)};
}

qint64 statusFieldKiB(const QByteArray &status, const QByteArray &field)
{
    // The colon makes the whole name match; a line "VmRSS:    1234 kB" then simplifies to "1234
    // kB" and gives 1234.
    const QByteArray prefix = field + ':';
    for (const QByteArray &line : status.split('\n')) {
        if (!line.startsWith(prefix))
            continue;
        const QList<QByteArray> parts = line.mid(prefix.size()).simplified().split(' ');
        bool ok = false;
        const qint64 value = parts.value(0).toLongLong(&ok);
        if (!ok)
            return -1;
        // the kernel writes kB and means KiB
        return value;
    }
    return -1;
}
