/*
 * Checks how an address text becomes a host and a port, and how a board numbers, keeps and hands
 * out events. The address cases are rows of a table, which Qt Test feeds one at a time to the slot
 * of the same name without _data. The event case fills one board past its limit and then reads it
 * from several positions, so its later checks depend on the steps before them.
 */
#include "station/web/published_station.h"
#include "station/web/web_bounds.h"
#include "station/web/web_settings.h"

#include <QtTest>

// The web face's pure parts: the address it is asked for, and the events kept for viewers.
class TestWebParts : public QObject
{
    Q_OBJECT

private slots:
    void readsTheAddress_data();
    void readsTheAddress();
    void keepsTheLatestEvents();
};

void TestWebParts::readsTheAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("loopback");
    QTest::newRow("IPv4 loopback") << "127.0.0.1:8080" << true << "127.0.0.1" << 8080 << true;
    QTest::newRow("anywhere in 127/8") << "127.3.2.1:80" << true << "127.3.2.1" << 80 << true;
    QTest::newRow("localhost") << "localhost:9100" << true << "127.0.0.1" << 9100 << true;
    QTest::newRow("IPv6 loopback") << "[::1]:8080" << true << "::1" << 8080 << true;
    QTest::newRow("IPv4-mapped loopback") << "[::ffff:127.0.0.1]:1" << true << "::ffff:127.0.0.1" << 1 << true;
    QTest::newRow("every address") << "0.0.0.0:9100" << true << "0.0.0.0" << 9100 << false;
    QTest::newRow("every IPv6 address") << "[::]:9100" << true << "::" << 9100 << false;
    // Port 0 is valid here, so a caller has to go by the result and not by the port to know a
    // refusal.
    QTest::newRow("a plant address") << "10.1.2.3:0" << true << "10.1.2.3" << 0 << false;
    // In the refused rows the last three columns are fillers: the test returns before it compares
    // them.
    QTest::newRow("no port") << "127.0.0.1" << false << "" << 0 << false;
    // One more than a quint16 holds: narrowed without a range check, it would wrap to port 0.
    QTest::newRow("a port too big") << "127.0.0.1:65536" << false << "" << 0 << false;
    // The whole text is also a valid IPv6 address, so without brackets the port can't be told from
    // the last group.
    QTest::newRow("IPv6 without brackets") << "::1:8080" << false << "" << 0 << false;
    QTest::newRow("a host name") << "station.example:8080" << false << "" << 0 << false;
    QTest::newRow("empty host") << ":8080" << false << "" << 0 << false;
}

void TestWebParts::readsTheAddress()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, loopback);
    QHostAddress parsed;
    quint16 parsedPort = 0;
    QString error;
    QCOMPARE(parseWebAddress(text, &parsed, &parsedPort, &error), valid);
    QCOMPARE(error.isEmpty(), valid);
    if (!valid)
        return;
    QCOMPARE(parsed, QHostAddress(host));
    QCOMPARE(int(parsedPort), port);
    QCOMPARE(isLoopback(parsed), loopback);
}

// a viewer resumes from any event kept; one that fell behind what is kept is told so
void TestWebParts::keepsTheLatestEvents()
{
    PublishedStation board;
    int woken = 0;
    board.whenEventsAdded([&woken] { ++woken; });
    // Ten more than are kept, so events 1 to 10 drop out and 11 becomes the oldest.
    const int made = web_bounds::kKeptEvents + 10;
    for (int seq = 1; seq <= made; ++seq)
        board.change([seq](PublishedStation::Data &data) { PublishedStation::addEvent(data, seq, "port", "{}"); });
    QCOMPARE(woken, made);
    QCOMPARE(board.lastSeq(), qint64(made));
    QCOMPARE(board.oldestKept(), qint64(11));
    QVector<PublishedStation::Event> events;
    // After 9 comes 10, which is gone; after 10 comes 11, still kept, so that viewer has missed
    // nothing.
    QVERIFY(!board.eventsAfter(9, 5, &events));
    QVERIFY(events.isEmpty());
    QVERIFY(board.eventsAfter(10, 5, &events));
    QCOMPARE(events.size(), 5);
    QCOMPARE(events.first().seq, qint64(11));
    events.clear();
    QVERIFY(board.eventsAfter(made - 2, 32, &events));
    QCOMPARE(events.size(), 2);
    QCOMPARE(events.last().seq, qint64(made));
    events.clear();
    // A viewer that is up to date gets true with no events, unlike the false of one that must
    // start over.
    QVERIFY(board.eventsAfter(made, 32, &events));
    QVERIFY(events.isEmpty());
    // a viewer of another run, ahead of this one
    QVERIFY(!board.eventsAfter(made + 5, 32, &events));
    // a change without events wakes no stream
    board.change([](PublishedStation::Data &data) { data.now.lines = QJsonObject(); });
    QCOMPARE(woken, made);
}

QTEST_MAIN(TestWebParts)
#include "test_web_parts.moc"
