#include "history_probe.h"

#include "history/history_schema.h"
#include "history/record_columns.h"
#include "history/station_history.h"
#include "support/working_dir.h"

#include <QSignalSpy>
#include <QSqlQuery>
#include <QtTest>

// The file other programs read: its columns, their values, its journal and its schema
// version, and files of other versions.

namespace {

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
}

} // namespace

class TestHistoryFile : public QObject
{
    Q_OBJECT

private slots:
    void columnsAndJournal();
    void recordReadsBackField_data();
    void recordReadsBackField();
    void existingFiles_data();
    void existingFiles();
};

void TestHistoryFile::columnsAndJournal()
{
    ScopedWorkingDir dir;
    StationHistory history(dir.filePath(kHistoryFileName));
    QSignalSpy committed(&history, &StationHistory::committed);
    history.record(sampleRecord(QStringLiteral("a")));
    history.record(sampleRecord(QStringLiteral("b")));
    QCOMPARE(history.problem(), QString());

    HistoryProbe probe(dir.filePath(QStringLiteral("history.sqlite")));
    const QStringList columns = {
        "id", "started_at", "ended_at", "duration_ms", "result", "failed_step", "failed_step_name",
        "status_message", "step_label", "log_file", "device_row", "vendor_id", "product_id",
        "device_serial", "port_name", "image_path", "image_size", "image_sha256", "chip_model",
        "boot_image", "all_erase", "block_total", "image_info_checked", "success_count",
        "fail_count", "station", "tool_version", "central_sent"};
    QStringList got;
    for (const QVariant &name : probe.column(QStringLiteral("SELECT name FROM pragma_table_info('attempts')")))
        got << name.toString();
    QCOMPARE(got, columns);
    QCOMPARE(probe.value(QStringLiteral("PRAGMA user_version")).toInt(), 1);
    QCOMPARE(probe.value(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));

    QCOMPARE(committed.count(), 2);
    QCOMPARE(QList<qint64>({committed.at(0).at(0).toLongLong(), committed.at(1).at(0).toLongLong()}),
             probe.ids());
    QCOMPARE(probe.column(QStringLiteral("SELECT started_at || '|' || ended_at FROM attempts")).first(),
             QVariant(QStringLiteral("2026-12-16T04:22:06.123Z|2026-12-16T04:22:10.166Z")));
    QCOMPARE(probe.column(QStringLiteral("SELECT central_sent FROM attempts")),
             QVariantList({0, 0}));
    compareRecords(probe.records().at(1), sampleRecord(QStringLiteral("b")));
}

void TestHistoryFile::recordReadsBackField_data()
{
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
    success.failedStep = -1;
    success.failedStepName = QString();
    success.logFile = QString();
    success.vendorId = 0;
    success.productId = 0;
    success.bootImage = false;
    {
        StationHistory history(dir.filePath(kHistoryFileName));
        history.record(success);
    }
    HistoryProbe probe(dir.filePath(kHistoryFileName));
    QCOMPARE(probe.value(QStringLiteral("SELECT typeof(%1) FROM attempts").arg(column)).toString(), sqlType);
    QCOMPARE(probe.value(QStringLiteral("SELECT coalesce(%1, '') FROM attempts").arg(column)).toString(), stored);
    compareRecords(probe.records().first(), success);
}

void TestHistoryFile::existingFiles_data()
{
    QTest::addColumn<QStringList>("setup");     // run on the file before the tool opens it
    QTest::addColumn<int>("version");           // user_version afterwards
    QTest::addColumn<int>("rowsBefore");

    QTest::newRow("an empty file") << QStringList() << 1 << 0;
    // the table as the first version of the file has it, spelled out
    const QString firstTable = QStringLiteral(
        "CREATE TABLE attempts (id INTEGER PRIMARY KEY AUTOINCREMENT, started_at TEXT,"
        " ended_at TEXT, duration_ms INTEGER, result TEXT, failed_step INTEGER NULL,"
        " failed_step_name TEXT, status_message TEXT, step_label TEXT, log_file TEXT,"
        " device_row TEXT, vendor_id INTEGER, product_id INTEGER, device_serial TEXT,"
        " port_name TEXT, image_path TEXT, image_size INTEGER, image_sha256 TEXT,"
        " chip_model TEXT, boot_image INTEGER, all_erase INTEGER, block_total INTEGER,"
        " image_info_checked INTEGER, success_count INTEGER, fail_count INTEGER,"
        " station TEXT, tool_version TEXT, central_sent INTEGER NOT NULL DEFAULT 0%1)");

    QTest::newRow("a file written by this version")
        << QStringList{firstTable.arg(QString()),
                       "INSERT INTO attempts (result, central_sent) VALUES ('success', 1)",
                       "INSERT INTO attempts (result, central_sent) VALUES ('failure', 1)",
                       "PRAGMA user_version = 1"}
        << 1 << 2;
    QTest::newRow("a later version with a column of its own")
        << QStringList{firstTable.arg(", operator TEXT DEFAULT 'nobody'"),
                       "INSERT INTO attempts (result) VALUES ('success')",
                       "PRAGMA user_version = 7"}
        << 7 << 1;
}

void TestHistoryFile::existingFiles()
{
    QFETCH(QStringList, setup);
    QFETCH(int, version);
    QFETCH(int, rowsBefore);

    ScopedWorkingDir dir;
    const QString path = dir.filePath(kHistoryFileName);
    {
        HistoryProbe before(path);
        for (const QString &statement : setup)
            QVERIFY2(QSqlQuery(before.database()).exec(statement), qPrintable(statement));
    }

    StationHistory history(path);
    history.record(sampleRecord(QStringLiteral("new")));
    QCOMPARE(history.problem(), QString());

    HistoryProbe probe(path);
    QCOMPARE(probe.value(QStringLiteral("PRAGMA user_version")).toInt(), version);
    const QList<AttemptRecord> records = probe.records();
    QCOMPARE(records.size(), rowsBefore + 1);
    // earlier rows stay as they were; the new one follows them
    QCOMPARE(records.last().statusMessage, QStringLiteral("new"));
    QCOMPARE(probe.ids().last(), qint64(rowsBefore + 1));
    QCOMPARE(probe.value(QStringLiteral("SELECT count(*) FROM attempts WHERE central_sent = 1")).toInt(),
             version == 1 ? rowsBefore : 0);
}

QTEST_GUILESS_MAIN(TestHistoryFile)
#include "test_history_file.moc"
