#include "line/come_back.h"

#include <QtTest>

// What a device at a flashed unit's position is while the unit has still to come back in its
// firmware: the unit itself, a new unit in its place, or not yet known.

namespace {

// "SN-1" its firmware reported that serial number, "-" none, "?" it was started as its boot port
std::optional<QString> firmware(const QString &text)
{
    if (text == QLatin1String("?"))
        return std::nullopt;
    return text == QLatin1String("-") ? QString() : text;
}

} // namespace

Q_DECLARE_METATYPE(ComeBack)

class TestComeBack : public QObject
{
    Q_OBJECT

private slots:
    void judge_data();
    void judge();
    void lookNotesTheBootPortLeaving();
};

void TestComeBack::judge_data()
{
    QTest::addColumn<QString>("firmwareSerial"); // of the flashed unit, as firmware() reads it
    QTest::addColumn<QStringList>("serials");    // every serial number it showed
    QTest::addColumn<int>("bootPortLeftAt");     // -1: not yet seen gone
    QTest::addColumn<QString>("deviceSerial");
    QTest::addColumn<bool>("inFirmware");
    QTest::addColumn<int>("appearedAt");
    QTest::addColumn<ComeBack>("judged");

    const QStringList sn1{"SN-1"};
    QTest::newRow("its own firmware") << "SN-1" << sn1 << 10 << "SN-1" << true << 12 << ComeBack::Returned;
    QTest::newRow("another serial number") << "SN-1" << sn1 << 10 << "SN-2" << true << 12 << ComeBack::NewUnit;
    QTest::newRow("another serial number, its boot port not yet seen gone")
        << "SN-1" << sn1 << -1 << "SN-2" << true << 12 << ComeBack::NewUnit;
    QTest::newRow("no serial number, after its boot port left")
        << "SN-1" << sn1 << 10 << "" << true << 12 << ComeBack::NewUnit;
    QTest::newRow("no serial number, in the look that showed its boot port gone")
        << "SN-1" << sn1 << 10 << "" << true << 10 << ComeBack::NewUnit;
    QTest::newRow("no serial number, its boot port not yet seen gone")
        << "SN-1" << sn1 << -1 << "" << true << 12 << ComeBack::Undecided;
    QTest::newRow("no serial number, seen before its boot port left")
        << "SN-1" << sn1 << 10 << "" << true << 8 << ComeBack::Undecided;
    QTest::newRow("its own boot port still there") << "SN-1" << sn1 << -1 << "SN-1" << false << 12 << ComeBack::Undecided;
    QTest::newRow("another unit's boot port") << "SN-1" << sn1 << 10 << "SN-2" << false << 12 << ComeBack::NewUnit;
    QTest::newRow("a boot port without a serial number")
        << "SN-1" << sn1 << 10 << "" << false << 12 << ComeBack::Undecided;
    // its firmware's serial number, not its boot loader's, is what comes back
    QTest::newRow("its boot loader's serial number in firmware")
        << "SN-1" << QStringList{"SN-1", "BL-1"} << 10 << "BL-1" << true << 12 << ComeBack::NewUnit;
    QTest::newRow("a firmware without serial number, a boot loader with one: its position tells")
        << "-" << QStringList{"BL-1"} << 10 << "" << true << 12 << ComeBack::Returned;
    QTest::newRow("a unit without any serial number: its position tells")
        << "-" << QStringList() << 10 << "SN-9" << true << 12 << ComeBack::Returned;
    QTest::newRow("started as its boot port: a serial number it showed")
        << "?" << QStringList{"BL-1"} << 10 << "BL-1" << true << 12 << ComeBack::Returned;
    QTest::newRow("started as its boot port: another serial number")
        << "?" << QStringList{"BL-1"} << 10 << "SN-2" << true << 12 << ComeBack::NewUnit;
    QTest::newRow("started as its boot port without a serial number: its position tells")
        << "?" << QStringList() << 10 << "SN-2" << true << 12 << ComeBack::Returned;
}

void TestComeBack::judge()
{
    QFETCH(QString, firmwareSerial);
    QFETCH(QStringList, serials);
    QFETCH(int, bootPortLeftAt);
    QFETCH(QString, deviceSerial);
    QFETCH(bool, inFirmware);
    QFETCH(int, appearedAt);
    QFETCH(ComeBack, judged);

    const ComeBackWatch watch{unitOf(QStringLiteral("1-1.3"), serials, firmware(firmwareSerial)), bootPortLeftAt};
    QCOMPARE(judgeComeBack(watch, SeenAtPosition{deviceSerial, inFirmware, appearedAt}), judged);
}

// a look with its boot port there notes nothing; the first without it is when it left, and a
// device without serial number in that look is a new unit
void TestComeBack::lookNotesTheBootPortLeaving()
{
    ListedDevice bootPort;
    bootPort.serial = QStringLiteral("SN-1");
    bootPort.position = QStringLiteral("1-1.3");
    ListedDevice nameless;
    nameless.position = bootPort.position;
    nameless.itemData = QVariant(0x7a3c0001u);

    ComeBackWatch watch{unitOf(bootPort.position, {QStringLiteral("SN-1")}, QStringLiteral("SN-1"))};
    QCOMPARE(judgeLook(watch, {bootPort}, 5), ComeBack::Undecided);
    QCOMPARE(watch.bootPortLeftAt, qint64(-1));
    QCOMPARE(judgeLook(watch, {nameless}, 7), ComeBack::NewUnit);
    QCOMPARE(watch.bootPortLeftAt, qint64(7));
    QCOMPARE(judgeLook(watch, {}, 9), ComeBack::Undecided);
    QCOMPARE(watch.bootPortLeftAt, qint64(7));
}

QTEST_APPLESS_MAIN(TestComeBack)
#include "test_come_back.moc"
