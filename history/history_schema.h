#pragma once

#include <QString>

class QSqlDatabase;
class QSqlError;

// The station's history file: history.sqlite in the working directory, one row per attempt
// in the table attempts. PRAGMA user_version holds the schema version; every later version
// is reached from any earlier one by the migrations in history_schema.cpp. From version 2 on,
// the one row of the table history_file holds the file's identity (file_id, a random UUID
// made when the file was created or first migrated), which tells its records from those of
// an earlier or later file of the same station. Version 3 adds the indexes the reader and
// the central sync need at a million records: attempts_started_at (periods and order),
// attempts_unit (a unit's attempts in time order, with every column the reader's figures
// read) and attempts_unsent (the ids of the records with central_sent = 0). Version 4 adds
// port_position, front_end, release_label and release_list_sha256 ('' in older rows) and the
// index attempts_port_release for the figures grouped by port and by release.

inline const QString kHistoryFileName = QStringLiteral("history.sqlite");

// the schema version this build writes
int historySchemaVersion();

// Brings the file's schema up to historySchemaVersion(), one transaction per version step.
// A file of a later version is left as it is (a newer tool wrote it; its added columns keep
// their defaults for our rows). Several connections may migrate one file at the same moment:
// each step runs once. Returns the error of the statement that failed (the file is then at
// the last version step that committed), or an error of type NoError.
QSqlError migrateHistory(QSqlDatabase &db);

// the file's identity; empty when it has none (a file not migrated to version 2)
QString historyFileId(const QSqlDatabase &db);
