#pragma once

#include <QString>

#include <memory>

class QSqlDatabase;
class QTemporaryDir;

// Opens a station's history file for reading without creating, changing or taking over any
// file beside it, whoever runs the reader. A read-only SQLite connection to a WAL file would
// otherwise create its -wal and -shm files, owned by the reader's user: the tool of another
// user could then no longer write its history, and a reader that may not write the folder
// could not read at all. So, by what lies beside the file:
//  - its -wal and -shm (a tool has it open, or was killed): read in place, read-only; SQLite
//    reads the journal the tool keeps, and reads it without writing when it may not;
//  - neither, in a WAL file (no tool has it open; the file holds every record): read it as
//    immutable, with no lock and no journal files. A tool that starts meanwhile writes to a
//    new journal and leaves the file itself alone until its first checkpoint;
//  - only a -wal (a killed tool whose -shm was removed): read a copy of the pair in a private
//    directory, in which SQLite may recover the journal;
//  - a file in another journal mode (not the tool's): read in place, read-only, with SQLite's
//    locks, which a reader in that mode needs and which create no file.
// `db` is a QSQLITE connection that is not open. copyDir keeps the private directory of a copy
// for as long as the connection reads it. Throws ReaderError: the file is missing, not a
// regular file, or cannot be opened or copied.
void openStationFile(QSqlDatabase &db, const QString &path, std::unique_ptr<QTemporaryDir> *copyDir);

// The same choice as a URI, for a file attached to a connection already open (one that opened
// with URIs): the URI and whether it is read-only. Throws as openStationFile() does.
struct StationFileUri {
    QString uri;
    bool readOnly = true;
};
StationFileUri stationFileUri(const QString &path, std::unique_ptr<QTemporaryDir> *copyDir);
