/*
 * Hands a test a PostgreSQL cluster through libpq's service and password files. useServiceFiles()
 * comes first: it moves the connection from the environment into those files and keeps a copy in
 * clusterKeys, from which addService() derives further services. database() then connects by
 * service name alone. The helpers that check with QVERIFY return only from themselves on a
 * failure, so the caller goes on unless it looks.
 */
#include "central_service.h"

#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QtTest>

namespace central_service {

bool available()
{
    return !qEnvironmentVariableIsEmpty("PGPORT") && !qEnvironmentVariableIsEmpty("PGPASSWORD");
}

namespace {

// the cluster's connection, as pg_virtualenv gave it
QMap<QString, QString> clusterKeys;

QString serviceSection(const QString &service, const QMap<QString, QString> &keys)
{
    QString section = QStringLiteral("[%1]\n").arg(service);
    for (auto it = keys.cbegin(); it != keys.cend(); ++it)
        section += QStringLiteral("%1=%2\n").arg(it.key(), it.value());
    return section;
}

} // namespace

void useServiceFiles(const QString &dir, const QString &service)
{
    // Read before the variables are unset below; addService() can no longer get them from the
    // environment.
    clusterKeys = {{"host", qEnvironmentVariable("PGHOST")}, {"port", qEnvironmentVariable("PGPORT")},
                   {"dbname", qEnvironmentVariable("PGDATABASE")}, {"user", qEnvironmentVariable("PGUSER")}};
    QFile services(dir + QStringLiteral("/pg_service.conf"));
    QVERIFY(services.open(QIODevice::WriteOnly));
    services.write(serviceSection(service, clusterKeys).toUtf8());
    services.close();
    QFile passwords(dir + QStringLiteral("/pgpass"));
    QVERIFY(passwords.open(QIODevice::WriteOnly));
    // libpq ignores a password file that group or others can read, so the mode is narrowed before
    // the password goes in.
    QVERIFY(passwords.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    passwords.write(QStringLiteral("*:*:*:%1:%2\n")
                        .arg(qEnvironmentVariable("PGUSER"), qEnvironmentVariable("PGPASSWORD"))
                        .toUtf8());
    passwords.close();
    qputenv("PGSERVICEFILE", services.fileName().toUtf8());
    qputenv("PGPASSFILE", passwords.fileName().toUtf8());
    // A PGPASSWORD left set would win over the password file.
    for (const char *name : {"PGHOST", "PGPORT", "PGUSER", "PGPASSWORD", "PGDATABASE"})
        qunsetenv(name);
}

void addService(const QString &service, const QMap<QString, QString> &changes, const QString &password)
{
    // A copy, so that clusterKeys stays as it was: changing only dbname keeps the cluster's host,
    // port and user.
    QMap<QString, QString> keys = clusterKeys;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        keys.insert(it.key(), it.value());
    QFile services(qEnvironmentVariable("PGSERVICEFILE"));
    QVERIFY(services.open(QIODevice::Append));
    services.write(serviceSection(service, keys).toUtf8());
    if (password.isEmpty())
        return;
    QFile passwords(qEnvironmentVariable("PGPASSFILE"));
    QVERIFY(passwords.open(QIODevice::ReadOnly));
    // Opening with WriteOnly truncates the file, so its lines are saved first.
    const QByteArray earlier = passwords.readAll();
    passwords.close();
    // libpq takes the first line that matches: the new user's goes first
    QVERIFY(passwords.open(QIODevice::WriteOnly));
    passwords.write(QStringLiteral("*:*:*:%1:%2\n").arg(keys.value("user"), password).toUtf8() + earlier);
}

void controlServer(const QString &action)
{
    QProcess ctl;
    ctl.setProcessChannelMode(QProcess::ForwardedChannels);
    ctl.start(QStringLiteral("pg_ctlcluster"),
              {qEnvironmentVariable("PGVERSION"), QStringLiteral("regress"), action, QStringLiteral("-m"),
               QStringLiteral("fast")});
    // Also false when the program could not be started at all.
    QVERIFY2(ctl.waitForFinished(60000), qPrintable(QStringLiteral("pg_ctlcluster %1 did not end").arg(action)));
    QCOMPARE(ctl.exitCode(), 0);
}

QSqlDatabase database(const QString &service)
{
    const QString name = QStringLiteral("test-central-") + service;
    // addDatabase() with a name already in use would drop the earlier connection, so it is called
    // once per service.
    if (!QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setConnectOptions(QStringLiteral("service=") + service);
    }
    // False keeps Qt from opening it here, so that the one attempt is the open() below.
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (!db.isOpen() && !db.open())
        qWarning() << db.lastError().text();
    return db;
}

} // namespace central_service
