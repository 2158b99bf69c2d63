#pragma once

#include <QByteArray>
#include <QtGlobal>

// CPU time and memory of this process, all of its threads together.

// user + system CPU seconds so far (getrusage RUSAGE_SELF)
struct CpuTimes {
    double userSeconds = 0;
    double systemSeconds = 0;

    double total() const { return userSeconds + systemSeconds; }
};
CpuTimes processCpuTimes();
// the same for the calling thread alone (RUSAGE_THREAD)
CpuTimes threadCpuTimes();
CpuTimes operator-(const CpuTimes &a, const CpuTimes &b);

// resident set size now and its peak, in KiB; -1 where /proc/self/status does not say
struct ResidentMemory {
    qint64 residentKiB = -1;
    qint64 peakKiB = -1;
};
ResidentMemory processMemory();
// the C heap (mallinfo2), in KiB: what it has handed out and not had back, and what it
// holds from the system (in use, and freed but kept for reuse)
struct HeapUsage {
    qint64 inUseKiB = 0;
    qint64 heldKiB = 0;
};
HeapUsage heapUsage();

// the value of a "Name:   1234 kB" line of a /proc status text, in KiB; -1 when missing
qint64 statusFieldKiB(const QByteArray &status, const QByteArray &field);
