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

void useServiceFiles(const QString &dir, const QString &service)
{
    QFile services(dir + QStringLiteral("/pg_service.conf"));
    QVERIFY(services.open(QIODevice::WriteOnly));
    services.write(QStringLiteral("[%1]\nhost=%2\nport=%3\ndbname=%4\nuser=%5\n")
                       .arg(service, qEnvironmentVariable("PGHOST"), qEnvironmentVariable("PGPORT"),
                            qEnvironmentVariable("PGDATABASE"), qEnvironmentVariable("PGUSER"))
                       .toUtf8());
    services.close();
    QFile passwords(dir + QStringLiteral("/pgpass"));
    QVERIFY(passwords.open(QIODevice::WriteOnly));
    QVERIFY(passwords.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    passwords.write(QStringLiteral("*:*:*:%1:%2\n")
                        .arg(qEnvironmentVariable("PGUSER"), qEnvironmentVariable("PGPASSWORD"))
                        .toUtf8());
    passwords.close();
    qputenv("PGSERVICEFILE", services.fileName().toUtf8());
    qputenv("PGPASSFILE", passwords.fileName().toUtf8());
    for (const char *name : {"PGHOST", "PGPORT", "PGUSER", "PGPASSWORD", "PGDATABASE"})
        qunsetenv(name);
}

void controlServer(const QString &action)
{
    QProcess ctl;
    ctl.setProcessChannelMode(QProcess::ForwardedChannels);
    ctl.start(QStringLiteral("pg_ctlcluster"),
              {qEnvironmentVariable("PGVERSION"), QStringLiteral("regress"), action, QStringLiteral("-m"),
               QStringLiteral("fast")});
    QVERIFY2(ctl.waitForFinished(60000), qPrintable(QStringLiteral("pg_ctlcluster %1 did not end").arg(action)));
    QCOMPARE(ctl.exitCode(), 0);
}

QSqlDatabase database(const QString &service)
{
    const QString name = QStringLiteral("test-central-") + service;
    if (!QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setConnectOptions(QStringLiteral("service=") + service);
    }
    QSqlDatabase db = QSqlDatabase::database(name, false);
    if (!db.isOpen() && !db.open())
        qWarning() << db.lastError().text();
    return db;
}

} // namespace central_service
