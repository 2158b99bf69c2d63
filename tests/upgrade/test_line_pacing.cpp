/*
 * Exercises the waiting rules behind callWhenReady and the way ProgressPacer thins out updates to
 * a progress bar. The delay calculation is checked as a plain function with given times, without a
 * clock. The other tests run real timers, which fire only while QTRY_COMPARE or qWait processes
 * events, so the waits after a result are there to catch a second or late call.
 */
#include "app/progress_pacer.h"
#include "upgrade/when_ready.h"

#include <QProgressBar>
#include <QtTest>

#include <memory>

// The two helpers of the fast line timing: the progress bar paced to a few values a second
// that always ends on the last value, and calls that come when the host and the device are
// ready, at the latest at their limit.

using std::chrono::milliseconds;

class TestLinePacing : public QObject
{
    Q_OBJECT

private slots:
    void nextReadyCheck_data();
    void nextReadyCheck();
    void callComesOnceWhenReady();
    void callComesAtItsLimitWhenNeverReady();
    void callEndsWithItsOwner();
    void everyValueShownWithoutInterval();
    void heldValueDroppedByShowNow();
    void burstEndsOnTheLastValue();
};

void TestLinePacing::nextReadyCheck_data()
{
    QTest::addColumn<int>("guard");
    QTest::addColumn<int>("poll");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("elapsed");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<int>("next");

    // The columns are milliseconds. The result is the guard before the first question or the poll
    // after it, cut to the time left until the limit and never below zero.
    QTest::newRow("no guard: asked at once") << 0 << 20 << 1000 << 0 << false << 0;
    QTest::newRow("guard: first asked when it has passed") << 100 << 20 << 1000 << 0 << false << 100;
    QTest::newRow("asked: again one poll later") << 100 << 20 << 1000 << 120 << true << 20;
    // 1000 - 990 leaves 10, less than the poll of 20.
    QTest::newRow("the limit comes before the next poll") << 0 << 20 << 1000 << 990 << true << 10;
    QTest::newRow("the limit comes before the guard") << 1500 << 20 << 1000 << 0 << false << 1000;
    QTest::newRow("past the limit: due now") << 0 << 20 << 1000 << 1003 << true << 0;
}

void TestLinePacing::nextReadyCheck()
{
    QFETCH(int, guard);
    QFETCH(int, poll);
    QFETCH(int, limit);
    QFETCH(int, elapsed);
    QFETCH(bool, asked);
    QFETCH(int, next);

    const ReadyWait wait{milliseconds(guard), milliseconds(poll), milliseconds(limit)};
    // The leading :: is needed because the test method of the same name hides the free function.
    QCOMPARE(int(::nextReadyCheck(wait, elapsed, asked).count()), next);
}

void TestLinePacing::callComesOnceWhenReady()
{
    QObject owner;
    int asked = 0;
    int calls = 0;
    int askedAtCall = -1;
    // The limit of 60 s is far beyond the 5 s that QTRY_COMPARE waits, so a call seen here comes
    // from the third answer and not from the limit.
    callWhenReady(&owner, {milliseconds(0), milliseconds(1), milliseconds(60000)},
                  [&] { return ++asked >= 3; }, [&] { askedAtCall = asked; ++calls; });
    QTRY_COMPARE(calls, 1);
    QCOMPARE(askedAtCall, 3);
    // Some thirty polls would fit in here; neither the question nor the call may be repeated.
    QTest::qWait(30);
    QCOMPARE(calls, 1);
    QCOMPARE(asked, 3);
}

void TestLinePacing::callComesAtItsLimitWhenNeverReady()
{
    QObject owner;
    int asked = 0;
    int calls = 0;
    callWhenReady(&owner, {milliseconds(0), milliseconds(5), milliseconds(50)}, [&] { ++asked; return false; },
                  [&] { ++calls; });
    QTRY_COMPARE(calls, 1);
    // Only a lower bound, as the number of polls within 50 ms depends on the load of the machine.
    QVERIFY(asked >= 1);
    QTest::qWait(30);
    QCOMPARE(calls, 1);
}

void TestLinePacing::callEndsWithItsOwner()
{
    // Declared outside the block so that a call arriving after the owner is gone would still have
    // a live counter to raise.
    int calls = 0;
    {
        QObject owner;
        callWhenReady(&owner, {milliseconds(0), milliseconds(5), milliseconds(20)}, [] { return false; },
                      [&] { ++calls; });
    }
    // Well past the 20 ms limit, at which the call would have come had the owner lived.
    QTest::qWait(60);
    QCOMPARE(calls, 0);
}

void TestLinePacing::everyValueShownWithoutInterval()
{
    QProgressBar bar;
    // A QProgressBar ignores values outside its range, and by default that ends at 100.
    bar.setRange(0, 1000);
    ProgressPacer pacer(&bar);
    QSignalSpy shown(&bar, &QProgressBar::valueChanged);
    for (int value = 1; value <= 300; ++value) {
        pacer.show(value);
        QCOMPARE(bar.value(), value);
    }
    QCOMPARE(shown.count(), 300);
}

void TestLinePacing::heldValueDroppedByShowNow()
{
    QProgressBar bar;
    bar.setRange(0, 1000);
    ProgressPacer pacer(&bar);
    // An hour, so the interval cannot run out during the test and release a held value by itself.
    pacer.setInterval(milliseconds(3600 * 1000));
    pacer.show(7);
    pacer.show(8);
    pacer.show(9);
    QCOMPARE(bar.value(), 7); // the others wait for the interval
    // the verdict's value: a value held back from before must not overwrite it
    pacer.showNow(40);
    QCOMPARE(bar.value(), 40);
    // showNow does not open the way for the next value: 10 is held back like 8 and 9 before it.
    pacer.show(10);
    QTest::qWait(30);
    QCOMPARE(bar.value(), 40);
}

void TestLinePacing::burstEndsOnTheLastValue()
{
    QProgressBar bar;
    bar.setRange(0, 1000);
    ProgressPacer pacer(&bar);
    pacer.setInterval(milliseconds(30));
    QSignalSpy shown(&bar, &QProgressBar::valueChanged);
    for (int value = 1; value <= 500; ++value)
        pacer.show(value);
    QTRY_COMPARE(bar.value(), 500);
    // A loose bound, since how many values get through depends on how long the loop takes.
    QVERIFY2(shown.count() < 500, qPrintable(QString::number(shown.count())));
    QTest::qWait(60);
    QCOMPARE(bar.value(), 500);
}

// The progress bar is a widget and needs a QApplication; the timers need its event loop.
QTEST_MAIN(TestLinePacing)
#include "test_line_pacing.moc"
