#include "process_cpu.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <unistd.h>

double otherProcessCpuSeconds(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // the command name may hold spaces and parentheses: the fields start after its last ')'
    const int end = stat.lastIndexOf(')');
    if (end < 0)
        return -1;
    const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
    // from the state on (field 3): utime is field 14, stime field 15
    constexpr int kUtime = 14 - 3;
    constexpr int kStime = 15 - 3;
    if (fields.size() <= kStime)
        return -1;
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    return (fields.at(kUtime).toDouble() + fields.at(kStime).toDouble()) / ticks;
}

double loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    bool ok = false;
    const double load = file.readAll().split(' ').value(0).toDouble(&ok);
    return ok ? load : -1;
}
