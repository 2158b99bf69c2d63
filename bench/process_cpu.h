#pragma once

#include <QtGlobal>

// CPU seconds (user + system, every thread) that another process of this machine has used
// so far, from /proc/<pid>/stat; -1 when it cannot be read (the process is gone)
double otherProcessCpuSeconds(qint64 pid);

// the machine's load average over the last minute, from /proc/loadavg; -1 when unreadable
double loadAverage();
