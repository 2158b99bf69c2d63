#include "station/window/port_tile.h"
#include "support/hostile_text.h"

#include <QLabel>
#include <QtTest>

// A port tile shows what comes from outside (its name from the settings file, the unit's
// serial number, a failure message, the factory's reason for a refusal) as plain text a reader
// can trust.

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
};

QTEST_MAIN(TestPortTile)
#include "test_port_tile.moc"
