/*
 * Checks how setImageFields and setVerdictFields fill an AttemptRecord, with no history file
 * involved. Qt Test runs each test function once per row of the function with the same name plus
 * _data. Every row starts from a fresh record, makes one call and compares the fields afterwards,
 * so no state passes from row to row.
 */
#include "upgrade/record_fill.h"

#include <QtTest>

class TestRecordFields : public QObject
{
    Q_OBJECT

private slots:
    void imageFields_data();
    void imageFields();
    void verdictFields_data();
    void verdictFields();
    void durationOfTheAttempt_data();
    void durationOfTheAttempt();
};

void TestRecordFields::imageFields_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("sha256");
    QTest::addColumn<QString>("model");

    // The model is read from the 8 bytes at offset 16. The explicit length 8 keeps the zero
    // padding, since a QByteArray made from the bare literal would end at the first zero and
    // shrink the header below 32 bytes.
    QByteArray header(32, '\0');
    header.replace(16, 8, QByteArray("LD-A1\0\0\0", 8));
    QTest::newRow("a model padded with zero bytes")
        << header << "cb4ef7ab821b734262de75719bd925095c769c56a5a8a107ea4a4be04ad606e9" << "LD-A1";
    QByteArray spaced = header;
    // One space before the name and three after it fill the 8 bytes; both ends must be trimmed.
    // The empty hash in this row means that only the digest's length is checked.
    spaced.replace(16, 8, QByteArray(" R4KA   ", 8));
    QTest::newRow("a model padded with spaces")
        << spaced << QString() << "R4KA";
    // Three bytes end well before offset 16, so the model must come out empty and nothing may be
    // read past the image.
    QTest::newRow("the SHA-256 of the bytes sent")
        << QByteArray("abc") << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" << "";
}

void TestRecordFields::imageFields()
{
    QFETCH(QByteArray, image);
    QFETCH(QString, sha256);
    QFETCH(QString, model);

    // the image is named by its file's hash as given; the bytes sent have a hash of their own
    const QString fileSha256(64, QLatin1Char('f'));
    AttemptRecord record;
    setImageFields(record, QStringLiteral("/line/fw.bin"), fileSha256, image, true, true, 3);
    QCOMPARE(record.imageSize, qint64(image.size()));
    QCOMPARE(record.imageSha256, fileSha256);
    QCOMPARE(record.imageSha256Of, kImageHashOfFile);
    if (!sha256.isEmpty())
        QCOMPARE(record.sentSha256, sha256);
    QCOMPARE(record.sentSha256.size(), 64);
    QCOMPARE(record.chipModel, model);
    QCOMPARE(record.imagePath, QStringLiteral("/line/fw.bin"));
    QVERIFY(record.bootImage && record.allErase);
    QCOMPARE(record.blockTotal, 3);
}

void TestRecordFields::verdictFields_data()
{
    QTest::addColumn<QString>("result");
    QTest::addColumn<int>("step");
    QTest::addColumn<int>("failedStep");
    QTest::addColumn<QString>("stepName");

    // Step 13 is passed in, yet a success must store -1 and an empty name.
    QTest::newRow("a success names no step") << "success" << 13 << -1 << "";
    QTest::newRow("a failure at the chip model") << "failure" << 4 << 4 << "chip model";
    // Step 0 is a real step that can fail, which is why "no failed step" is -1 and not 0.
    QTest::newRow("a failure in the port search") << "failure" << 0 << 0 << "port search";
    QTest::newRow("not started") << "not started" << 8 << -1 << "";
}

void TestRecordFields::verdictFields()
{
    QFETCH(QString, result);
    QFETCH(int, step);
    QFETCH(int, failedStep);
    QFETCH(QString, stepName);

    AttemptRecord record;
    // The attempt crosses midnight: 100 ms are left of the first day and 4020 ms pass on the next,
    // 4120 ms in all. The call below passes no measured duration, so this difference is what
    // counts.
    record.startedUtc = QDateTime(QDate(2026, 12, 16), QTime(23, 59, 59, 900), Qt::UTC);
    const QDateTime ended = QDateTime(QDate(2026, 12, 17), QTime(0, 0, 4, 20), Qt::UTC);
    setVerdictFields(record, ended, result, step, QStringLiteral("message"), QStringLiteral("label"),
                     QStringLiteral("log.txt"));
    QCOMPARE(record.result, result);
    QCOMPARE(record.failedStep, failedStep);
    QCOMPARE(record.failedStepName, stepName);
    QCOMPARE(record.durationMs, qint64(4120));
    QCOMPARE(record.endedUtc, ended);
    QCOMPARE(record.statusMessage, QStringLiteral("message"));
    QCOMPARE(record.stepLabel, QStringLiteral("label"));
    QCOMPARE(record.logFile, QStringLiteral("log.txt"));
}

// the duration a monotonic clock measured stands, whatever the wall clock did meanwhile
void TestRecordFields::durationOfTheAttempt_data()
{
    QTest::addColumn<int>("wallClockMs");  // from the start to the end, by the wall clock
    QTest::addColumn<qint64>("measuredMs"); // -1: not measured
    QTest::addColumn<qint64>("durationMs");

    QTest::newRow("measured") << 4120 << qint64(4120) << qint64(4120);
    // The end lies 3595880 ms before the start here, so a duration taken from the two times would
    // be negative.
    QTest::newRow("measured, the wall clock stepped back an hour") << 4120 - 3600000 << qint64(4120) << qint64(4120);
    QTest::newRow("measured, the wall clock stepped forward a day") << 4120 + 86400000 << qint64(4120) << qint64(4120);
    QTest::newRow("measured as nothing") << 0 << qint64(0) << qint64(0);
    QTest::newRow("not measured: the wall clock's") << 4120 << qint64(-1) << qint64(4120);
}

void TestRecordFields::durationOfTheAttempt()
{
    QFETCH(int, wallClockMs);
    QFETCH(qint64, measuredMs);
    QFETCH(qint64, durationMs);

    AttemptRecord record;
    record.startedUtc = QDateTime(QDate(2026, 12, 16), QTime(4, 0), Qt::UTC);
    const QDateTime ended = record.startedUtc.addMSecs(wallClockMs);
    setVerdictFields(record, ended, QStringLiteral("success"), 13, QString(), QString(), QString(), measuredMs);
    QCOMPARE(record.durationMs, durationMs);
    // The measured value replaces the duration only: the end time stays as the wall clock gave it,
    // even when it is earlier than the start.
    QCOMPARE(record.endedUtc, ended);
}

QTEST_GUILESS_MAIN(TestRecordFields)
#include "test_record_fields.moc"
