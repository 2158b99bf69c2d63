#include "upgrade/progress_relay.h"

#include <QSignalSpy>
#include <QTest>

// An attempt's progress handed on from its thread: fewer reports, never a lost last value, and
// what was pending sent before whatever the attempt says next.
class TestProgressRelay : public QObject
{
    Q_OBJECT

private slots:
    void burstEndsOnItsLastValue();
    void flushSendsWhatIsPending();
};

namespace {

QList<int> values(const QSignalSpy &spy)
{
    QList<int> out;
    for (const QList<QVariant> &arguments : spy)
        out << arguments.at(0).toInt();
    return out;
}

} // namespace

void TestProgressRelay::burstEndsOnItsLastValue()
{
    ProgressRelay relay;
    QSignalSpy sent(&relay, &ProgressRelay::progressChanged);
    // the first at once, the rest of a burst gathered
    for (int value = 1; value <= 100; ++value)
        relay.take(value);
    QCOMPARE(values(sent), QList<int>{1});
    // the last one follows by itself, once
    QTRY_COMPARE(values(sent), (QList<int>{1, 100}));
    QTest::qWait(3 * ProgressRelay::kPeriodMs);
    QCOMPARE(values(sent), (QList<int>{1, 100}));
}

void TestProgressRelay::flushSendsWhatIsPending()
{
    ProgressRelay relay;
    QSignalSpy sent(&relay, &ProgressRelay::progressChanged);
    relay.take(1);
    relay.take(2);
    relay.take(3);
    relay.flush();
    QCOMPARE(values(sent), (QList<int>{1, 3}));
    // nothing pending: nothing sent again, now or later
    relay.flush();
    QTest::qWait(3 * ProgressRelay::kPeriodMs);
    QCOMPARE(values(sent), (QList<int>{1, 3}));
    // an abandoned attempt's pending value goes nowhere
    relay.take(4);
    relay.take(5);
    relay.discard();
    QTest::qWait(3 * ProgressRelay::kPeriodMs);
    QCOMPARE(values(sent), (QList<int>{1, 3, 4}));
}

QTEST_MAIN(TestProgressRelay)
#include "test_progress_relay.moc"
