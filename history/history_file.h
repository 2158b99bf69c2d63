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

    // While open: false when the file at path() is no longer the one the connection holds
    // (same device and inode), because it was removed (a clean-up script) or replaced. What
    // is written to the file held then is lost with it: closeLostFile() and open again.
    bool isStillAtItsPath() const;
    // Closes the connection to a file no longer at its path. Its journal is emptied first:
    // SQLite leaves the journal of a moved file behind, and would otherwise apply it to the
    // file that now has the path.
    void closeLostFile();

private:
    bool openConnection(HistoryFault *fault);

    QString filePath;
    QString connectionName;
    // the file the connection opened
    quint64 openedDevice = 0;
    quint64 openedInode = 0;
};

// Renames a damaged history file, and its -wal and -shm companions, to the same name with
// ".damaged-<UTC time>" added (and "-2", "-3" ... when that is taken). The new path of the
// file, or an empty text with *error set when the rename failed.
QString moveHistoryFileAside(const QString &path, QString *error);
