#pragma once

#include "figures_report.h"

#include <QJsonArray>
#include <QString>
#include <QVector>

// The standard and the fast line timing side by side: the figures of both modes against
// each device profile, their ratios, and the targets of the fast mode.

struct ModeRun {
    QString device;   // the device profile's name
    bool fast = false;
    BenchFigures figures;
};

// targets of the fast mode, reported against; a miss is reported, never an error
constexpr double kTargetFastTransferKiBps = 300;       // against the instant device
constexpr double kTargetFastWallRatio = 1.0 / 3;       // fast / standard
constexpr double kTargetFastLineRatio = 2;             // devices per minute, fast / standard
constexpr double kTargetFastTransferCpuShare = 0.25;   // of one core, against the instant device

// the median of each figure of one run
struct ModeSummary {
    double wallMs = 0;
    double transferKiBps = 0;
    double cpuShare = 0;          // CPU seconds per wall second over the attempt
    double transferCpuShare = 0;  // the same over the data frames
    double devicesPerMinute = 0;  // 0 when no line ran
};
ModeSummary summaryOf(const BenchFigures &figures);

QString comparisonTable(const QVector<ModeRun> &runs);
QJsonArray comparisonJson(const QVector<ModeRun> &runs);
