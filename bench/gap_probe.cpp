/*
 * Measures how late a short precise timer fires on its own thread. begin() creates the watch and
 * the first time marks that tick() relies on, so it must come first; tick() stores each lateness
 * and details of the longest, and end() stops the timer before sorting them for the percentile.
 */
#include "gap_probe.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

GapProbe::GapProbe()
    : timer(this)
{
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, this, &GapProbe::tick);
}

GapProbe::~GapProbe() = default;

void GapProbe::begin()
{
    gaps.reserve(1 << 16);
    watch = std::make_unique<HoldUpWatch>(qint64(::syscall(SYS_gettid)));
    gapStart = callingThreadSchedule();
    gap.start();
    timer.start(kProbeMs);
}

GapFigures GapProbe::end()
{
    timer.stop();
    watch.reset();
    if (!gaps.empty()) {
        std::sort(gaps.begin(), gaps.end());
        figures.p99Ms = gaps.at(gaps.size() * 99 / 100);
    }
    return figures;
}

void GapProbe::tick()
{
    const double probeStartMs = callingThreadCpuMs();
    // A tick 9 ms after the previous one is 7 ms late; an early one counts as 0.
    const qint64 late = std::max<qint64>(0, gap.elapsed() - kProbeMs);
    const ThreadSchedule now = callingThreadSchedule();
    const QString seen = watch->tick();
    if (gaps.empty() || late > figures.longestMs) {
        figures.longestMs = late;
        figures.longestSeen = seen;
        figures.longestSchedule = {now.ranMs - gapStart.ranMs, now.waitedForCpuMs - gapStart.waitedForCpuMs};
    }
    gaps.push_back(late);
    gap.restart();
    gapStart = now;
    figures.probeCpuMs += callingThreadCpuMs() - probeStartMs;
}
