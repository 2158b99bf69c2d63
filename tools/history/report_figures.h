#pragma once

#include "sql_condition.h"
#include "summary_figures.h"

#include <QDateTime>
#include <QString>
#include <QVector>

class HistoryDatabase;

// The figures of the line report that its charts show, worked out by the history's database
// from the records of a period. Attempts that never reached a device ("not started") count in
// no chart, nor does an unknown duration (see isKnownDuration()) in the histogram.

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

// where: the records of the period, which `since` and `until` bound; the buckets cover it
// whole. The Pareto bars are the summary's failures by step. Throws ReaderError when the
// history cannot be read.
ReportFigures reportFigures(HistoryDatabase &db, const SqlCondition &where, const QDateTime &since,
                            const QDateTime &until, const SummaryFigures &summary);

// a bin width that reads well (0.5, 1, 2, 5, 10, 20, 30, 60 ... seconds) for about `bins` bins up to `longest`
double durationBinWidth(double longestSeconds, int bins);
