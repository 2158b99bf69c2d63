#include "station/verdict_writer.h"
#include "support/history_fixture.h"
#include "support/working_dir.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <memory>

// Failure logs and records written off the station's thread: each verdict's log is saved and
// its record committed, in the order of the verdicts, whether or not anyone still waits to
// hear of it.

namespace {

const QString kHistoryFile = QStringLiteral("history.sqlite");

PortResult failedOn(int hubPort)
{
    PortResult result;
    result.verdict = PortVerdict::Failed;
    result.position = QStringLiteral("1-1.%1").arg(hubPort);
    result.serial = QStringLiteral("SN-%1").arg(hubPort);
    result.outcome.message = QStringLiteral("upgrade fail 4");
    // a flood's worth of received bytes
    result.outcome.log = QStringLiteral("OUT:  1e 4e 51 4d\nIN:  ") + QString(3 * 1024 * 1024, QLatin1Char('5'))
                         + QLatin1Char('\n');
    result.outcome.record.result = kResultFailure;
    result.outcome.record.position = result.position;
    result.outcome.record.deviceSerial = result.serial;
    result.outcome.record.startedUtc = QDateTime::currentDateTimeUtc();
    result.outcome.record.endedUtc = result.outcome.record.startedUtc;
    return result;
}

StationJob jobWithLogs()
{
    StationJob job;
    job.logDir = QDir::currentPath() + QStringLiteral("/Log");
    return job;
}

} // namespace

class TestVerdictWriter : public QObject
{
    Q_OBJECT

private slots:
    void writtenInOrder_data();
    void writtenInOrder();
    void unsavedSaidUnitByUnit();
};

void TestVerdictWriter::writtenInOrder_data()
{
    QTest::addColumn<bool>("listenerGone"); // the station closes before it hears of them

    QTest::newRow("each result reported once written") << false;
    QTest::newRow("station gone meanwhile: written, reported to nobody") << true;
}

void TestVerdictWriter::writtenInOrder()
{
    QFETCH(bool, listenerGone);
    ScopedWorkingDir dir;
    constexpr int kVerdicts = 4;
    QList<PortResult> reported;
    {
        auto listener = std::make_unique<QObject>();
        VerdictWriter writer(jobWithLogs(), kHistoryFile);
        for (int port = 1; port <= kVerdicts; ++port)
            writer.write(failedOn(port), 0, port, listener.get(),
                         [&reported](const PortResult &written) { reported << written; });
        if (listenerGone) {
            // it hears of none before it goes
            listener.reset();
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(reported.size(), kVerdicts, 20000);
        }
    }
    QCoreApplication::processEvents();

    const QList<AttemptRecord> records = HistoryFixture(kHistoryFile).records();
    QCOMPARE(records.size(), kVerdicts);
    for (int port = 1; port <= kVerdicts; ++port) {
        const AttemptRecord &record = records.at(port - 1);
        QCOMPARE(record.position, QStringLiteral("1-1.%1").arg(port));
        QCOMPARE(record.failCount, port);
        QCOMPARE(record.statusMessage, QStringLiteral("upgrade fail 4"));
        QVERIFY2(record.logFile.endsWith(QStringLiteral("log 1-1.%1.txt").arg(port)), qPrintable(record.logFile));
        QFile log(QStringLiteral("Log/") + record.logFile);
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().endsWith("\nupgrade fail 4"));
    }
    if (listenerGone) {
        QCOMPARE(reported.size(), 0);
        return;
    }
    for (int port = 1; port <= kVerdicts; ++port)
        QCOMPARE(reported.at(port - 1).logFile, records.at(port - 1).logFile);
}

// a log folder that cannot be made and a history another program holds: the log is said at
// once with its unit, the record is marked unrecorded for the window, and at the end, still
// unwritten, said unit by unit with its verdict
void TestVerdictWriter::unsavedSaidUnitByUnit()
{
    ScopedWorkingDir dir;
    QFile blocker(QStringLiteral("Log"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    HistoryFixture(kHistoryFile).records();
    const std::function<void()> letGo = HistoryFixture::lockExclusively(kHistoryFile);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^failure log of port 1-1\\.1, serial SN-1 not saved: ")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^history: cannot save to ")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^history: 1 attempt records could not be saved")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                           "^history: record not saved: started [^,]+, port 1-1\\.1, serial SN-1, failure$")));
    QList<PortResult> reported;
    {
        QObject listener;
        VerdictWriter writer(jobWithLogs(), kHistoryFile);
        writer.write(failedOn(1), 0, 1, &listener, [&reported](const PortResult &written) { reported << written; });
        QTRY_COMPARE_WITH_TIMEOUT(reported.size(), 1, 20000);
    }
    letGo();
    QVERIFY(reported.first().logFile.isEmpty());
    QVERIFY2(reported.first().recordError.startsWith(QStringLiteral("history not saved: ")),
             qPrintable(reported.first().recordError));
}

QTEST_GUILESS_MAIN(TestVerdictWriter)
#include "test_verdict_writer.moc"
