/*
 * Pins the exact text that logFileName builds from a time and an ordinal: the test body runs once
 * for each row of a table holding both inputs and the expected name.
 */
#include "files/log_file_name.h"

#include <QtTest>

// run under a locale with its own digits (see CMakeLists.txt): the names stay ASCII
class LogFileNameTest : public QObject
{
    Q_OBJECT

private slots:
    void name_data();
    void name();
};

void LogFileNameTest::name_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<int>("ordinal");
    QTest::addColumn<QString>("expected");

    const QDateTime march(QDate(2025, 3, 3), QTime(14, 5, 9));
    QTest::newRow("3 March 2025 14:05:09") << march << 1 << "25-03-03 14-05-09log.txt";
    // From ordinal 2 on, the number follows "log" after a hyphen and without padding, while
    // ordinal 1 leaves no suffix.
    QTest::newRow("second file of that second") << march << 2 << "25-03-03 14-05-09log-2.txt";
    QTest::newRow("twelfth file of that second") << march << 12 << "25-03-03 14-05-09log-12.txt";
    QTest::newRow("last second of 2009, 24-hour clock")
        << QDateTime(QDate(2009, 12, 31), QTime(23, 59, 59)) << 1 << "09-12-31 23-59-59log.txt";
    // Only the last two digits of the year are kept, so 2100 gives 00.
    QTest::newRow("midnight of 2100")
        << QDateTime(QDate(2100, 1, 1), QTime(0, 0, 0)) << 1 << "00-01-01 00-00-00log.txt";
}

void LogFileNameTest::name()
{
    QFETCH(QDateTime, when);
    QFETCH(int, ordinal);
    QFETCH(QString, expected);
    QCOMPARE(logFileName(when, ordinal), expected);
}

QTEST_GUILESS_MAIN(LogFileNameTest)
#include "test_log_file_name.moc"
