#pragma once

#include <QMap>
#include <QSqlDatabase>
#include <QString>

// The throw-away PostgreSQL cluster that pg_virtualenv makes for a test (CTest starts the
// test through it; it sets PGHOST, PGPORT, PGUSER, PGPASSWORD and PGDATABASE), reached as a
// line reaches its central database: by a libpq service name alone.
namespace central_service {

// true when the test runs under pg_virtualenv
bool available();

// Writes a service file naming the cluster as `service` and a password file (mode 0600)
// into `dir`, points PGSERVICEFILE and PGPASSFILE at them and unsets the variables above, so
// that only those files say where and who, for this process and the ones it starts. Fails
// the test on error.
void useServiceFiles(const QString &dir, const QString &service);

// Adds a service to the service file useServiceFiles() wrote: the cluster's service with the
// keys of `changes` replaced or added (e.g. another dbname or user), and, for another user, a
// password line (none when password is empty). Fails the test on error.
void addService(const QString &service, const QMap<QString, QString> &changes, const QString &password = QString());

// runs a pg_ctlcluster action ("stop", "start") on the cluster; fails the test on error
void controlServer(const QString &action);

// the test's own connection to the service, opened when it is closed (a warning says why
// it could not be)
QSqlDatabase database(const QString &service);

} // namespace central_service
