#pragma once

#include "attempt_row.h"

#include <QDateTime>
#include <QString>
#include <QVector>

// The figures of the line report that its charts show, worked out from the records of a
// period. Attempts that never reached a device ("not started") count in no chart.

struct YieldBucket {
    QDateTime startUtc; // the bucket's first moment
    int passed = 0;
    int failed = 0;
    double yield() const { return passed + failed ? double(passed) / (passed + failed) : 0; }
};

struct ParetoBar {
    int step = -1;     // -1: a failure without a step
    QString name;
    int failures = 0;
    double cumulativeShare = 0; // of all failures, this bar and the ones before it
};

struct DurationBin {
    double fromSeconds = 0;
    double toSeconds = 0;
    int attempts = 0;
};

struct ReportFigures {
    int bucketHours = 1;             // 1, or 24 for a period of more than three days
    QVector<YieldBucket> yield;      // every bucket of the period, oldest first
    QVector<ParetoBar> pareto;       // most failures first
    QVector<DurationBin> durations;  // consecutive bins from 0 up to the longest attempt
};

// `since` and `until` bound the period; the buckets cover it whole
ReportFigures reportFigures(const QVector<AttemptRow> &rows, const QDateTime &since, const QDateTime &until);

// a bin width that reads well (0.5, 1, 2, 5, 10, 20, 30, 60 ... seconds) for about `bins` bins up to `longest`
double durationBinWidth(double longestSeconds, int bins);
