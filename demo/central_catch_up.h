#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

// How long an unattended run that sends its history to a central database waits, before it
// exits, for the last records to get there: longer than the sync's longest pause between
// two tries (a minute), so a server that is back in time is always tried once more.
constexpr std::chrono::seconds kCentralCatchUpLimit{90};

// Watches the station's history file until the tool's central sync has sent every record
// (none left with central_sent = 0) or the limit has passed. The sync runs in the window; this
// only reads the file, on a connection of its own, as another program would. Records still
// unsent when the demo exits stay in the file; the tool sends them at its next start.
class CentralCatchUp : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPollMs = 200;

    CentralCatchUp(const QString &historyFile, std::chrono::milliseconds limit, QObject *parent = nullptr);
    ~CentralCatchUp() override;

    // checks at once, then every kPollMs; finished comes from the event loop
    void start();

signals:
    // unsent: the records still waiting, 0 when all are sent; -1 with the reason when the
    // file could not be read
    void finished(int unsent, const QString &reason);

private:
    void check();
    int unsentCount(QString *reason);

    QString historyFile;
    QString connectionName;
    std::chrono::milliseconds limit;
    QDeadlineTimer deadline;
    QTimer poll;
};
