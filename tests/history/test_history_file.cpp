/*
 * Checks the SQLite history file as another program would see it: StationHistory writes records,
 * then HistoryFixture opens the same file on its own and reads it back with plain SQL. One group
 * of tests covers a new file: its columns, indexes, journal mode and how single values are stored.
 * Another builds files of older and later schema versions by SQL statements, lets StationHistory
 * open them and checks what changed and what stayed. The rest follow the identity row in
 * history_file, through reopening and through two migrations racing in threads. fileIdentity and
 * compareRecords are the shared checks.
 */
#include "history/history_schema.h"
#include "history/record_columns.h"
#include "history/station_history.h"
#include "support/history_fixture.h"
#include "support/working_dir.h"

#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QtTest>

#include <thread>

// The file other programs read: its columns, their values, its journal and its schema
// version, and files of other versions.

namespace {

// the file's identity: one row, a UUID without braces
QString fileIdentity(HistoryFixture &file)
{
    // Trouble comes back as text in place of the id. Such text does not parse as a UUID, so
    // callers test the result with QUuid::fromString and print it as the failure message.
    const QVariantList rows = file.column(QStringLiteral("SELECT file_id FROM history_file"));
    if (rows.size() != 1)
        return QStringLiteral("%1 identity rows").arg(rows.size());
    const QString id = rows.first().toString();
    // QUuid::fromString also accepts the form with braces, so the brace needs a check of its own.
    return QUuid::fromString(id).isNull() || id.startsWith(QLatin1Char('{')) ? QStringLiteral("not a UUID: ") + id
                                                                              : id;
}

// A failing QCOMPARE leaves only this function: the test is marked as failed, but the caller
// carries on with its next line. central_sent is not compared here; the tests read it by SQL.
void compareRecords(const AttemptRecord &got, const AttemptRecord &want)
{
    QCOMPARE(got.startedUtc, want.startedUtc);
    QCOMPARE(got.endedUtc, want.endedUtc);
    QCOMPARE(got.durationMs, want.durationMs);
    QCOMPARE(got.result, want.result);
    QCOMPARE(got.failedStep, want.failedStep);
    QCOMPARE(got.failedStepName, want.failedStepName);
    QCOMPARE(got.statusMessage, want.statusMessage);
    QCOMPARE(got.stepLabel, want.stepLabel);
    QCOMPARE(got.logFile, want.logFile);
    QCOMPARE(got.deviceRow, want.deviceRow);
    QCOMPARE(got.vendorId, want.vendorId);
    QCOMPARE(got.productId, want.productId);
    QCOMPARE(got.deviceSerial, want.deviceSerial);
    QCOMPARE(got.portName, want.portName);
    QCOMPARE(got.imagePath, want.imagePath);
    QCOMPARE(got.imageSize, want.imageSize);
    QCOMPARE(got.imageSha256, want.imageSha256);
    QCOMPARE(got.chipModel, want.chipModel);
    QCOMPARE(got.bootImage, want.bootImage);
    QCOMPARE(got.allErase, want.allErase);
    QCOMPARE(got.blockTotal, want.blockTotal);
    QCOMPARE(got.imageInfoChecked, want.imageInfoChecked);
    QCOMPARE(got.successCount, want.successCount);
    QCOMPARE(got.failCount, want.failCount);
    QCOMPARE(got.station, want.station);
    QCOMPARE(got.toolVersion, want.toolVersion);
    QCOMPARE(got.position, want.position);
    QCOMPARE(got.frontEnd, want.frontEnd);
    QCOMPARE(got.releaseLabel, want.releaseLabel);
    QCOMPARE(got.releaseListSha256, want.releaseListSha256);
    QCOMPARE(got.sentSha256, want.sentSha256);
    QCOMPARE(got.imageSha256Of, want.imageSha256Of);
}

// the columns a version 4 file added to the table
const QString kVersion4Columns = QStringLiteral(
    ", port_position TEXT NOT NULL DEFAULT '', front_end TEXT NOT NULL DEFAULT '',"
    " release_label TEXT NOT NULL DEFAULT '', release_list_sha256 TEXT NOT NULL DEFAULT ''");
// and those of version 5, as a later version's file has them too
const QString kVersion5Columns = kVersion4Columns
    + QStringLiteral(", sent_sha256 TEXT NOT NULL DEFAULT '', image_sha256_of TEXT NOT NULL DEFAULT 'sent'");

} // namespace

// Qt Test runs the private slots as tests, and a slot whose name ends in _data supplies the rows
// for the slot of the same name without that ending.
class TestHistoryFile : public QObject
{
    Q_OBJECT

private slots:
    void columnsAndJournal();
    void recordReadsBackField_data();
    void recordReadsBackField();
    void existingFiles_data();
    void existingFiles();
    void eachFileHasAnIdentityOfItsOwn();
    void twoToolsMigratingAtOnceMakeOneIdentity();
};

// The history stays open while the probe reads, so the records must be visible to a second
// connection as soon as record() returns.
void TestHistoryFile::columnsAndJournal()
{
    ScopedWorkingDir dir;
    StationHistory history(dir.filePath(kHistoryFileName));
    // The spy has to exist before the first record, since it sees only signals emitted after it
    // was made.
    QSignalSpy committed(&history, &StationHistory::committed);
    history.record(sampleRecord(QStringLiteral("a")));
    history.record(sampleRecord(QStringLiteral("b")));
    QCOMPARE(history.problem(), QString());

    HistoryFixture probe(dir.filePath(QStringLiteral("history.sqlite")));
    const QStringList columns = {
        "id", "started_at", "ended_at", "duration_ms", "result", "failed_step", "failed_step_name",
        "status_message", "step_label", "log_file", "device_row", "vendor_id", "product_id",
        "device_serial", "port_name", "image_path", "image_size", "image_sha256", "chip_model",
        "boot_image", "all_erase", "block_total", "image_info_checked", "success_count",
        "fail_count", "station", "tool_version", "central_sent", "port_position", "front_end",
        "release_label", "release_list_sha256", "sent_sha256", "image_sha256_of"};
    QStringList got;
    for (const QVariant &name : probe.column(QStringLiteral("SELECT name FROM pragma_table_info('attempts')")))
        got << name.toString();
    QCOMPARE(got, columns);
    // Written as a number and not as historySchemaVersion(), so a raised schema version fails here
    // until the expected columns are looked at too.
    QCOMPARE(probe.value(QStringLiteral("PRAGMA user_version")).toInt(), 5);
    QStringList indexes;
    // Indexes that SQLite makes by itself for a constraint have a NULL sql and are left out.
    // Sorting by name makes the result independent of the order of creation.
    for (const QVariant &name : probe.column(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'index' "
                                                            "AND sql IS NOT NULL ORDER BY name")))
        indexes << name.toString();
    QCOMPARE(indexes, QStringList({"attempts_port_release", "attempts_started_at", "attempts_unit",
                                   "attempts_unsent"}));
    QCOMPARE(probe.value(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));

    // One signal for each record, its first argument the row id, in the order of the rows.
    QCOMPARE(committed.count(), 2);
    QCOMPARE(QList<qint64>({committed.at(0).at(0).toLongLong(), committed.at(1).at(0).toLongLong()}),
             probe.ids());
    // Times are stored as UTC text with milliseconds and a closing Z. With this fixed width,
    // comparing the texts also compares the times.
    QCOMPARE(probe.column(QStringLiteral("SELECT started_at || '|' || ended_at FROM attempts")).first(),
             QVariant(QStringLiteral("2026-12-16T04:22:06.123Z|2026-12-16T04:22:10.166Z")));
    // A new record starts unsent.
    QCOMPARE(probe.column(QStringLiteral("SELECT central_sent FROM attempts")),
             QVariantList({0, 0}));
    compareRecords(probe.records().at(1), sampleRecord(QStringLiteral("b")));
}

void TestHistoryFile::recordReadsBackField_data()
{
    // The expected text for NULL is '' because the query uses coalesce. So failed_step and
    // log_file both expect an empty text, and only the typeof column tells NULL from ''.
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("sqlType");   // typeof() of the stored value
    QTest::addColumn<QString>("stored");    // the value as text

    QTest::newRow("no failed step is NULL") << "failed_step" << "null" << "";
    QTest::newRow("an empty text is '', never NULL") << "log_file" << "text" << "";
    QTest::newRow("a port row's vendor") << "vendor_id" << "integer" << "0";
    QTest::newRow("a flag is 0") << "boot_image" << "integer" << "0";
    QTest::newRow("result") << "result" << "text" << "success";
}

void TestHistoryFile::recordReadsBackField()
{
    QFETCH(QString, column);
    QFETCH(QString, sqlType);
    QFETCH(QString, stored);

    ScopedWorkingDir dir;
    AttemptRecord success = sampleRecord(QStringLiteral("ok"));
    success.result = QStringLiteral("success");
    // -1 in the record stands for no failed step. It must be stored as NULL and read back as -1,
    // which the closing compareRecords checks.
    success.failedStep = -1;
    // A null QString is bound as SQL NULL unless it is turned into an empty text first; the
    // log_file row checks that this happens.
    success.failedStepName = QString();
    success.logFile = QString();
    success.vendorId = 0;
    success.productId = 0;
    success.bootImage = false;
    {
        // The block closes the history before the probe opens the file.
        StationHistory history(dir.filePath(kHistoryFileName));
        history.record(success);
    }
    HistoryFixture probe(dir.filePath(kHistoryFileName));
    // The column name is put into the statement as text because SQL cannot bind a name as a
    // parameter.
    QCOMPARE(probe.value(QStringLiteral("SELECT typeof(%1) FROM attempts").arg(column)).toString(), sqlType);
    QCOMPARE(probe.value(QStringLiteral("SELECT coalesce(%1, '') FROM attempts").arg(column)).toString(), stored);
    compareRecords(probe.records().first(), success);
}

void TestHistoryFile::existingFiles_data()
{
    // The marks list has rowsBefore + 1 entries: those of the setup rows, then 0 for the record
    // the test adds. The first version's rows 1, 1, 0 thus become 1, 1, 0, 0.
    QTest::addColumn<QStringList>("setup");     // run on the file before the tool opens it
    QTest::addColumn<int>("version");           // user_version afterwards
    QTest::addColumn<int>("rowsBefore");
    QTest::addColumn<QVariantList>("marks");    // central_sent of every record afterwards
    QTest::addColumn<bool>("identity");         // the tool gave the file its identity

    QTest::newRow("an empty file") << QStringList() << 5 << 0 << QVariantList{0} << true;
    QTest::newRow("a file of the first version")
        << QStringList{HistoryFixture::firstVersionTable(),
                       "INSERT INTO attempts (result, central_sent) VALUES ('success', 1)",
                       "INSERT INTO attempts (result, central_sent) VALUES ('failure', 1)",
                       "INSERT INTO attempts (result, central_sent) VALUES ('failure', 0)",
                       "PRAGMA user_version = 1"}
        << 5 << 3 << QVariantList{1, 1, 0, 0} << true;
    // The identity table and the attempts_started_at index are already there, so a migration that
    // created them again unconditionally would end in an error.
    QTest::newRow("a file of the previous version")
        << QStringList{HistoryFixture::firstVersionTable(),
                       "CREATE TABLE history_file (one_row INTEGER PRIMARY KEY CHECK (one_row = 1),"
                       " file_id TEXT NOT NULL)",
                       "INSERT INTO history_file VALUES (1, '0b7e4b1c-2f4e-4d8a-9c51-6a1f0e3d2c10')",
                       "CREATE INDEX attempts_started_at ON attempts (started_at)",
                       "INSERT INTO attempts (result, device_row, central_sent) VALUES ('success', '1-1.2: LD', 1)",
                       "INSERT INTO attempts (result, device_row, central_sent) VALUES ('failure', 'LD', 0)",
                       "PRAGMA user_version = 3"}
        << 5 << 2 << QVariantList{1, 0, 0} << true;
    // its rows name the image by the hash of the bytes sent
    QTest::newRow("a file of version 4")
        << QStringList{HistoryFixture::firstVersionTable(kVersion4Columns),
                       "CREATE TABLE history_file (one_row INTEGER PRIMARY KEY CHECK (one_row = 1),"
                       " file_id TEXT NOT NULL)",
                       "INSERT INTO history_file VALUES (1, '0b7e4b1c-2f4e-4d8a-9c51-6a1f0e3d2c10')",
                       "INSERT INTO attempts (result, image_sha256, all_erase) VALUES ('success', '" + QString(64, 'e')
                           + "', 1)",
                       "PRAGMA user_version = 4"}
        << 5 << 1 << QVariantList{0, 0} << true;
    // Version 7 is above the tool's own 5: the number must stay 7 and no identity may be added,
    // yet a record must still go in, with the unknown operator column left to its default.
    QTest::newRow("a later version with a column of its own")
        << QStringList{HistoryFixture::firstVersionTable(kVersion5Columns + ", operator TEXT DEFAULT 'nobody'"),
                       "INSERT INTO attempts (result) VALUES ('success')",
                       "PRAGMA user_version = 7"}
        << 7 << 1 << QVariantList{0, 0} << false;
}

void TestHistoryFile::existingFiles()
{
    QFETCH(QStringList, setup);
    QFETCH(int, version);
    QFETCH(int, rowsBefore);
    QFETCH(QVariantList, marks);
    QFETCH(bool, identity);

    ScopedWorkingDir dir;
    const QString path = dir.filePath(kHistoryFileName);
    {
        // The block closes the fixture's connection before StationHistory opens the file.
        HistoryFixture before(path);
        for (const QString &statement : setup)
            before.exec(statement);
    }

    StationHistory history(path);
    history.record(sampleRecord(QStringLiteral("new")));
    QCOMPARE(history.problem(), QString());

    HistoryFixture probe(path);
    QCOMPARE(probe.value(QStringLiteral("PRAGMA user_version")).toInt(), version);
    const QList<AttemptRecord> records = probe.records();
    QCOMPARE(records.size(), rowsBefore + 1);
    // earlier rows stay as they were; the new one follows them
    QCOMPARE(records.last().statusMessage, QStringLiteral("new"));
    // The setup rows take ids from 1 without gaps, so after three of them the new record must get
    // 4.
    QCOMPARE(probe.ids().last(), qint64(rowsBefore + 1));
    // the fields added since read as empty in the earlier rows, never as NULL
    for (int i = 0; i < rowsBefore; ++i) {
        // A null QString equals an empty one, so these comparisons cannot tell NULL from ''. The
        // count query after the loop does that.
        QCOMPARE(records.at(i).position, QString());
        QCOMPARE(records.at(i).frontEnd, QString());
        QCOMPARE(records.at(i).releaseLabel, QString());
        QCOMPARE(records.at(i).releaseListSha256, QString());
        // their image hash is of the bytes sent, and says so; the hash of the bytes sent
        // is where the new records keep it too
        QCOMPARE(records.at(i).imageSha256Of, kImageHashOfSent);
        // Migration copies the old image hash to sent_sha256: the version 4 row must end with its
        // 64 e's in both fields. A later version's file is not migrated, so nothing is expected of
        // it here.
        if (version == historySchemaVersion())
            QCOMPARE(records.at(i).sentSha256, records.at(i).imageSha256);
    }
    QCOMPARE(records.last().imageSha256Of, kImageHashOfFile);
    QCOMPARE(probe.value(QStringLiteral("SELECT count(*) FROM attempts WHERE port_position IS NULL OR front_end IS NULL"
                                        " OR release_label IS NULL OR release_list_sha256 IS NULL")),
             QVariant(0));
    QCOMPARE(records.last().position, QStringLiteral("1-1.3"));
    // the marks of what the central database holds stay as they were
    QCOMPARE(probe.column(QStringLiteral("SELECT central_sent FROM attempts ORDER BY id")), marks);
    // Without an identity the table may not exist, so historyFileId is asked and must return an
    // empty text.
    if (identity)
        QVERIFY2(!QUuid::fromString(fileIdentity(probe)).isNull(), qPrintable(fileIdentity(probe)));
    else
        QCOMPARE(historyFileId(probe.database()), QString());
}

// made once with the file, kept when it is opened again, and never the same for two files
void TestHistoryFile::eachFileHasAnIdentityOfItsOwn()
{
    ScopedWorkingDir dir;
    const QString path = dir.filePath(kHistoryFileName);
    QString first;
    // The first round creates the file and notes its identity; the second opens the same file
    // again, and there the comparison with first has its real effect.
    for (int opening = 0; opening < 2; ++opening) {
        StationHistory history(path);
        history.record(sampleRecord(QString::number(opening)));
        HistoryFixture probe(path);
        if (opening == 0)
            first = fileIdentity(probe);
        QCOMPARE(fileIdentity(probe), first);
        QCOMPARE(historyFileId(probe.database()), first);
    }
    // Needed because an error text such as "0 identity rows" would be the same in both rounds and
    // pass as an unchanged identity.
    QVERIFY2(!QUuid::fromString(first).isNull(), qPrintable(first));

    const QString other = dir.filePath(QStringLiteral("other.sqlite"));
    // The temporary is destroyed at the end of the statement, so this file is closed before the
    // probe opens it.
    StationHistory(other).record(sampleRecord(QStringLiteral("other")));
    HistoryFixture probe(other);
    // An error text would also differ from first, so the id must be shown to be valid before the
    // two are compared.
    QVERIFY(!QUuid::fromString(fileIdentity(probe)).isNull());
    QVERIFY(fileIdentity(probe) != first);
}

// Two tools start on one file of the first version at the same moment: both find it at
// version 1 before either migrates it. Each must come out without an error, and the file with
// one identity and its records.
void TestHistoryFile::twoToolsMigratingAtOnceMakeOneIdentity()
{
    ScopedWorkingDir dir;
    const QString path = dir.filePath(kHistoryFileName);
    HistoryFixture file(path, HistoryFixture::FirstVersion);
    file.add();
    // holds the write lock while both tools read the version, so neither can go ahead alone
    file.exec(QStringLiteral("BEGIN IMMEDIATE"));

    QString errors[2];
    auto migrate = [&path](QString *error) {
        // The address of the thread's error slot makes the connection name unique. A Qt database
        // connection may be used only in the thread that made it, so the lambda adds, uses and
        // removes its own.
        const QString name = QStringLiteral("migrating-%1").arg(quintptr(error));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(path);
            // Must be set before open(). It lets a migration wait up to 30 seconds for the write
            // lock, well beyond the 500 ms it is held here, where it would otherwise fail as
            // locked.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=30000"));
            *error = db.open() ? migrateHistory(db).text() : db.lastError().text();
            db.close();
        }
        // Called after the inner block, because db must be gone before its connection is removed;
        // Qt warns of a connection still in use otherwise.
        QSqlDatabase::removeDatabase(name);
    };
    std::thread first(migrate, &errors[0]);
    std::thread second(migrate, &errors[1]);
    // Gives both threads time to read version 1 and reach the lock.
    QTest::qWait(500);
    file.exec(QStringLiteral("ROLLBACK"));
    // Both joins come before any QCOMPARE: a failing one returns from the function, and destroying
    // a thread not yet joined ends the program. After them the error texts can be read without a
    // lock.
    first.join();
    second.join();

    QCOMPARE(errors[0], QString());
    QCOMPARE(errors[1], QString());
    QCOMPARE(file.value(QStringLiteral("PRAGMA user_version")).toInt(), historySchemaVersion());
    // A second identity row would show up here as "2 identity rows".
    QVERIFY2(!QUuid::fromString(fileIdentity(file)).isNull(), qPrintable(fileIdentity(file)));
    QCOMPARE(file.ids(), QList<qint64>{1});
}

// No widgets are used, so the tests run without a GUI application or a display.
QTEST_GUILESS_MAIN(TestHistoryFile)
#include "test_history_file.moc"
