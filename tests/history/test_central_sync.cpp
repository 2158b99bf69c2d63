#include "history/central_sync.h"
#include "history/history_file.h"
#include "history/history_schema.h"
#include "history/station_history.h"
#include "reader_commands.h"
#include "support/central_service.h"
#include "support/history_fixture.h"
#include "support/working_dir.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QScopeGuard>
#include <QTemporaryFile>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <memory>
#include <unistd.h>

// Runs against a throw-away PostgreSQL cluster: CTest starts this program through
// pg_virtualenv, which sets PGHOST, PGPORT, PGUSER, PGPASSWORD and PGDATABASE. The test turns
// them into a service file and a password file, as a line would have them, and connects by
// the service name alone.
namespace {

const QString kService = QStringLiteral("line");
using ServiceKeys = QMap<QString, QString>;
constexpr int kWaitMs = 60000;

// runs one round of the sync on a station's file
void sendAll(const QString &historyFile)
{
    CentralSync sync(historyFile, kService);
    QSignalSpy caughtUp(&sync, &CentralSync::caughtUp);
    QVERIFY(caughtUp.wait(kWaitMs));
}

// records a station's tool writes, with no USB serial number, so that the reader tells the
// units apart by their records alone
void writeRecords(const QString &historyFile, const QStringList &tags)
{
    StationHistory history(historyFile);
    for (const QString &tag : tags) {
        AttemptRecord record = sampleRecord(tag);
        record.deviceSerial.clear();
        history.record(record);
    }
    QCOMPARE(history.problem(), QString());
}

// what the reader writes for a command line with --json; an empty document, said on standard
// error, when it fails
QJsonDocument readerJson(const QStringList &arguments)
{
    QString out, err;
    QTextStream outStream(&out), errStream(&err);
    const int status = runReader(arguments + QStringList{"--json"}, outStream, errStream);
    outStream.flush();
    errStream.flush();
    if (status != 0 || !err.isEmpty()) {
        qWarning().noquote() << arguments << "exit status" << status << err;
        return QJsonDocument();
    }
    return QJsonDocument::fromJson(out.toUtf8());
}

QString identityOf(const QString &historyFile)
{
    HistoryFixture file(historyFile);
    return historyFileId(file.database());
}

} // namespace

class TestCentralSync : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir config;

    QSqlDatabase central() { return central_service::database(kService); }

    QVariant centralValue(const QString &sql)
    {
        QSqlQuery q(central());
        if (!q.exec(sql) || !q.next()) {
            qWarning() << sql << q.lastError().text();
            return QVariant();
        }
        return q.value(0);
    }

    void clearCentral()
    {
        QSqlQuery q(central());
        q.exec("DROP TABLE IF EXISTS attempts");
    }

private slots:
    void initTestCase()
    {
        if (!central_service::available())
            QSKIP("needs a throw-away PostgreSQL cluster: run through ctest (pg_virtualenv)");
        QVERIFY(config.isValid());
        central_service::useServiceFiles(config.path(), kService);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(central().isOpen());
    }

    void init()
    {
        clearCentral();
    }

    void sendsEveryRecordOnceOldestFirst()
    {
        ScopedWorkingDir dir;
        HistoryFixture file(dir.filePath("history.sqlite"), HistoryFixture::FirstVersion);
        for (int i = 0; i < 250; ++i)  // more than one batch
            file.add({{"device_serial", QStringLiteral("SN%1").arg(i)}});
        file.add({{"result", "failure"}, {"failed_step", 4}, {"failed_step_name", "chip model"},
                  {"step_label", QString::fromUtf8("bin文件与芯片型号对应关系错误:  LD-A1   LD-B7")},
                  {"boot_image", 1}, {"started_at", "2026-12-16T04:22:06.123Z"}});
        // a hand-edited record: what is not of its type arrives as NULL instead of stopping the queue
        file.add({{"started_at", "yesterday"}, {"vendor_id", "abc"}, {"device_row", QString::fromLatin1("nul\0x", 5)}});

        CentralSync sync(file.path(), kService);
        QSignalSpy caughtUp(&sync, &CentralSync::caughtUp);
        QVERIFY(caughtUp.wait(kWaitMs));
        QCOMPARE(file.sentCount(), 252);
        QCOMPARE(centralValue("SELECT count(*) FROM attempts").toInt(), 252);
        // oldest first: the central rows arrived in the order of the local ids
        QCOMPARE(centralValue("SELECT count(*) FROM attempts a JOIN attempts b ON a.local_id < b.local_id "
                              "WHERE a.id > b.id").toInt(), 0);
        QCOMPARE(centralValue("SELECT failed_step || ' ' || failed_step_name || ' ' || boot_image || ' ' || "
                              "to_char(started_at AT TIME ZONE 'UTC', 'HH24:MI:SS.MS') || ' ' || step_label "
                              "FROM attempts WHERE local_id = 251").toString(),
                 QString::fromUtf8("4 chip model true 04:22:06.123 bin文件与芯片型号对应关系错误:  LD-A1   LD-B7"));
        QCOMPARE(centralValue("SELECT coalesce(started_at::text, 'null') || ' ' || coalesce(vendor_id::text, 'null') "
                              "|| ' ' || device_row FROM attempts WHERE local_id = 252").toString(),
                 QString("null null nulx"));
        QCOMPARE(centralValue("SELECT count(*) FROM attempts WHERE failed_step IS NULL").toInt(), 251);
    }

    void aResendAfterALostAnswerChangesNothing()
    {
        ScopedWorkingDir dir;
        HistoryFixture file(dir.filePath("history.sqlite"), HistoryFixture::FirstVersion);
        for (int i = 0; i < 5; ++i)
            file.add();
        {
            CentralSync sync(file.path(), kService);
            QSignalSpy caughtUp(&sync, &CentralSync::caughtUp);
            QVERIFY(caughtUp.wait(kWaitMs));
        }
        // the server committed, but the answer never reached the station
        file.exec("UPDATE attempts SET central_sent = 0 WHERE id >= 3");
        file.add();
        CentralSync sync(file.path(), kService);
        QSignalSpy caughtUp(&sync, &CentralSync::caughtUp);
        QVERIFY(caughtUp.wait(kWaitMs));
        QCOMPARE(file.sentCount(), 6);
        QCOMPARE(centralValue("SELECT count(*) FROM attempts").toInt(), 6);
    }

    // Two stations keep writing while the server goes down and comes back: in the end the
    // central table holds every record of both exactly once.
    void twoStationsCatchUpAfterAServerRestart()
    {
        ScopedWorkingDir dir;
        HistoryFixture lineA(dir.filePath("a.sqlite"), HistoryFixture::FirstVersion);
        HistoryFixture lineB(dir.filePath("b.sqlite"), HistoryFixture::FirstVersion);
        CentralSync syncA(lineA.path(), kService);
        CentralSync syncB(lineB.path(), kService);
        QSignalSpy failedA(&syncA, &CentralSync::sendFailed);
        QSignalSpy failedB(&syncB, &CentralSync::sendFailed);

        constexpr int kRecords = 30;
        int written = 0;
        auto writeOne = [&] {
            ++written;
            lineA.add({{"station", "line-a"}, {"device_serial", QStringLiteral("A%1").arg(written)}});
            syncA.wake();
            lineB.add({{"station", "line-b"}, {"device_serial", QStringLiteral("B%1").arg(written)}});
            syncB.wake();
        };
        QTimer writer;
        QObject::connect(&writer, &QTimer::timeout, writeOne);
        writer.start(50);
        QTRY_VERIFY_WITH_TIMEOUT(written >= kRecords / 3, kWaitMs);

        writer.stop();  // the stop command runs in this thread
        central().close();
        central_service::controlServer("stop");
        writer.start(50);
        QTRY_VERIFY_WITH_TIMEOUT(!failedA.isEmpty() && !failedB.isEmpty() && written >= 2 * kRecords / 3, kWaitMs);
        writer.stop();
        central_service::controlServer("start");
        writer.start(50);
        QTRY_VERIFY_WITH_TIMEOUT(written >= kRecords, kWaitMs);
        writer.stop();

        // the retry after the outage sends what waited, without another record to wake it
        QTRY_COMPARE_WITH_TIMEOUT(lineA.sentCount() + lineB.sentCount(), 2 * written, kWaitMs);
        QCOMPARE(centralValue("SELECT count(*) FROM attempts WHERE station = 'line-a'").toInt(), written);
        QCOMPARE(centralValue("SELECT count(*) FROM attempts WHERE station = 'line-b'").toInt(), written);
        QCOMPARE(centralValue("SELECT count(DISTINCT device_serial) FROM attempts").toInt(), 2 * written);
        QCOMPARE(centralValue("SELECT max(local_id) FROM attempts").toInt(), written);
    }

    // A station's history file numbers its records from 1: a station that starts a new file
    // (the old one damaged and moved aside, a new disk) or runs the tool in a second working
    // directory sends records whose numbers the server already holds for the first file.
    void aStationsNextHistoryFileSendsUnderItsOwnIdentity_data()
    {
        QTest::addColumn<bool>("replaced");  // the first file moved aside, the next one at its path
        QTest::newRow("the file replaced by a new one") << true;
        QTest::newRow("a second working directory") << false;
    }

    void aStationsNextHistoryFileSendsUnderItsOwnIdentity()
    {
        QFETCH(bool, replaced);
        ScopedWorkingDir dir;
        QString first = dir.filePath("history.sqlite");
        writeRecords(first, {"a1", "a2"});
        sendAll(first);

        QString next = first;
        if (replaced) {
            QString error;
            first = moveHistoryFileAside(first, &error);
            QVERIFY2(!first.isEmpty(), qPrintable(error));
        } else {
            QVERIFY(QDir(dir.path()).mkdir("second"));
            next = dir.filePath("second/history.sqlite");
        }
        writeRecords(next, {"b1", "b2", "b3"});
        sendAll(next);
        // and a resend of the first file's records after a lost answer changes nothing
        HistoryFixture(first).exec("UPDATE attempts SET central_sent = 0");
        sendAll(first);

        QCOMPARE(HistoryFixture(first).sentCount(), 2);
        QCOMPARE(HistoryFixture(next).sentCount(), 3);
        QCOMPARE(centralValue("SELECT count(*) || ' ' || count(DISTINCT status_message) FROM attempts").toString(),
                 QString("5 5"));
        const QString byFile("SELECT string_agg(status_message || ':' || local_id, ',' ORDER BY local_id) "
                             "FROM attempts WHERE station = 'station-3' AND file_id = '%1'");
        QCOMPARE(centralValue(byFile.arg(identityOf(first))).toString(), QString("a1:1,a2:2"));
        QCOMPARE(centralValue(byFile.arg(identityOf(next))).toString(), QString("b1:1,b2:2,b3:3"));

        // the reader takes the two files' first records for two attempts
        const QJsonObject summary = readerJson({"summary", "--service", kService}).object();
        QCOMPARE(summary.value("attempts").toInt(), 5);
        QCOMPARE(summary.value("units").toInt(), 5);
        QCOMPARE(summary.value("units_flashed_more_than_once").toArray().size(), 0);
    }

    // A line's central table of the first layout (one row per station and record number) and
    // station files of the first version, two stations starting at once: the table and the
    // files are brought up to date, the rows the table holds stay as they are, and records the
    // first layout would have refused arrive.
    void anOldTableAndOldFilesAreBroughtUpToDate()
    {
        QSqlQuery q(central());
        QVERIFY2(q.exec("CREATE TABLE attempts (id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
                        " station TEXT NOT NULL, local_id BIGINT NOT NULL, started_at TIMESTAMPTZ,"
                        " ended_at TIMESTAMPTZ, duration_ms BIGINT, result TEXT, failed_step INTEGER,"
                        " failed_step_name TEXT, status_message TEXT, step_label TEXT, log_file TEXT,"
                        " device_row TEXT, vendor_id INTEGER, product_id INTEGER, device_serial TEXT,"
                        " port_name TEXT, image_path TEXT, image_size BIGINT, image_sha256 TEXT,"
                        " chip_model TEXT, boot_image BOOLEAN, all_erase BOOLEAN, block_total INTEGER,"
                        " image_info_checked BOOLEAN, success_count INTEGER, fail_count INTEGER,"
                        " tool_version TEXT, received_at TIMESTAMPTZ NOT NULL DEFAULT now(),"
                        " UNIQUE (station, local_id))"),
                 qPrintable(q.lastError().text()));
        QVERIFY(q.exec("INSERT INTO attempts (station, local_id, started_at, result, device_serial) VALUES"
                       " ('station-1', 1, '2026-12-16T04:00:00Z', 'success', 'SN1'),"
                       " ('station-1', 2, '2026-12-16T04:01:00Z', 'failure', 'SN2')"));

        // the reader reads a table of the first layout
        QCOMPARE(readerJson({"list", "--service", kService}).array().size(), 2);

        ScopedWorkingDir dir;
        // the file that sent those two rows, and a third record that waited
        HistoryFixture old(dir.filePath("a.sqlite"), HistoryFixture::FirstVersion);
        old.add({{"device_serial", "SN1"}});
        old.add({{"device_serial", "SN2"}, {"result", "failure"}});
        old.add({{"device_serial", "SN3"}});
        old.exec("UPDATE attempts SET central_sent = 1 WHERE id <= 2");
        // a second tool of the same station, with a file of its own
        HistoryFixture other(dir.filePath("b.sqlite"), HistoryFixture::FirstVersion);
        other.add({{"device_serial", "SN4"}});
        other.add({{"device_serial", "SN5"}});

        CentralSync syncOld(old.path(), kService);
        CentralSync syncOther(other.path(), kService);
        QSignalSpy caughtOld(&syncOld, &CentralSync::caughtUp);
        QSignalSpy caughtOther(&syncOther, &CentralSync::caughtUp);
        QSignalSpy failedOld(&syncOld, &CentralSync::sendFailed);
        QSignalSpy failedOther(&syncOther, &CentralSync::sendFailed);
        QTRY_VERIFY_WITH_TIMEOUT(!caughtOld.isEmpty() && !caughtOther.isEmpty(), kWaitMs);
        QCOMPARE(failedOld.count() + failedOther.count(), 0);

        QCOMPARE(old.value("PRAGMA user_version").toInt(), historySchemaVersion());
        QCOMPARE(old.sentCount(), 3);
        QCOMPARE(other.sentCount(), 2);
        const QString byFile("SELECT string_agg(local_id || ':' || result || ':' || device_serial, ',' "
                             "ORDER BY local_id) FROM attempts WHERE station = 'station-1' AND file_id = '%1'");
        QCOMPARE(centralValue(byFile.arg(QString())).toString(), QString("1:success:SN1,2:failure:SN2"));
        const QString oldId = historyFileId(old.database());
        QVERIFY(!oldId.isEmpty());
        QCOMPARE(centralValue(byFile.arg(oldId)).toString(), QString("3:success:SN3"));
        QCOMPARE(centralValue(byFile.arg(historyFileId(other.database()))).toString(),
                 QString("1:success:SN4,2:success:SN5"));
        QCOMPARE(centralValue("SELECT count(*) FROM attempts").toInt(), 5);
        // the columns added since, empty in the rows of the first layout and of old files
        QCOMPARE(centralValue("SELECT count(*) FROM attempts WHERE port_position = '' AND front_end = ''"
                              " AND release_label = '' AND release_list_sha256 = ''").toInt(), 5);
    }

    // A central table of the layout before the records named their position, front-end and
    // release: the reader reads it as it is, and the first sync of this version adds the
    // columns (the rows it holds read as empty) and sends them.
    void aTableWithoutTheNewerColumnsGainsThem()
    {
        QSqlQuery q(central());
        QVERIFY2(q.exec("CREATE TABLE attempts (id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
                        " station TEXT NOT NULL, file_id TEXT NOT NULL DEFAULT '', local_id BIGINT NOT NULL,"
                        " started_at TIMESTAMPTZ, ended_at TIMESTAMPTZ, duration_ms BIGINT, result TEXT,"
                        " failed_step INTEGER, failed_step_name TEXT, status_message TEXT, step_label TEXT,"
                        " log_file TEXT, device_row TEXT, vendor_id INTEGER, product_id INTEGER,"
                        " device_serial TEXT, port_name TEXT, image_path TEXT, image_size BIGINT,"
                        " image_sha256 TEXT, chip_model TEXT, boot_image BOOLEAN, all_erase BOOLEAN,"
                        " block_total INTEGER, image_info_checked BOOLEAN, success_count INTEGER,"
                        " fail_count INTEGER, tool_version TEXT, received_at TIMESTAMPTZ NOT NULL DEFAULT now())"),
                 qPrintable(q.lastError().text()));
        QVERIFY(q.exec("CREATE UNIQUE INDEX attempts_station_file_id_local_id ON attempts (station, file_id, local_id)"));
        QVERIFY(q.exec("INSERT INTO attempts (station, file_id, local_id, started_at, result, device_serial) VALUES"
                       " ('station-1', 'f-1', 1, '2026-12-16T04:00:00Z', 'success', 'SN1')"));
        const QJsonArray before = readerJson({"list", "--service", kService}).array();
        QCOMPARE(before.size(), 1);
        QCOMPARE(before[0].toObject().value("port_position").toString("absent"), QString());
        const QJsonObject summaryBefore = readerJson({"summary", "--service", kService}).object();
        QCOMPARE(summaryBefore.value("yield_by_port").toArray(), QJsonArray());
        QCOMPARE(summaryBefore.value("attempts_by_release").toArray(),
                 (QJsonArray{QJsonObject{{"release_label", QJsonValue()}, {"attempts", 1}, {"passed", 1},
                                         {"failed", 0}, {"yield", 1.0}}}));

        ScopedWorkingDir dir;
        writeRecords(dir.filePath("history.sqlite"), {"a", "b"});
        sendAll(dir.filePath("history.sqlite"));
        QCOMPARE(centralValue("SELECT count(*) FROM attempts").toInt(), 3);
        QCOMPARE(centralValue("SELECT string_agg(port_position || '|' || front_end || '|' || release_label || '|'"
                              " || left(release_list_sha256, 4), ',' ORDER BY id) FROM attempts").toString(),
                 QString("|||,1-1.3|station|LD-A1 2.4.0 a|5555,1-1.3|station|LD-A1 2.4.0 b|5555"));

        // the line's figures per port and per release, from the central table
        const QJsonObject summary = readerJson({"summary", "--service", kService}).object();
        QCOMPARE(summary.value("yield_by_port").toArray(),
                 (QJsonArray{QJsonObject{{"position", "1-1.3"}, {"attempts", 2}, {"passed", 0}, {"failed", 2},
                                         {"yield", 0.0}}}));
        QCOMPARE(summary.value("attempts_by_release").toArray().size(), 3);
        QCOMPARE(readerJson({"list", "--service", kService, "--release", "LD-A1 2.4.0 b"}).array().size(), 1);
    }

    // a station whose number the server already holds for another record of the same file (a
    // copy of the file, restored from a backup): the server's row stays as it is, and the
    // station's record is not marked as held there
    void anotherRecordUnderTheSameNumberIsNotTakenForThisOne()
    {
        ScopedWorkingDir dir;
        HistoryFixture file(dir.filePath("history.sqlite"), HistoryFixture::FirstVersion);
        file.add();
        {
            CentralSync sync(file.path(), kService);
            QSignalSpy caughtUp(&sync, &CentralSync::caughtUp);
            QVERIFY(caughtUp.wait(kWaitMs));
        }
        QSqlQuery q(central());
        QVERIFY(q.exec("UPDATE attempts SET started_at = '2020-01-01T00:00:00Z', result = 'failure'"));
        file.exec("UPDATE attempts SET central_sent = 0");

        CentralSync sync(file.path(), kService);
        QSignalSpy caughtUp(&sync, &CentralSync::caughtUp);
        QVERIFY(caughtUp.wait(kWaitMs));
        QCOMPARE(file.sentCount(), 0);
        QCOMPARE(centralValue("SELECT count(*) || ' ' || min(result) FROM attempts").toString(), QString("1 failure"));
    }

    // A service that refuses the station: the operator's mark says why and how many records
    // wait, until they are sent
    void aRefusedServiceIsShownUntilTheRecordsAreSent_data()
    {
        QTest::addColumn<ServiceKeys>("changes");  // the service's keys that differ
        QTest::addColumn<QStringList>("before");  // run on the cluster first
        QTest::addColumn<QStringList>("mend");    // what the line's administrator does
        QTest::addColumn<QStringList>("cleanUp");

        QTest::newRow("an unknown database")
            << ServiceKeys{{"dbname", "line_elsewhere"}} << QStringList{}
            << QStringList{"CREATE DATABASE line_elsewhere"} << QStringList{"DROP DATABASE line_elsewhere WITH (FORCE)"};
        QTest::newRow("an unknown role")
            << ServiceKeys{{"user", "station_unknown"}} << QStringList{}
            << QStringList{"CREATE ROLE station_unknown LOGIN PASSWORD 'station-secret'",
                           "GRANT CREATE ON SCHEMA public TO station_unknown"}
            << QStringList{"DROP OWNED BY station_unknown", "DROP ROLE station_unknown"};
        QTest::newRow("a role that may not create the table")
            << ServiceKeys{{"user", "station_limited"}}
            << QStringList{"CREATE ROLE station_limited LOGIN PASSWORD 'station-secret'"}
            << QStringList{"GRANT CREATE ON SCHEMA public TO station_limited"}
            << QStringList{"DROP OWNED BY station_limited", "DROP ROLE station_limited"};
    }

    void aRefusedServiceIsShownUntilTheRecordsAreSent()
    {
        QFETCH(ServiceKeys, changes);
        QFETCH(QStringList, before);
        QFETCH(QStringList, mend);
        QFETCH(QStringList, cleanUp);
        const QString service = QStringLiteral("refusing-%1").arg(QTest::currentDataTag()).replace(' ', '-');
        central_service::addService(service, changes, changes.contains("user") ? "station-secret" : "");
        const auto runAll = [this](const QStringList &statements) {
            for (const QString &statement : statements) {
                QSqlQuery q(central());
                QVERIFY2(q.exec(statement), qPrintable(statement + ": " + q.lastError().text()));
            }
        };
        runAll(before);
        const auto cleanUpAfter = qScopeGuard([&] { runAll(cleanUp); });

        ScopedWorkingDir dir;
        HistoryFixture file(dir.filePath("history.sqlite"), HistoryFixture::FirstVersion);
        file.add();
        file.add();
        {
            CentralSync sync(file.path(), service);
            QSignalSpy problems(&sync, &CentralSync::problemChanged);
            QTRY_VERIFY_WITH_TIMEOUT(!sync.problem().isEmpty(), kWaitMs);
            QVERIFY2(sync.problem().startsWith("history not sent to service " + service + ": "),
                     qPrintable(sync.problem()));
            QVERIFY2(sync.problem().endsWith(" (2 records waiting)"), qPrintable(sync.problem()));
            QCOMPARE(file.sentCount(), 0);

            runAll(mend);
            sync.wake();
            QTRY_COMPARE_WITH_TIMEOUT(sync.problem(), QString(), kWaitMs);
            QCOMPARE(problems.last().at(0).toString(), QString());
            QCOMPARE(file.sentCount(), 2);
        }
    }

    // Another connection holds the central table locked (a report query, a maintenance job):
    // the tool's exit waits no longer than the sync's lock time-out, the records stay on the
    // station until the table is free, and the reader says why it cannot read.
    void aLockedTableHoldsUpNeitherTheExitNorTheReader()
    {
        ScopedWorkingDir dir;
        HistoryFixture file(dir.filePath("history.sqlite"), HistoryFixture::FirstVersion);
        file.add();
        sendAll(file.path());  // the table is there
        for (int i = 0; i < 3; ++i)
            file.add();

        QSqlQuery q(central());
        QVERIFY(central().transaction());
        auto unlock = qScopeGuard([this] { central().rollback(); });
        QVERIFY(q.exec("LOCK TABLE attempts IN ACCESS EXCLUSIVE MODE"));
        {
            auto sync = std::make_unique<CentralSync>(file.path(), kService);
            QSignalSpy failed(sync.get(), &CentralSync::sendFailed);
            QVERIFY(failed.wait(kWaitMs));
            QVERIFY2(failed.first().at(0).toString().contains("lock timeout"), qPrintable(failed.first().at(0).toString()));
            // closing while a round waits for the lock: it ends, the lock still held
            sync->wake();
            QTest::qWait(200);
            sync.reset();
        }
        QCOMPARE(file.sentCount(), 1);

        QString out, err;
        QTextStream outStream(&out), errStream(&err);
        QCOMPARE(runReader({"list", "--service", kService}, outStream, errStream), 1);
        errStream.flush();
        QVERIFY2(err.contains("lock timeout"), qPrintable(err));

        unlock.dismiss();
        QVERIFY(central().rollback());
        sendAll(file.path());
        QCOMPARE(file.sentCount(), 4);
        QCOMPARE(centralValue("SELECT count(*) FROM attempts").toInt(), 4);
    }

    // the server's notices ("relation already exists, skipping") never reach the terminal of
    // the tool or the reader: libpq prints them on standard error itself
    void noNoticeReachesTheTerminal()
    {
        ScopedWorkingDir dir;
        HistoryFixture file(dir.filePath("history.sqlite"), HistoryFixture::FirstVersion);
        file.add();
        QTemporaryFile captured;
        QVERIFY(captured.open());
        std::fflush(stderr);
        const int standardError = ::dup(STDERR_FILENO);
        ::dup2(captured.handle(), STDERR_FILENO);
        {
            const auto restore = qScopeGuard([standardError] {
                std::fflush(stderr);
                ::dup2(standardError, STDERR_FILENO);
                ::close(standardError);
            });
            sendAll(file.path());  // creates the table, whose later steps have nothing to do
            QJsonDocument listed = readerJson({"list", "--service", kService});
            QCOMPARE(listed.array().size(), 1);
        }
        captured.seek(0);
        const QByteArray said = captured.readAll();
        QVERIFY2(!said.contains("NOTICE") && !said.contains("WARNING"), said.constData());
    }

    void theReaderReadsTheCentralDatabase()
    {
        ScopedWorkingDir dir;
        HistoryFixture lineA(dir.filePath("a.sqlite"), HistoryFixture::FirstVersion);
        HistoryFixture lineB(dir.filePath("b.sqlite"), HistoryFixture::FirstVersion);
        lineA.add({{"station", "line-a"}, {"device_serial", "U1"}, {"result", "failure"}, {"failed_step", 4},
                   {"failed_step_name", "chip model"}});
        lineB.add({{"station", "line-b"}, {"device_serial", "U1"}, {"started_at", "2026-12-16T04:01:00.000Z"},
                   {"ended_at", "2026-12-16T04:01:06.000Z"}});
        for (HistoryFixture *file : {&lineA, &lineB}) {
            CentralSync sync(file->path(), kService);
            QSignalSpy caughtUp(&sync, &CentralSync::caughtUp);
            QVERIFY(caughtUp.wait(kWaitMs));
        }

        QString out, err;
        QTextStream outStream(&out), errStream(&err);
        QCOMPARE(runReader({"list", "--service", kService, "--json"}, outStream, errStream), 0);
        outStream.flush();
        const QJsonArray rows = QJsonDocument::fromJson(out.toUtf8()).array();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows[0].toObject().value("station").toString(), QString("line-a"));
        QCOMPARE(rows[0].toObject().value("started_at").toString(), QString("2026-12-16T04:00:00.000Z"));
        QCOMPARE(rows[0].toObject().value("failed_step").toInt(), 4);
        QCOMPARE(rows[1].toObject().value("failed_step"), QJsonValue());
        QCOMPARE(rows[1].toObject().value("all_erase").toBool(), true);

        out.clear();
        QCOMPARE(runReader({"summary", "--service", kService, "--json"}, outStream, errStream), 0);
        outStream.flush();
        const QJsonObject summary = QJsonDocument::fromJson(out.toUtf8()).object();
        QCOMPARE(summary.value("units").toInt(), 1);
        QCOMPARE(summary.value("first_pass_yield").toDouble(), 0.0);
        QCOMPARE(summary.value("units_flashed_more_than_once").toArray().size(), 1);
        QCOMPARE(err, QString());

        // export: the central database's values and those of the station's own file, which
        // export reads through SQLite's own interface, make the same record
        const auto exported = [&](const QStringList &source) {
            const QString target = dir.filePath("line-a.csv");
            const int status = runReader(QStringList{"export", "--csv", target, "--station", "line-a"} + source,
                                         outStream, errStream);
            QFile csv(target);
            return status == 0 && csv.open(QIODevice::ReadOnly) ? csv.readAll() : QByteArray();
        };
        const QByteArray central = exported({"--service", kService});
        QVERIFY(central.contains("line-a,1,2026-12-16T04:00:00.000Z,"));
        QCOMPARE(central, exported({"--db", lineA.path()}));

        // the line report of the two: the program itself, which draws its charts
        QProcess report;
        report.start(READER_PROGRAM, {"report", "--service", kService, "--html", dir.filePath("line.html"),
                                      "--since", "2026-12-16", "--until", "2026-12-16"});
        QVERIFY(report.waitForFinished(60000));
        QVERIFY2(report.exitCode() == 0, report.readAllStandardError().constData());
        QFile page(dir.filePath("line.html"));
        QVERIFY(page.open(QIODevice::ReadOnly));
        const QByteArray html = page.readAll();
        QVERIFY(html.contains("first-pass yield (0 of 1 unit)"));
        QVERIFY(html.contains("line-a, line-b"));
    }
};

QTEST_GUILESS_MAIN(TestCentralSync)
#include "test_central_sync.moc"
