#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

class QSqlDatabase;
class QSqlError;

// The line's central history on PostgreSQL: what the station sync and the reader agree on.
// The connection is named by a libpq service only; host, database, user and password stay
// in the user's pg_service.conf and .pgpass.

// true for a plain service name (letters, digits, '_', '-', '.'), which cannot smuggle
// other connection settings into the options passed to libpq
bool isValidServiceName(const QString &name);

// the connect options for Qt's PostgreSQL driver: the service, and a bounded wait for an
// unreachable server (connect and unanswered sends) so that a dead line never hangs a
// connection for minutes
QString centralConnectOptions(const QString &service);

// How long a statement on the central database may wait for a lock that another connection
// holds (a report query, a maintenance job), and how long it may run at all. The station's
// sync sends batches of a hundred records and gives up soon, since its records simply wait
// for the next round (and the tool's exit waits for the statement in progress); the reader
// may stream a line's whole history.
struct CentralTimeouts
{
    int lockMs;
    int statementMs;
};
constexpr CentralTimeouts kSyncTimeouts{2000, 10000};
constexpr CentralTimeouts kReaderTimeouts{10000, 600000};

// Sets up a session just opened: the time-outs, and no NOTICE or WARNING lines from the
// server, which libpq would print on the operator's terminal ("relation ... already exists,
// skipping"); errors still come back as errors. False with the reason when the server
// refused.
bool prepareCentralSession(QSqlDatabase &db, CentralTimeouts timeouts, QString *reason);

// The central attempts table: the station file's columns with PostgreSQL types, plus file_id
// (the identity of the station's history file), local_id (the record's number in that file)
// and received_at; one row per (station, file_id, local_id). The statements, run in one
// transaction, create the table when it is missing and bring a table of an earlier layout up
// to date: one of the first layout (one row per (station, local_id), no file_id) keeps the
// file id '' in its rows, and a table without the columns added since (port_position,
// front_end, release_label, release_list_sha256) gains them, '' in its rows. They
// may run again on a table that is up to date, and from several stations at once: a lock
// makes those take turns.
QStringList centralTableStatements();

// Runs centralTableStatements() unless the table is already up to date. False with the reason
// when the table could not be made or changed (e.g. the user may not create tables, or does
// not own a table of the first layout).
bool prepareCentralTable(QSqlDatabase &db, QString *reason);

// A column the sync writes, and how a value of the station's file is sent to it.
struct CentralColumn
{
    enum Type { Text, Integer, Flag, Time };
    const char *name;
    Type type;
};

// the columns the sync writes, in order: station, file_id, local_id, then the record's fields
const QVector<CentralColumn> &centralColumns();

// A value of the station's file as the central column takes it: times as ISO 8601 UTC
// text, flags as booleans, numbers as numbers, texts without NUL characters (which
// PostgreSQL refuses); a value that is missing or not of its type becomes NULL, so that a
// hand-edited station file cannot stop the sync.
QVariant centralValue(const QVariant &stored, CentralColumn::Type type);

// the first line of what the driver said, for one-line messages
QString firstErrorLine(const QSqlError &error);
