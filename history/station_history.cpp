/*
 * Queues attempt records in memory and drains them into the history file. record() appends to the
 * deque, and writeWaiting() does the file work: it checks for a lost file, opens, inserts from the
 * front and turns the outcome into the problem text. A record leaves the deque when its insert
 * succeeds, when the limit drops it, or when takeUnsaved() hands it over. The constructor and
 * takeUnsaved() use the same drain, so recovery and reporting stay in one place.
 */
#include "history/station_history.h"

#include "history/history_file.h"

#include <QDateTime>
#include <QFileInfo>
#include <QtDebug>

// With nothing waiting, this first writeWaiting() just opens the file. No slot can be connected
// yet to hear problemChanged(), so the creator has to read problem() once after construction.
StationHistory::StationHistory(const QString &filePath, QObject *parent)
    : QObject(parent)
    , file(std::make_unique<HistoryFile>(filePath))
{
    writeWaiting();
}

// Stays silent when takeUnsaved() was called before and nothing has been recorded since.
StationHistory::~StationHistory()
{
    const QList<AttemptRecord> unsaved = takeUnsaved();
    if (unsaved.isEmpty())
        return;
    qWarning().noquote() << QStringLiteral("history: %1 attempt records could not be saved to %2 and are lost:")
                                .arg(unsaved.size())
                                .arg(filePath());
    for (const AttemptRecord &record : unsaved)
        qWarning().noquote() << QStringLiteral("history: ") + unsavedRecordText(record);
}

QList<AttemptRecord> StationHistory::takeUnsaved()
{
    if (!waiting.empty())
        writeWaiting();
    QList<AttemptRecord> unsaved(waiting.cbegin(), waiting.cend());
    waiting.clear();
    return unsaved;
}

QString StationHistory::unsavedRecordText(const AttemptRecord &record)
{
    const auto orDash = [](const QString &text) { return text.isEmpty() ? QStringLiteral("-") : text; };
    // All four texts go into one arg() call, which fills the places in a single pass: a serial
    // that contains %1 is kept as it is.
    return QStringLiteral("record not saved: started %1, port %2, serial %3, %4")
        .arg(record.startedUtc.toUTC().toString(Qt::ISODate), orDash(record.position), orDash(record.deviceSerial),
             orDash(record.result));
}

QString StationHistory::filePath() const
{
    return file->path();
}

void StationHistory::record(const AttemptRecord &record)
{
    waiting.push_back(record);
    // Record 20001 pushes out the front one, so 20000 remain before the write is tried.
    if (waiting.size() > static_cast<std::size_t>(kMaxWaitingRecords)) {
        qWarning().noquote() << QStringLiteral("history: too many records waiting, the oldest dropped: ")
                                    + unsavedRecordText(waiting.front());
        waiting.pop_front();
        ++droppedCount;
    }
    writeWaiting();
}

void StationHistory::noticeLostFile()
{
    if (!file->isOpen() || file->isStillAtItsPath())
        return;
    // the connection still holds the old file: what it took would be lost with it
    file->closeLostFile();
    const QString when = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // A later loss replaces this text, but nothing clears it, so writeWaiting() goes on showing it
    // after good writes.
    lostFile = QFileInfo::exists(filePath())
        ? QStringLiteral("%1 was replaced while the tool ran (noticed at %2 UTC); records go to the file now there")
              .arg(filePath(), when)
        : QStringLiteral("%1 was removed while the tool ran (noticed at %2 UTC), with the records it held; a new "
                         "file is started")
              .arg(filePath(), when);
    qWarning().noquote() << QStringLiteral("history: ") + lostFile;
}

void StationHistory::writeWaiting()
{
    noticeLostFile();
    bool movedAside = false;
    // Runs two rounds at most: a damaged file is moved aside once, and a second damaged result
    // ends in the report below.
    for (;;) {
        HistoryFault fault;
        bool written = file->open(&fault);
        while (written && !waiting.empty()) {
            qint64 localId = 0;
            written = file->insert(waiting.front(), &localId, &fault);
            if (written) {
                // Popped only after a successful insert, so a failed record stays in front and the
                // order holds. Popped before the signal, so that a slot calling record() does not
                // write it a second time.
                waiting.pop_front();
                emit committed(localId);
            }
        }
        if (written) {
            if (!reportedFault.isEmpty())
                qWarning().noquote() << QStringLiteral("history: saving to %1 again").arg(filePath());
            droppedCount = 0;
            reportedFault.clear();
            setProblem(lostFile.isEmpty() ? QString() : QStringLiteral("history not complete: ") + lostFile);
            return;
        }

        if (fault.damaged && !movedAside) {
            file->close();
            QString error;
            const QString aside = moveHistoryFileAside(file->path(), &error);
            if (!aside.isEmpty()) {
                qWarning().noquote() << QStringLiteral("history: %1; moved aside as %2, a new file "
                                                       "is started")
                                            .arg(fault.reason, aside);
                movedAside = true;
                continue;
            }
            fault.reason += QStringLiteral("; ") + error;
        }

        // reopened at the next record: the directory, the lock or the disk may have changed
        file->close();
        // the reason once, not again for every record that waits behind it
        if (fault.reason != reportedFault) {
            qWarning().noquote() << QStringLiteral("history: cannot save to %1; records wait in "
                                                   "memory until it can be written")
                                        .arg(fault.reason);
            reportedFault = fault.reason;
        }
        // The counts are added after the comparison with reportedFault: standard error gets no new
        // line for them, while problem() still moves from 1 to 2 records waiting.
        QString reason = QStringLiteral("history not saved: %1").arg(fault.reason);
        if (!waiting.empty())
            reason += QStringLiteral(" (%1 records waiting)").arg(waiting.size());
        if (droppedCount > 0)
            reason += QStringLiteral(" (%1 oldest records dropped)").arg(droppedCount);
        setProblem(reason);
        return;
    }
}

void StationHistory::setProblem(const QString &reason)
{
    if (reason == currentProblem)
        return;
    // Stored before the signal, so a slot that asks problem() already gets the new text.
    currentProblem = reason;
    emit problemChanged(currentProblem);
}
