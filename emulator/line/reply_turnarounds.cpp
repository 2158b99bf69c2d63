/*
 * Boils the collected turnaround samples down to one line of text: summary() sorts a copy, so the
 * samples keep their order, and percentileMs() picks single samples out of it and turns
 * microseconds into milliseconds.
 */
#include "reply_turnarounds.h"

#include <algorithm>

namespace emu {

namespace {

// the value that `percent` of 100 samples stay within (nearest rank)
double percentileMs(std::vector<qint64> &sorted, int percent)
{
    if (sorted.empty())
        return 0;
    // Rounds up: for 10 samples the median has rank (500 + 99) / 100 = 5, index 4, and the 99th
    // percentile rank 10, the longest.
    const size_t rank = (sorted.size() * size_t(percent) + 99) / 100;
    return sorted.at(std::max<size_t>(rank, 1) - 1) / 1000.0;
}

} // namespace

QString ReplyTurnarounds::summary() const
{
    std::vector<qint64> sorted = samples;
    std::sort(sorted.begin(), sorted.end());
    return QStringLiteral("turnarounds replies=%1 longest_ms=%2 p99_ms=%3 median_ms=%4")
        .arg(sorted.size())
        .arg(percentileMs(sorted, 100), 0, 'f', 1)
        .arg(percentileMs(sorted, 99), 0, 'f', 1)
        .arg(percentileMs(sorted, 50), 0, 'f', 1);
}

} // namespace emu
