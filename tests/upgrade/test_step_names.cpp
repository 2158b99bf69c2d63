/*
 * Checks the name upgradeStepName gives for steps 0 to 13, and that the numbers just outside, -1
 * and 14, give an empty one.
 */
#include "upgrade/step_names.h"

#include <QtTest>

class TestStepNames : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
};

void TestStepNames::names_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("name");

    // The index is the step number, so the order counts: names[8] is "data block".
    const char *names[] = {"port search", "handshake", "boot version", "key state", "chip model",
                           "set-up", "clock", "start boot", "data block", "end frame",
                           "stop boot", "image info", "reset", "done"};
    for (int step = 0; step <= 13; ++step)
        QTest::addRow("step %d", step) << step << QString::fromLatin1(names[step]);
    // QCOMPARE takes a null and an empty QString as equal, so either passes.
    QTest::newRow("below the table") << -1 << QString();
    QTest::newRow("above the table") << 14 << QString();
}

void TestStepNames::names()
{
    QFETCH(int, step);
    QFETCH(QString, name);
    QCOMPARE(upgradeStepName(step), name);
}

QTEST_GUILESS_MAIN(TestStepNames)
#include "test_step_names.moc"
