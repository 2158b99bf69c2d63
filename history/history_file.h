#pragma once

#include "history/attempt_record.h"

#include <QString>

// One connection (Qt SQL, SQLite driver) to a station's history file: WAL journal, the
// schema brought up to date on open, one transaction per record. Calls block the caller for
// at most about kHistoryBusyTimeoutMs while another connection holds the write lock.

constexpr int kHistoryBusyTimeoutMs = 200;

struct HistoryFault
{
    // the file is not a database or is damaged: moving it aside is the remedy; otherwise it
    // cannot be opened or written for now (no such directory, read-only, full, locked)
    bool damaged = false;
    QString reason;
};

class HistoryFile
{
public:
    explicit HistoryFile(const QString &path);
    ~HistoryFile();
    HistoryFile(const HistoryFile &) = delete;
    HistoryFile &operator=(const HistoryFile &) = delete;

    QString path() const { return filePath; }
    bool isOpen() const;

    // Opens the file (creating it when missing), switches it to WAL and migrates its
    // schema. False with *fault set when that failed; the connection is then closed.
    bool open(HistoryFault *fault);
    void close();

    // Commits the record in a transaction of its own; *localId is its id. False with
    // *fault set, and nothing written, when the file refused.
    bool insert(const AttemptRecord &record, qint64 *localId, HistoryFault *fault);

private:
    bool openConnection(HistoryFault *fault);

    QString filePath;
    QString connectionName;
};

// Renames a damaged history file, and its -wal and -shm companions, to the same name with
// ".damaged-<UTC time>" added (and "-2", "-3" ... when that is taken). The new path of the
// file, or an empty text with *error set when the rename failed.
QString moveHistoryFileAside(const QString &path, QString *error);
