#include "station/window/port_tile.h"
#include "support/hostile_text.h"

#include <QLabel>
#include <QProgressBar>
#include <QtTest>

// A port tile shows what comes from outside (its name from the settings file, the unit's
// serial number, a failure message, the factory's reason for a refusal) as plain text a reader
// can trust. Its bar shows the last progress value at the window's pass, and never one that
// came before the verdict once the verdict is shown.

class TestPortTile : public QObject
{
    Q_OBJECT

private slots:
    void outsideTextShownHarmlessly_data() { addHostileTextRows(); }
    void outsideTextShownHarmlessly()
    {
        QFETCH(QString, hostile);
        // markup too: a label would render it
        const QString text = QStringLiteral("<b>") + hostile + QStringLiteral("</b>");
        for (const PortVerdict verdict : {PortVerdict::Failed, PortVerdict::Refused}) {
            PortTile tile(QStringLiteral("1-1.2"), text);
            tile.unitStarted(text);
            tile.showStep(text);
            PortResult ended;
            ended.verdict = verdict;
            ended.outcome.message = text;
            tile.showVerdict(ended, 0, 1);
            int withOutsideText = 0;
            for (const QLabel *label : tile.findChildren<QLabel *>()) {
                QCOMPARE(label->textFormat(), Qt::PlainText);
                QVERIFY2(isShownHarmlessly(label->text()), qPrintable(label->text()));
                withOutsideText += label->text().contains(QLatin1String("<b>"));
            }
            // the title, the serial number and the failure or the refusal
            QCOMPARE(withOutsideText, 3);
        }
    }

    void progressShownAtThePass_data();
    void progressShownAtThePass();
};

// values kept between passes: the pass shows the last; a verdict shows what is still kept
// before it, and a pass after the verdict changes nothing
void TestPortTile::progressShownAtThePass_data()
{
    QTest::addColumn<QString>("verdict"); // none, Passed, Failed
    QTest::addColumn<int>("shown");       // the bar's value after the pass, of 0 to 20

    QTest::newRow("running: the last value") << QString() << 12;
    QTest::newRow("passed: full, not the value kept before") << QStringLiteral("Passed") << 20;
    QTest::newRow("failed: the last value the attempt reached") << QStringLiteral("Failed") << 12;
}

void TestPortTile::progressShownAtThePass()
{
    QFETCH(QString, verdict);
    QFETCH(int, shown);
    PortTile tile(QStringLiteral("1-1.2"), QString());
    auto *bar = tile.findChild<QProgressBar *>();
    QVERIFY(bar);
    tile.unitStarted(QStringLiteral("SN-1"));
    tile.showProgress(5, 20);
    tile.showPendingProgress();
    QCOMPARE(bar->value(), 5);
    QCOMPARE(bar->maximum(), 20);
    tile.showProgress(9, 20);
    tile.showProgress(12, 20);
    QCOMPARE(bar->value(), 5); // kept until the pass
    if (!verdict.isEmpty()) {
        PortResult ended;
        ended.verdict = verdict == QLatin1String("Passed") ? PortVerdict::Passed : PortVerdict::Failed;
        ended.outcome.message = QStringLiteral("upgrade fail 8");
        tile.showVerdict(ended, 1, 0);
    }
    tile.showPendingProgress();
    QCOMPARE(bar->value(), shown);
    QCOMPARE(bar->maximum(), 20);
}

QTEST_MAIN(TestPortTile)
#include "test_port_tile.moc"
