#pragma once

#include "sql_condition.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>

class HistoryDatabase;

// The figures of `summary`, worked out over the records that meet a condition, from the
// database's sums and one pass over the started attempts: a year of a line is summed up
// holding one number per known duration.
//
// A unit is a device told apart by its USB serial number; an attempt without a serial number
// counts as a unit of its own. Units, yield, durations and pace count only attempts that
// reached a device (not "not started" ones, nor units the factory refused). A duration that isKnownDuration() refuses (a
// clock stepped during the attempt) counts in no duration figure, only in unknownDurations.
struct SummaryFigures
{
    struct StepFailures
    {
        int step = -1;  // -1: a failure without a step
        QString name;
        int failures = 0;
    };
    struct RepeatedUnit
    {
        QString serial;
        QStringList results;  // oldest first
    };
    // the attempts of one USB port position or one release label
    struct GroupCounts
    {
        QString name;  // the position or the label; empty: records without a release label
        int attempts = 0;
        int passed = 0;
        int failed = 0;
        // passed / (passed + failed), as the report's yield per hour; 0 without either
        double yield() const { return passed + failed ? double(passed) / (passed + failed) : 0; }
    };

    int attempts = 0;
    int passed = 0;
    int failed = 0;
    int notStarted = 0;
    int refused = 0;                    // units the factory refused before they were flashed
    int units = 0;
    int firstPassUnits = 0;             // units whose first attempt succeeded
    double firstPassYield = 0;          // firstPassUnits / units, 0 without units
    QVector<StepFailures> failuresByStep;  // most frequent first, then by step
    QVector<RepeatedUnit> repeatedUnits;   // most attempts first, then by serial
    qint64 medianDurationMs = 0;        // the middle one, or the mean of the middle two
    qint64 p95DurationMs = 0;           // nearest rank: the smallest at or above 95 % of them
    int knownDurations = 0;             // the durations these two are of
    int unknownDurations = 0;           // attempts whose stored duration is negative or absurd
    QDateTime firstStartUtc;
    QDateTime lastEndUtc;
    double devicesPerHour = 0;          // units from the first start to the last end; 0 for no span
    QStringList stations;               // sorted
    // per port, so that a worn connector or a bad cable shows: in the positions' order
    // (1-1.2 before 1-1.10); records without a position are left out
    QVector<GroupCounts> byPosition;
    // per release label, in the labels' order, then the records without one
    QVector<GroupCounts> byRelease;
};

// a group's yield as the summary and the report show it, "93.8 %", or "-" without verdicts
QString groupYieldText(const SummaryFigures::GroupCounts &group);
// a release group's name as they show it: its label, or "not released"
QString releaseGroupName(const SummaryFigures::GroupCounts &group);

// throws ReaderError when the history cannot be read
SummaryFigures summarize(HistoryDatabase &db, const SqlCondition &where);
