#include "history/history_schema.h"
#include "support/central_service.h"
#include "support/history_fixture.h"
#include "support/working_dir.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <memory>
#include <vector>

// Two stations of a line send their history to one PostgreSQL database at once, and the
// server is stopped and started again while they work: in the end the central table holds
// every record of both stations exactly once (by station, history file and record number),
// and each station's file has them all marked sent. Each station is the demo (the real window on an emulated line of three devices, the
// third of which reports another chip model) under a host name of its own, which is the
// station's name in its records.
//
// CTest starts this program through pg_virtualenv (a throw-away cluster; PGHOST, PGPORT,
// PGUSER, PGPASSWORD, PGDATABASE); the test turns them into a service file and a password
// file, as a line would have them, and the stations connect by the service name alone.
//
// When to look at the central table: the tool sends a record after committing it and retries
// after an outage, but a tool that exits leaves what is not sent yet for its next start. The
// demo, given --history-service, waits before it exits until its history file has no unsent
// record left (or says that some wait), so once both demos have exited the central table is
// complete and is checked once, without polling against a clock.

namespace {

const QString kService = QStringLiteral("line");
const QStringList kStations{QStringLiteral("line-a"), QStringLiteral("line-b")};
constexpr int kDevices = 3;
constexpr int kWaitMs = 120000;
// a demo's own limit for its line (60 s + 30 s per device) plus its wait for the central database
constexpr int kDemoRunMs = 300000;

// The command that runs a program in a UTS namespace of its own, where it may set its own
// host name: directly as root, else inside a user namespace of its own; empty when this
// system allows neither.
QStringList ownHostNameCommand()
{
    const QList<QStringList> candidates{{"unshare", "--uts"}, {"unshare", "--user", "--map-root-user", "--uts"}};
    for (const QStringList &command : candidates) {
        QProcess probe;
        probe.start(command.first(), command.mid(1) + QStringList{"hostname", "probe"});
        if (probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0)
            return command;
    }
    return {};
}

// "station file-id local-id started-at result serial" for every row of a query of those columns
QStringList recordKeys(QSqlQuery &query)
{
    QStringList keys;
    while (query.next()) {
        QStringList fields;
        for (int column = 0; column < 6; ++column)
            fields << query.value(column).toString();
        keys << fields.join(QLatin1Char(' '));
    }
    return keys;
}

// one station: the demo under the station's host name, in a directory of its own
struct Station
{
    QString name;
    QString dir;
    QProcess demo;
    QString output;

    QString historyFile() const { return dir + QLatin1Char('/') + kHistoryFileName; }
    // the demo has printed its line's summary ("2 passed, 1 failed")
    bool lineDone()
    {
        static const QRegularExpression summary(QStringLiteral("^\\d+ passed, \\d+ failed$"),
                                                QRegularExpression::MultilineOption);
        output += QString::fromUtf8(demo.readAllStandardOutput());
        return summary.match(output).hasMatch();
    }
    int localRecords() const
    {
        if (!QFile::exists(historyFile()))
            return 0;
        HistoryFixture probe(historyFile());
        return probe.value(QStringLiteral("SELECT count(*) FROM attempts")).toInt();
    }
};

} // namespace

class TestTwoLinesCentral : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir config;
    QStringList inOwnNamespace;

    QSqlDatabase central() { return central_service::database(kService); }

    int centralCount(const QString &station)
    {
        QSqlQuery q(central());
        q.prepare("SELECT count(*) FROM attempts WHERE station = ?");
        q.addBindValue(station);
        return q.exec() && q.next() ? q.value(0).toInt() : 0;  // no table yet: nothing sent
    }

private slots:
    void initTestCase()
    {
        if (!central_service::available())
            QSKIP("needs a throw-away PostgreSQL cluster: run through ctest (pg_virtualenv)");
        inOwnNamespace = ownHostNameCommand();
        if (inOwnNamespace.isEmpty())
            QSKIP("two stations need two host names: this system allows no UTS namespace (unshare --uts), "
                  "neither as this user nor in a user namespace");
        QVERIFY(config.isValid());
        central_service::useServiceFiles(config.path(), kService);
        if (QTest::currentTestFailed())
            return;
        QSqlQuery q(central());
        QVERIFY2(q.exec("DROP TABLE IF EXISTS attempts"), qPrintable(q.lastError().text()));
    }

    void everyRecordOfBothStationsOnceAfterAServerRestart()
    {
        ScopedWorkingDir dir;
        std::vector<std::unique_ptr<Station>> stations;
        for (const QString &name : kStations) {
            auto station = std::make_unique<Station>();
            station->name = name;
            station->dir = dir.filePath(name);
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("QT_QPA_PLATFORM", "offscreen");
            // the demo's umockdev testbed goes with the test's directory, even after a failure
            environment.insert("TMPDIR", dir.path());
            station->demo.setProcessEnvironment(environment);
            station->demo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // sets the namespace's host name, then becomes the demo
            station->demo.start(inOwnNamespace.first(),
                                inOwnNamespace.mid(1)
                                    + QStringList{"sh", "-c", "hostname \"$1\" && shift && exec \"$@\"", "sh", name,
                                                  BOOT_DEMO_PATH, "--unattended", "--devices",
                                                  QString::number(kDevices), "--dir", station->dir,
                                                  "--history-service", kService});
            QVERIFY2(station->demo.waitForStarted(), qPrintable(station->demo.errorString()));
            stations.push_back(std::move(station));
        }
        // what the demos printed, for a failure's message
        auto said = [&] {
            QString all;
            for (const auto &station : stations) {
                station->lineDone();
                all += QStringLiteral("\n--- %1:\n%2").arg(station->name, station->output);
            }
            return all;
        };

        // both stations write; at least one record of each has reached the server
        QTRY_VERIFY2_WITH_TIMEOUT(centralCount(kStations[0]) > 0 && centralCount(kStations[1]) > 0,
                                  qPrintable(said()), kWaitMs);

        central().close();
        central_service::controlServer("stop");
        if (QTest::currentTestFailed())
            return;
        QVector<int> atStop;
        for (const auto &station : stations)
            atStop << station->localRecords();
        // the server stays down until each station has committed a record since, or is through
        // its line
        QTRY_VERIFY2_WITH_TIMEOUT(
            [&] {
                for (size_t i = 0; i < stations.size(); ++i)
                    if (stations[i]->localRecords() == atStop[int(i)] && !stations[i]->lineDone())
                        return false;
                return true;
            }(),
            qPrintable(said()), kWaitMs);
        int madeWhileDown = 0;
        for (size_t i = 0; i < stations.size(); ++i)
            madeWhileDown += stations[i]->localRecords() - atStop[int(i)];
        QVERIFY2(madeWhileDown > 0, qPrintable(said()));
        central_service::controlServer("start");
        if (QTest::currentTestFailed())
            return;

        for (const auto &station : stations) {
            QVERIFY2(station->demo.waitForFinished(kDemoRunMs), qPrintable(said()));
            QVERIFY2(station->demo.exitStatus() == QProcess::NormalExit && station->demo.exitCode() == 0,
                     qPrintable(said()));
        }

        QStringList local;
        for (const auto &station : stations) {
            HistoryFixture probe(station->historyFile());
            const QString fileId = historyFileId(probe.database());
            QVERIFY(!fileId.isEmpty());
            QSqlQuery q(probe.database());
            q.prepare("SELECT station, ?, id, started_at, result, device_serial FROM attempts ORDER BY id");
            q.addBindValue(fileId);
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
            const QStringList keys = recordKeys(q);
            QCOMPARE(keys.size(), kDevices);
            for (const QString &key : keys)
                QVERIFY2(key.startsWith(station->name + QLatin1Char(' ') + fileId), qPrintable(key));
            local += keys;
            QCOMPARE(probe.value("SELECT count(*) FROM attempts WHERE central_sent = 1").toInt(), kDevices);
        }
        QSqlQuery q(central());
        QVERIFY2(q.exec("SELECT station, file_id, local_id, "
                        "to_char(started_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), result, "
                        "device_serial FROM attempts ORDER BY station, file_id, local_id"),
                 qPrintable(q.lastError().text()));
        QCOMPARE(recordKeys(q), local);
    }
};

QTEST_GUILESS_MAIN(TestTwoLinesCentral)
#include "test_two_lines_central.moc"
