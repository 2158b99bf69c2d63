// The station's allowed ports: which positions a setting lets through, and which entries it
// reports as bad.

#include "hid/port_pattern.h"

#include <QtTest>

// Both tables go through PortPattern::parse: one then asks the pattern about a single position,
// the other reads the errors that parsing collected. A bad entry does not stop the parse, so the
// good entries beside it keep working.
class TestPortPattern : public QObject
{
    Q_OBJECT

private slots:
    void allows_data();
    void allows();
    void badEntries_data();
    void badEntries();
};

void TestPortPattern::allows_data()
{
    QTest::addColumn<QStringList>("setting");
    QTest::addColumn<QString>("position");
    QTest::addColumn<bool>("allowed");

    // One list element holding three entries: parse has to split at the commas inside an element
    // as well as take a list that is already split.
    const QStringList three{QStringLiteral("1-1.1,1-1.2,1-1.3")};
    const QStringList hub{QStringLiteral("1-1.*")};
    QTest::newRow("a listed port") << three << "1-1.2" << true;
    QTest::newRow("a port not listed") << three << "1-1.4" << false;
    // 1-1.1 is a listed text and a prefix of 1-1.10, so a match on the beginning of the text would
    // wrongly let port 10 through.
    QTest::newRow("a listed number as a prefix of another") << three << "1-1.10" << false;
    QTest::newRow("the same port on another bus") << three << "2-1.2" << false;
    QTest::newRow("blanks around the entries") << QStringList{" 1-1.1 , 1-1.3 "} << "1-1.3" << true;
    QTest::newRow("the list QSettings makes of it") << QStringList{"1-1.1", "1-1.2", "1-1.3"} << "1-1.3" << true;
    QTest::newRow("* takes any port of the hub") << hub << "1-1.7" << true;
    QTest::newRow("* takes a two-digit port") << hub << "1-1.16" << true;
    QTest::newRow("* is not the hub itself") << hub << "1-1" << false;
    // Each * stands for exactly one port level: 1-1.* has two ports after the dash, 1-1.3.2 has
    // three.
    QTest::newRow("* is not a port behind a second hub") << hub << "1-1.3.2" << false;
    QTest::newRow("*.* is a port behind a second hub") << QStringList{"1-1.*.*"} << "1-1.3.2" << true;
    QTest::newRow("* of another hub") << hub << "1-2.3" << false;
    QTest::newRow("* for the bus") << QStringList{"*-1.3"} << "4-1.3" << true;
    QTest::newRow("a root port") << QStringList{"1-4"} << "1-4" << true;
    // The bad entry is dropped. Were its x read as a wildcard, 1-1.2 would be allowed here.
    QTest::newRow("a bad entry beside good ones allows nothing more")
        << QStringList{"1-1.1,1-1.x,1-1.3"} << "1-1.2" << false;
    QTest::newRow("the good entry beside a bad one") << QStringList{"1-1.1,1-1.x,1-1.3"} << "1-1.3" << true;
    QTest::newRow("an unreadable position") << hub << "" << false;
    // Read as a number, 03 would be 3 and match the *; the position is refused because it is not
    // written in the normal form.
    QTest::newRow("a position with a leading zero") << hub << "1-1.03" << false;
    // No entries means no port is allowed, not that every port is.
    QTest::newRow("an empty setting") << QStringList{} << "1-1.1" << false;
}

void TestPortPattern::allows()
{
    QFETCH(QStringList, setting);
    QFETCH(QString, position);
    QFETCH(bool, allowed);

    QCOMPARE(PortPattern::parse(setting).allows(position), allowed);
}

void TestPortPattern::badEntries_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QStringList>("errors");

    QTest::newRow("good entries") << "1-1.1, 1-1.*, *-2" << QStringList{};
    // An empty text is no entry and no error, whereas the empty piece after a trailing comma is
    // reported further down.
    QTest::newRow("nothing at all") << "" << QStringList{};
    // The message quotes the whole entry first and then the one part that failed, so the texts
    // here must match to the letter.
    QTest::newRow("a letter for a port")
        << "1-1.1,1-1.x" << QStringList{"\"1-1.x\": \"x\" is neither a number from 1 to 255 nor *"};
    QTest::newRow("* within a number")
        << "1-1.*3" << QStringList{"\"1-1.*3\": \"*3\" is neither a number from 1 to 255 nor *"};
    QTest::newRow("** for deeper levels")
        << "1-1.**" << QStringList{"\"1-1.**\": \"**\" is neither a number from 1 to 255 nor *"};
    QTest::newRow("an empty port") << "1-1..2" << QStringList{"\"1-1..2\": \"\" is neither a number from 1 to 255 nor *"};
    // 0 and 256 lie just outside the accepted range of 1 to 255 on either side.
    QTest::newRow("port 0") << "1-0" << QStringList{"\"1-0\": \"0\" is neither a number from 1 to 255 nor *"};
    QTest::newRow("port 256") << "1-256" << QStringList{"\"1-256\": \"256\" is neither a number from 1 to 255 nor *"};
    QTest::newRow("a leading zero") << "1-01" << QStringList{"\"1-01\": \"01\" is neither a number from 1 to 255 nor *"};
    // Qt's own text-to-number conversion takes a leading plus, so success of that conversion alone
    // is not enough to accept a port.
    QTest::newRow("a sign") << "1-+1" << QStringList{"\"1-+1\": \"+1\" is neither a number from 1 to 255 nor *"};
    QTest::newRow("no dash") << "1.1" << QStringList{"\"1.1\": expected the bus number, a dash and the ports, as in 1-1.3"};
    QTest::newRow("* alone") << "*" << QStringList{"\"*\": expected the bus number, a dash and the ports, as in 1-1.3"};
    QTest::newRow("two dashes") << "1-1-2" << QStringList{"\"1-1-2\": expected the bus number, a dash and the ports, as in 1-1.3"};
    // Seven ports follow the dash, one more than the limit of 6.
    QTest::newRow("deeper than USB goes") << "1-1.2.3.4.5.6.7" << QStringList{"\"1-1.2.3.4.5.6.7\": more than 6 ports in a row"};
    QTest::newRow("a trailing comma") << "1-1.1," << QStringList{"an empty entry"};
    // x has no dash and fails on its form; 1- has one and fails on the empty port after it. The
    // good entry between them adds nothing to the list.
    QTest::newRow("two bad entries, in their order")
        << "x,1-1.1,1-" << QStringList{"\"x\": expected the bus number, a dash and the ports, as in 1-1.3",
                                      "\"1-\": \"\" is neither a number from 1 to 255 nor *"};
}

void TestPortPattern::badEntries()
{
    QFETCH(QString, setting);
    QFETCH(QStringList, errors);

    // The braces make a list of one element, so the commas in the text are left for parse to
    // split.
    const PortPattern pattern = PortPattern::parse({setting});
    QCOMPARE(pattern.errors(), errors);
}

QTEST_GUILESS_MAIN(TestPortPattern)
#include "test_port_pattern.moc"
