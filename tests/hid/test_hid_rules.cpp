/*
 * Checks the plain functions behind the device list and the reports by value, with no window, bus
 * or device. Each slot ending in _data fills a table, and Qt Test runs the slot of the same name
 * once per row, which fetches the columns by name, calls the function and compares. Optional
 * results are flattened to fit a table: -1 stands for no vendor ID, and a separate flag says
 * whether a reply field is there. The slots share no state, so their order does not matter.
 */
#include "hid/device_ids.h"
#include "hid/hid_reports.h"

#include <switch_code.h>

#include <QtTest>

// The pure side of the HID subsystem: settings texts to vendor IDs, the packed item data of
// the device list, and the report layouts.
class TestHidRules : public QObject
{
    Q_OBJECT

private slots:
    void vendorIdFromText_data();
    void vendorIdFromText();
    void firstRepeatRow_data();
    void firstRepeatRow();
    void itemDataRoundTrip();
    void reportLayouts_data();
    void reportLayouts();
    void replyFields_data();
    void replyFields();
};

void TestHidRules::vendorIdFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("vendorId"); // -1: no vendor ID, so nothing is listed

    // what the text-to-unsigned conversion in base 16 accepts
    QTest::newRow("default home vendor with 0x") << "0x7a3c" << 0x7a3c;
    QTest::newRow("without 0x") << "7a3c" << 0x7a3c;
    QTest::newRow("upper-case 0X and digits") << "0X7A3C" << 0x7a3c;
    QTest::newRow("default custom vendor 0") << "0" << 0;
    QTest::newRow("surrounding white space") << " 7a3c\t" << 0x7a3c;
    QTest::newRow("leading plus") << "+7a3c" << 0x7a3c;
    QTest::newRow("largest vendor ID") << "ffff" << 0xffff;
    // everything else once read as vendor 0, which lists every vendor's devices
    QTest::newRow("over 16 bits") << "0x10000" << -1;
    // The low 16 bits of 0x17a3c are 0x7a3c, so narrowing before the range check would turn this
    // text into the default home vendor.
    QTest::newRow("over 16 bits with a valid low half") << "0x17a3c" << -1;
    QTest::newRow("empty") << "" << -1;
    QTest::newRow("garbage") << "zz" << -1;
    QTest::newRow("0x alone") << "0x" << -1;
    QTest::newRow("space inside") << "7a 3c" << -1;
    QTest::newRow("negative") << "-1" << -1;
    // Nine hex digits: cut to 32 bits the value would be 0x7a3c, so an overflow has to count as a
    // failure and not wrap.
    QTest::newRow("over 32 bits") << "100007a3c" << -1;
    QTest::newRow("trailing letter h") << "7a3ch" << -1;
}

void TestHidRules::vendorIdFromText()
{
    QFETCH(QString, text);
    QFETCH(int, vendorId);
    // The leading :: is needed: inside the class the plain name finds this slot, which takes no
    // arguments and hides the free function.
    const std::optional<std::uint16_t> parsed = ::vendorIdFromText(text);
    // A vendor ID is at most 0xffff and so never negative as an int, which keeps -1 free to mean
    // an empty optional.
    QCOMPARE(parsed ? int(*parsed) : -1, vendorId);
}

void TestHidRules::firstRepeatRow_data()
{
    QTest::addColumn<QList<QVariant>>("rows");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("custom");
    QTest::addColumn<int>("row");

    const QVariant family(packDeviceIds(0x7a3c, 0x0001));
    const QVariant foreign(packDeviceIds(0x046d, 0xc077));
    const QVariant custom(packDeviceIds(0x1234, 0x0002));
    const QVariant port; // a port in boot mode carries no item data

    QTest::newRow("a family device first") << QList<QVariant>{family, family} << "0x7a3c" << "0" << 0;
    QTest::newRow("only another vendor, custom 0") << QList<QVariant>{foreign} << "0x7a3c" << "0" << -1;
    // Row 0 belongs to a vendor that is not configured and is passed over; the port in row 1 is
    // taken although it has no IDs to compare.
    QTest::newRow("another vendor before a port") << QList<QVariant>{foreign, port} << "0x7a3c" << "0" << 1;
    QTest::newRow("custom vendor device") << QList<QVariant>{custom} << "0x7a3c" << "1234" << 0;
    // Packed IDs of 0 and 0 make a valid QVariant holding 0, while a port's QVariant is invalid,
    // yet toUInt gives 0 for both. The search must therefore test validity, or this device would
    // pass for a port.
    QTest::newRow("vendor 0 device is not configured by custom 0")
        << QList<QVariant>{QVariant(packDeviceIds(0, 0))} << "0x7a3c" << "0" << -1;
    QTest::newRow("home text that does not parse") << QList<QVariant>{foreign, family} << "zz" << "0" << -1;
    QTest::newRow("nothing listed") << QList<QVariant>{} << "0x7a3c" << "0" << -1;
}

void TestHidRules::firstRepeatRow()
{
    QFETCH(QList<QVariant>, rows);
    QFETCH(QString, home);
    QFETCH(QString, custom);
    QFETCH(int, row);
    // Both texts take the whole path: parsed to optional IDs, joined by repeatVendors, then
    // matched against the rows. A text that fails to parse arrives as an empty optional, not as
    // vendor 0.
    QCOMPARE(::firstRepeatRow(rows, repeatVendors(::vendorIdFromText(home), ::vendorIdFromText(custom))), row);
}

void TestHidRules::itemDataRoundTrip()
{
    const std::uint32_t data = packDeviceIds(0xcdc0, 0x8888);
    QCOMPARE(data, 0xcdc08888u); // the upper half must not be sign-extended or truncated
    QCOMPARE(vendorIdOf(data), std::uint16_t(0xcdc0));
    QCOMPARE(productIdOf(data), std::uint16_t(0x8888));
    // a serial-port row carries no data, which reads as vendor 0, product 0
    QCOMPARE(vendorIdOf(QVariant().toUInt()), std::uint16_t(0));
}

void TestHidRules::reportLayouts_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<QByteArray>("expected");

    // Ten bytes: 0x54, eight of code, one zero. The lengths are given explicitly because a
    // QByteArray built from a bare char pointer ends at the first zero byte.
    QTest::newRow("switch report")
        << switchReport() << QByteArray("\x54", 1) + QByteArray(kSwitchCode, 8) + QByteArray(1, '\0');
    // 513 is 0x0201 and goes out low byte first as 01 02 00 00 in bytes 1-4. The command is byte
    // 5, byte 6 is zero, and 7 fills bytes 7-10 as 07 00 00 00.
    QTest::newRow("command 0x31 with 513 and 7")
        << commandReport(0x31, 513, 7) << QByteArray::fromHex("4b01020000310007000000");
    QTest::newRow("all argument bits set")
        << commandReport(0x08, 0xffffffff, 0x80000001) << QByteArray::fromHex("4bffffffff0800010000" "80");
}

void TestHidRules::reportLayouts()
{
    QFETCH(QByteArray, report);
    QFETCH(QByteArray, expected);
    // Comparing spaced hex texts is as strict as comparing the bytes, and a failure prints both
    // reports readably, zero bytes included.
    QCOMPARE(report.toHex(' '), expected.toHex(' '));
}

void TestHidRules::replyFields_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("isWord");
    QTest::addColumn<bool>("present");
    QTest::addColumn<quint32>("value");

    // Read low byte first, bytes 1-4 (44 33 22 11) give 0x11223344 and bytes 7-10 (03 00 00 80)
    // give 0x80000003.
    const QByteArray full = QByteArray::fromHex("4b44332211aa0003000080");
    QTest::newRow("word from bytes 1-4") << full << true << true << quint32(0x11223344);
    QTest::newRow("result from bytes 7-10") << full << false << true << quint32(0x80000003);
    QTest::newRow("five bytes hold the word") << full.left(5) << true << true << quint32(0x11223344);
    QTest::newRow("four bytes miss the word") << full.left(4) << true << false << quint32(0);
    // The result's last byte is byte 10, so a reply needs 11 bytes to hold it; no partial value
    // may come back.
    QTest::newRow("ten bytes miss the result") << full.left(10) << false << false << quint32(0);
    QTest::newRow("longer reply uses the same bytes") << full + "zz" << false << true << quint32(0x80000003);
}

void TestHidRules::replyFields()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, isWord);
    QFETCH(bool, present);
    QFETCH(quint32, value);

    const std::optional<std::uint32_t> got = replyField(reply, isWord ? ReplyField::Word : ReplyField::Result);
    // A failed QCOMPARE leaves the slot, so the optional is not dereferenced below when it is
    // unexpectedly empty. For absent fields the value column is not looked at.
    QCOMPARE(got.has_value(), present);
    if (present)
        QCOMPARE(quint32(*got), value);
}

QTEST_APPLESS_MAIN(TestHidRules)
#include "test_hid_rules.moc"
