// Programs that host the emulated bus (the demo, the benchmarks) start themselves under the
// umockdev preload, in a private TMPDIR that is gone when they end.

#include "support/working_dir.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

// Runs a small probe program that prints its environment and arguments as key=value lines, and
// judges the relaunch by what the final process reports.
class TestPreloadRelaunch : public QObject
{
    Q_OBJECT

private slots:
    void relaunchesUnderThePreload_data();
    void relaunchesUnderThePreload();
};

void TestPreloadRelaunch::relaunchesUnderThePreload_data()
{
    QTest::addColumn<QString>("preloadBefore");

    // An empty value leaves LD_PRELOAD unset instead of setting it to an empty string.
    QTest::newRow("started without a preload") << QString();
    QTest::newRow("another library preloaded already") << QStringLiteral("libm.so.6");
}

void TestPreloadRelaunch::relaunchesUnderThePreload()
{
    QFETCH(QString, preloadBefore);
    ScopedWorkingDir tmp;

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_PRELOAD"));
    if (!preloadBefore.isEmpty())
        environment.insert(QStringLiteral("LD_PRELOAD"), preloadBefore);
    environment.insert(QStringLiteral("TMPDIR"), tmp.path());
    // Removed so that the probe does not inherit a private directory from the test's own
    // environment.
    environment.remove(QStringLiteral("BOOT_EMU_PRIVATE_TMPDIR"));
    QProcess probe;
    probe.setProcessEnvironment(environment);
    // The argument with a space shows that the relaunch hands each argument on as it was, without
    // splitting it again.
    probe.start(qEnvironmentVariable("PRELOAD_PROBE"), {QStringLiteral("a b"), QStringLiteral("--flag")});
    QVERIFY2(probe.waitForFinished(30000), qPrintable(probe.errorString()));
    const QString output = QString::fromLocal8Bit(probe.readAllStandardOutput());
    QVERIFY2(probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0,
             qPrintable(output + QString::fromLocal8Bit(probe.readAllStandardError())));

    QMap<QString, QString> told;
    // section() from field 1 keeps any further '=' as part of the value.
    for (const QString &line : output.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        told.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    QVERIFY(told.value(QStringLiteral("LD_PRELOAD")).contains(QLatin1String("libumockdev-preload.so.0")));
    // The library that was preloaded before stays, and stays first.
    if (!preloadBefore.isEmpty())
        QVERIFY(told.value(QStringLiteral("LD_PRELOAD")).startsWith(preloadBefore));
    QCOMPARE(told.value(QStringLiteral("active")), QStringLiteral("1"));
    QCOMPARE(told.value(QStringLiteral("arguments")), QStringLiteral("a b|--flag"));
    const QString privateTmp = told.value(QStringLiteral("TMPDIR"));
    // The private directory is made directly inside the TMPDIR the probe was given.
    QCOMPARE(QFileInfo(privateTmp).dir().path(), tmp.path());

    // the private directory, with umockdev's testbed in it, went with the process
    QVERIFY(!QFileInfo::exists(privateTmp));
    QVERIFY(QDir(tmp.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden).isEmpty());
}

QTEST_GUILESS_MAIN(TestPreloadRelaunch)
#include "test_preload_relaunch.moc"
