#include "history/history_schema.h"
#include "support/history_fixture.h"
#include "support/working_dir.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QtTest>

// The tool killed with SIGKILL in the middle of a line leaves a history file that opens and
// holds every record committed before. The victim is the demo: the real window flashing an
// emulated line, device 3 of which reports another chip model.

namespace {

constexpr int kDevices = 8;
constexpr int kVerdictsBeforeKill = 2;
// past the last verdict, into the next attempt (an attempt takes several seconds)
constexpr int kKillDelayMs = 1500;

struct Seen
{
    QString result;
    QString serial;
};

// the records another program sees committed now
QList<Seen> committedRecords(const QString &path)
{
    QList<Seen> seen;
    if (!QFile::exists(path))
        return seen;
    HistoryFixture probe(path);
    for (const AttemptRecord &record : probe.records())
        seen << Seen{record.result, record.deviceSerial};
    return seen;
}

} // namespace

class TestKilledMidLine : public QObject
{
    Q_OBJECT

private slots:
    void everyCommittedRecordSurvives();
};

void TestKilledMidLine::everyCommittedRecordSurvives()
{
    ScopedWorkingDir dir;
    const QString demoDir = dir.filePath(QStringLiteral("line"));
    const QString history = demoDir + QLatin1Char('/') + kHistoryFileName;

    QProcess demo;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // the demo's umockdev testbed, left behind by the kill, goes with the test's directory
    environment.insert(QStringLiteral("TMPDIR"), dir.path());
    demo.setProcessEnvironment(environment);
    demo.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    demo.start(QStringLiteral(BOOT_DEMO_PATH),
               {QStringLiteral("--unattended"), QStringLiteral("--devices"), QString::number(kDevices),
                QStringLiteral("--dir"), demoDir});
    QVERIFY2(demo.waitForStarted(), qPrintable(demo.errorString()));

    const QRegularExpression verdictLine(QStringLiteral("^device \\d+/\\d+: (passed|FAILED)"));
    QStringList verdicts;
    QString output;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            output += QString::fromUtf8(demo.readAllStandardOutput());
            verdicts.clear();
            for (const QString &line : output.split(QLatin1Char('\n')))
                if (verdictLine.match(line).hasMatch())
                    verdicts << line;
            return verdicts.size() >= kVerdictsBeforeKill || demo.state() == QProcess::NotRunning;
        }(),
        120000);
    QCOMPARE(demo.state(), QProcess::Running);

    QTest::qWait(kKillDelayMs);
    const QList<Seen> before = committedRecords(history);
    demo.kill(); // SIGKILL
    QVERIFY(demo.waitForFinished(10000));
    QCOMPARE(demo.exitStatus(), QProcess::CrashExit);
    output += QString::fromUtf8(demo.readAllStandardOutput());

    QVERIFY(before.size() >= kVerdictsBeforeKill);
    HistoryFixture probe(history);
    QCOMPARE(probe.value(QStringLiteral("PRAGMA integrity_check")).toString(), QStringLiteral("ok"));
    const QList<AttemptRecord> after = probe.records();
    QVERIFY2(after.size() >= before.size(), qPrintable(output));
    for (int i = 0; i < before.size(); ++i) {
        QCOMPARE(after[i].result, before[i].result);
        QCOMPARE(after[i].deviceSerial, before[i].serial);
    }
    // one record per verdict the demo printed, in its order
    for (int i = 0; i < verdicts.size() && i < after.size(); ++i)
        QCOMPARE(after[i].result, verdicts[i].contains(QLatin1String("passed")) ? QStringLiteral("success")
                                                                                 : QStringLiteral("failure"));
    QVERIFY(after.size() >= verdicts.size());
}

QTEST_GUILESS_MAIN(TestKilledMidLine)
#include "test_killed_mid_line.moc"
