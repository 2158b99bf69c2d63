#pragma once

#include "history/attempt_record.h"

#include <QObject>
#include <QString>

#include <deque>
#include <memory>

class HistoryFile;

// The station's record of its attempts, kept in one SQLite file. record() commits a record
// at once, on the caller's thread; when the file cannot be written the record waits in
// memory and is written, oldest first, at the next record() that can. A file that is damaged
// or not a database is moved aside (never deleted) and a new one started. A file removed or
// replaced while the tool runs is noticed before the next record, which goes to a new file
// (with an identity of its own) or to the one now at the path; that is said once on standard
// error and stays in problem() for the rest of the run, since the history is not complete.
// Nothing here ever reaches the attempt's verdict: a failure shows only in problem() and on
// standard error.
class StationHistory : public QObject
{
    Q_OBJECT

public:
    // records kept in memory at most while the file cannot be written; beyond it the
    // oldest are dropped (counted in problem(), each said on standard error) so that memory
    // stays bounded
    static constexpr int kMaxWaitingRecords = 20000;

    // opens (or creates) the file at once, so that a file that cannot be used shows before
    // the first attempt
    explicit StationHistory(const QString &filePath, QObject *parent = nullptr);
    // a last try to write what waits; each record that still cannot be written is said on
    // standard error, with its unit and verdict (unsavedRecordText)
    ~StationHistory() override;

    void record(const AttemptRecord &record);

    QString filePath() const;
    // why records are not being saved, or that the file was lost, for the operator; empty
    // while they are saved and the file was never lost
    QString problem() const { return currentProblem; }
    int waitingCount() const { return static_cast<int>(waiting.size()); }
    // a last try to write what waits; the records that still cannot be written are handed
    // over (oldest first) for the caller to say, and forgotten here
    QList<AttemptRecord> takeUnsaved();

    // one record not saved, so that the line knows which unit is unrecorded: "record not
    // saved: started 2026-12-16T04:22:06Z, port 1-1.2, serial SN-7, success"
    static QString unsavedRecordText(const AttemptRecord &record);

signals:
    // after each commit, with the record's id in the file
    void committed(qint64 localId);
    // problem() changed: a new reason, or empty once records are saved again
    void problemChanged(const QString &problem);

private:
    void writeWaiting();
    // closes the file when it is no longer at its path, and says so
    void noticeLostFile();
    void setProblem(const QString &reason);

    std::unique_ptr<HistoryFile> file;
    std::deque<AttemptRecord> waiting;
    qint64 droppedCount = 0;
    QString currentProblem;
    QString reportedFault; // the fault last written to standard error
    QString lostFile;      // what became of a file removed or replaced meanwhile; empty if none
};
