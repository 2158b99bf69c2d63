// The order of USB port positions for people: by their numbers, not as text.

#include "hid/position_order.h"

#include <QtTest>

#include <algorithm>

// positionBefore is checked on single pairs first, then as the comparison of std::sort, which
// relies on it being a consistent strict order.
class TestPositionOrder : public QObject
{
    Q_OBJECT

private slots:
    void before_data();
    void before();
    void sortsAStation();
};

void TestPositionOrder::before_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("aFirst");

    QTest::newRow("port 2 before port 10") << "1-1.2" << "1-1.10" << true;
    QTest::newRow("port 10 after port 2") << "1-1.10" << "1-1.2" << false;
    QTest::newRow("port 9 before port 10") << "1-1.9" << "1-1.10" << true;
    QTest::newRow("bus 2 before bus 10") << "2-1.1" << "10-1.1" << true;
    // The first port that differs decides, 2 against 10, before the depth of the position counts.
    QTest::newRow("root port 2 before root port 10") << "1-2.1" << "1-10" << true;
    QTest::newRow("a hub before the ports behind it") << "1-1" << "1-1.1" << true;
    QTest::newRow("behind a second hub, by its hub's port") << "1-1.3.2" << "1-1.4" << true;
    // std::sort needs a comparison that is false for equal elements; true here would make the
    // sort's behaviour undefined.
    QTest::newRow("a position not before itself") << "1-1.3" << "1-1.3" << false;
    QTest::newRow("a position before a text that is none") << "1-1.9" << "unknown" << true;
    QTest::newRow("a text that is none after a position") << "unknown" << "1-1.9" << false;
    QTest::newRow("a letter for a port number is no position") << "1-1.a" << "1-1.99" << false;
    // As text the blank sorts before the 1 of 10 and this would be true. False shows that the
    // malformed text is placed after every real position.
    QTest::newRow("a blank in a port number is no position") << "1-1. 2" << "1-1.10" << false;
    QTest::newRow("an empty port number is no position") << "1-1." << "1-1.10" << false;
    QTest::newRow("two texts that are none, as text") << "abc" << "abd" << true;
}

void TestPositionOrder::before()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, aFirst);
    QCOMPARE(positionBefore(a, b), aFirst);
}

// the tiles of a 12-port hub and the hub of a second bus, seen in any order
void TestPositionOrder::sortsAStation()
{
    // Sorted as text, 1-1.10, 1-1.11 and 1-1.12 would come before 1-1.2. The bus number outranks
    // the ports, so 2-1.1 ends up last.
    QStringList positions{"1-1.10", "2-1.1", "1-1.2", "1-1.12", "1-1.1", "1-1.11", "1-1.3"};
    std::sort(positions.begin(), positions.end(), positionBefore);
    QCOMPARE(positions, (QStringList{"1-1.1", "1-1.2", "1-1.3", "1-1.10", "1-1.11", "1-1.12", "2-1.1"}));
}

QTEST_MAIN(TestPositionOrder)
#include "test_position_order.moc"
