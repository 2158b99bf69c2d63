#pragma once

#include "history/attempt_record.h"
#include "station/port_result.h"
#include "station/station_job.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>

class QThread;
class StationHistory;

// Where a station writes what a verdict leaves: the failure log and the history record, on a
// thread of its own. A flood's log is megabytes, and both wait for the disk (and the history
// for another program's lock on its file): none of that may hold up the replies of the ports
// still flashing. Writes are done one at a time, in the order they were asked for.
//
// The history file is opened on that thread when the writer is made (so that a file that
// cannot be used shows before the first attempt) and closed there when it goes.
class VerdictWriter : public QObject
{
    Q_OBJECT

public:
    // `historyFile` empty: no records are kept
    VerdictWriter(const StationJob &job, const QString &historyFile, QObject *parent = nullptr);
    // whatever was asked for is written before it returns
    ~VerdictWriter() override;

    // Saves the failure log of a failed `result` and commits its record with the port's
    // counters after the verdict; then calls `written` with the result, its log file named
    // (PortResult::logFile, or logError), on the writer's own thread, where `context` must
    // live. A call still on its way when `context` or this writer is deleted goes nowhere.
    void write(const PortResult &result, int passCount, int failCount, QObject *context,
               std::function<void(const PortResult &)> written);

    // commits `record` and returns once it is written (a station that closes)
    void recordNow(const AttemptRecord &record);

    // records that could not be committed when they were made (they wait in memory for the
    // next write that can); read from any thread
    qint64 failedWrites() const { return failed.load(); }

private:
    const StationJob job;
    QThread *thread = nullptr;
    QObject *worker = nullptr;          // lives on `thread`: where the writes are run
    StationHistory *history = nullptr;  // lives on `thread`; null when no records are kept
    std::atomic<qint64> failed{0};
};
