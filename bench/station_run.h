#pragma once

#include <QString>

// One figure of the station benchmark: the unmodified firmware-line-station in a process of
// its own, against boot-emulated-line in another, on a hub of `ports` realistic units whose
// operator puts a new unit on each port once the last one is back flashed.
struct StationSetup {
    int ports = 1;
    bool fast = false;
    int floodPort = 0; // > 0: the units on this port flood garbage and are never flashed
    int seconds = 30;
    // > 0: the station serves its web face on loopback, and this many viewers follow its event
    // stream while /metrics is scraped every second (bench/web_viewers.py)
    int webViewers = 0;
    // the station's program; empty: the one of this build
    QString program;
    // strace -f -c joins the station once it is at work and counts its system calls over
    // `seconds` (its CPU is not counted then); `flashed` counts the units of that time
    bool countSyscalls = false;
    // no new unit: once every port's unit has passed, the station's CPU is measured over
    // `seconds` while they rest on their ports
    bool resting = false;
};

struct StationFigures {
    bool ok = false;
    QString error;        // what went wrong when not ok
    int flashed = 0;      // units the line saw come back flashed
    int verdicts = 0;     // the station's records of healthy units, before it was stopped
    int notPassed = 0;    // of those, the ones not passed
    double perMinute = 0; // healthy units flashed a minute, all ports together (0: too few flashed)
    double toolCpuPerPort = 0;   // the station's CPU seconds per wall second, per port
    double lineCpu = 0;          // the emulated line's, all ports
    int replies = 0;             // replies of healthy units the host acted on
    double longestHoldUpMs = 0;  // longest turnaround beyond the median
    double p99HoldUpMs = 0;      // 99th percentile beyond the median
    double medianTurnaroundMs = 0;
    double loadBefore = 0;
    double loadAfter = 0;
    double cpuSeconds = 0;       // the station's, over the run (resting: over the rest)
    double cpuPerUnit = 0;       // CPU seconds per flashed healthy unit
    qint64 syscalls = 0;         // countSyscalls: every thread's, over the run
    double plugToSwitchMs = 0;   // median, by the line's clock: a unit put on to its switch report
};

StationFigures measureStation(const StationSetup &setup);
