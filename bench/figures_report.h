#pragma once

#include <QString>
#include <QVector>

// The figures of one run of the attempt benchmark, the table they are printed as, and
// their JSON form for comparing runs.

struct AttemptFigures {
    double wallMs = 0;     // UpGrade pressed to the success counter going up
    double userSeconds = 0;
    double systemSeconds = 0;
    double guiThreadSeconds = 0; // user + system of the GUI thread alone
    qint64 residentKiB = -1;     // once the window has settled after the verdict
    qint64 heapKiB = -1;         // C heap in use at the same moment
    qint64 heapHeldKiB = -1;     // C heap held from the system, in use or free
    // the same time split where the device answered its first and its last message
    double toFirstAnswerMs = 0;
    double exchangeMs = 0;
    double toVerdictMs = 0;
    // the data frames: from the device's receipt of block 0 to its receipt of the end frame,
    // one round trip per block, and the process's CPU seconds in that time
    double transferMs = 0;
    double transferCpuSeconds = 0;
    // from one answer of the device to the next: the tool's round trip
    double roundTripMedianMs = 0;
    double roundTripP95Ms = 0;
    double roundTripMaxMs = 0;
    // the reset acknowledged to the window painted green: the verdict's own work, the record
    // of the attempt included
    double resetToGreenMs = 0;
};

struct RepeatFigures {
    int devices = 0;
    double elapsedMs = 0;      // Scan pressed to the last device's success verdict
    double elapsedFloorMs = 0;
    double cycleMs = 0;        // mean time from one success verdict to the next
    double cycleFloorMs = 0;
};

struct BenchFigures {
    int imageBytes = 0;
    int blockTotal = 0;
    int acceptedReplies = 0;
    double floorMs = 0;
    double toFirstAnswerFloorMs = 0;
    double exchangeFloorMs = 0;
    double toVerdictFloorMs = 0;
    double roundTripFloorMs = 0;
    double bareTimerMedianMs = 0; // a chain of the examination delay's single-shots, nothing else
    QVector<AttemptFigures> attempts;
    qint64 peakResidentKiB = -1;
    qint64 residentAfterSecondKiB = -1;
    qint64 residentAfterLastKiB = -1;
    RepeatFigures repeat;
    // resetToGreenMs of as many attempts again, with the window keeping no history
    QVector<double> resetToGreenWithoutHistoryMs;
};

// targets the figures are reported against; a miss is reported, never an error
constexpr double kTargetWallToFloor = 1.05;
constexpr double kTargetCpuShare = 0.05;
constexpr qint64 kTargetResidentGrowthKiB = 1024;
constexpr double kTargetHistoryCostMs = 5; // median reset-to-green with history minus without

QString figuresTable(const BenchFigures &figures);
QByteArray figuresJson(const BenchFigures &figures);

// a summary of measured values (all zero when there are none)
struct Spread {
    double median = 0;
    double mean = 0;
    double min = 0;
    double max = 0;
    double p95 = 0; // nearest rank
};
Spread spreadOf(QVector<double> values);
