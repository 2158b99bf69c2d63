#pragma once

#include "hold_up_watch.h"
#include "thread_usage.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>
#include <vector>

// How late a precise timer of kProbeMs comes on the thread the probe lives on. While it is
// late, that thread handles nothing, so the longest lateness bounds how long anything queued
// for that thread (a reply, a verdict, a listing) waited for it.
struct GapFigures {
    qint64 longestMs = 0;
    ThreadSchedule longestSchedule; // what the thread had of the machine in the longest gap
    QString longestSeen;            // where the thread was seen during it
    qint64 p99Ms = 0;
    double probeCpuMs = 0;          // what the probe itself cost the thread
};

class GapProbe : public QObject
{
public:
    static constexpr int kProbeMs = 2;

    GapProbe();
    ~GapProbe() override;

    // both on the probe's own thread: start it, and stop it with the figures
    void begin();
    GapFigures end();

private:
    void tick();

    QTimer timer;
    std::vector<qint64> gaps;
    QElapsedTimer gap;
    ThreadSchedule gapStart;
    std::unique_ptr<HoldUpWatch> watch;
    GapFigures figures;
};
