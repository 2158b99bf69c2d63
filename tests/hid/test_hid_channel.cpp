/*
 * Drives HidChannel against devices on an emulated bus and compares what the device received, what
 * the operation returned and what it wrote to its out-value. Operations travel through the data
 * tables as callables, so one test body serves many of them. ScriptedFirmware plays a fixed answer
 * where the reply itself is under test; devices from familyDevice() serve where a mode switch or
 * readable memory is needed. The tests plug their devices before opening a channel, and the shared
 * channel is closed after each run.
 */
#include "hid/hid_channel.h"
#include "hid/hid_discovery.h"
#include "support/emulated_line.h"
#include "support/working_dir.h"

#include <QDir>
#include <QtTest>

#include <functional>
#include <mutex>

// The HID channel seen from the device: what each operation puts on the wire, and what it
// makes of the answer, of a late or short one, and of none.

namespace {

constexpr quint16 kVendor = 0x7a3c;
constexpr quint16 kProduct = 0x0001;
// Out-values are preset to this, so finding it afterwards shows that nothing was written. No row
// may use it as a real result.
constexpr quint32 kUntouched = 0xa5a5a5a5;

// A device whose firmware answers every output report with one fixed input report after a
// fixed delay, or stays silent, and remembers what it was sent.
class ScriptedFirmware : public emu::EmulatedDevice
{
public:
    ScriptedFirmware(const QByteArray &reply, int replyDelayMs)
        : reply(reply)
        , replyDelayMs(replyDelayMs)
    {
    }

    emu::Mode mode() const override { return emu::Mode::Firmware; }
    emu::HidIdentity hidIdentity() const override
    {
        emu::HidIdentity identity;
        identity.vendorId = kVendor;
        identity.productId = kProduct;
        return identity;
    }
    emu::CdcIdentity cdcIdentity() const override { return {}; }

    // on the bus's own thread
    emu::Reaction hidOutputReport(const QByteArray &report) override
    {
        // The bus's thread appends here while the test's thread calls reports(), so both take the
        // mutex around the list.
        std::lock_guard<std::mutex> lock(mutex);
        received << report.toHex();
        emu::Reaction reaction;
        // Without this test a silent device would still queue a reply, one of zero bytes. An empty
        // list of replies is what makes it silent.
        if (!reply.isEmpty())
            reaction.replies << emu::TimedBytes{reply, replyDelayMs};
        return reaction;
    }
    emu::Reaction serialBytes(const QByteArray &) override { return {}; }
    void eventDone(emu::BusEvent) override {}

    // Hands out a copy made under the lock, so the caller can compare it while the bus goes on
    // adding reports.
    QList<QByteArray> reports() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

private:
    const QByteArray reply;
    const int replyDelayMs;
    mutable std::mutex mutex;
    QList<QByteArray> received; // in hex
};

// an operation of the channel; the out-value, if it has one, goes to *out
using Operation = std::function<bool(HidChannel &hid, quint32 *out)>;

// the command 0x08 report that reads the word at `address`, in hex
QByteArray readWordReport(quint32 address)
{
    // The address goes into bytes 1-4, low byte first: 0x44 gives 4b44000000080000000000. The last
    // four bytes stay zero, so the comparison also fixes the second argument that readText()
    // sends.
    QByteArray report = QByteArray::fromHex("4b000000000800" "00000000");
    for (int i = 0; i < 4; ++i)
        report[1 + i] = char((address >> (8 * i)) & 0xff);
    return report.toHex();
}

int openFileCount()
{
    // On Linux this directory has one entry for each open descriptor of the process. QDir::System
    // takes in those that lead to devices, sockets or pipes. Only the difference between two
    // counts means anything, not the number itself.
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
}

} // namespace

// Lets a QVariant carry an Operation, which addColumn() and QFETCH rely on. It has to stand at
// global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Operation)

class TestHidChannel : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after every test function and data row, failed ones too, so a device left
    // open does not reach the next row through the shared channel.
    void cleanup() { hid.close(); }
    void commandsOnTheWire_data();
    void commandsOnTheWire();
    void noDeviceOpenSendsNothing_data();
    void noDeviceOpenSendsNothing();
    void openLetsGoOfThePreviousDevice();
    void twoChannelsTwoDevices();
    void readTextWordByWord_data();
    void readTextWordByWord();

private:
    ScopedWorkingDir workingDir;
    HidChannel hid;
};

// The full reports in the sent column have 11 bytes: 0x4b, the first argument in bytes 1-4, the
// code in byte 5, a zero, and the second argument in bytes 7-10. Both arguments go low byte first:
// 513 is 0x0201 and appears as 01020000.
void TestHidChannel::commandsOnTheWire_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QByteArray>("sent");       // hex
    QTest::addColumn<QByteArray>("reply");      // hex; empty: the device stays silent
    QTest::addColumn<int>("replyDelayMs");
    QTest::addColumn<bool>("result");
    QTest::addColumn<quint32>("out");           // kUntouched when the operation must not write it

    const auto command31 = [](HidChannel &hid, quint32 *) { return hid.command31(513, 7); };
    const auto command32 = [](HidChannel &hid, quint32 *) { return hid.command32(); };
    const auto command33 = [](HidChannel &hid, quint32 *) { return hid.command33(); };
    const auto readWord = [](HidChannel &hid, quint32 *out) { return hid.readWord(0x12345678, 9, out); };
    const auto command21 = [](HidChannel &hid, quint32 *out) { return hid.command21(1, 2, out); };

    // The status is in bytes 7-10 of the reply and 3 means success. This operation has no
    // out-value, so the preset must survive.
    QTest::newRow("0x31 with 513 and 7, status 3")
        << Operation(command31) << QByteArray("4b01020000310007000000") << QByteArray("4b00000000310003000000") << 0
        << true << kUntouched;
    QTest::newRow("0x31, status 2") << Operation(command31) << QByteArray("4b01020000310007000000")
                                    << QByteArray("4b00000000310002000000") << 0 << false << kUntouched;
    QTest::newRow("0x32, status 3") << Operation(command32) << QByteArray("4b00000000320000000000")
                                    << QByteArray("4b00000000320003000000") << 0 << true << kUntouched;
    QTest::newRow("0x32, status 0") << Operation(command32) << QByteArray("4b00000000320000000000")
                                    << QByteArray("4b00000000320000000000") << 0 << false << kUntouched;
    QTest::newRow("0x33, status 3") << Operation(command33) << QByteArray("4b00000000330000000000")
                                    << QByteArray("4b00000000330003000000") << 0 << true << kUntouched;
    QTest::newRow("0x33, status 1") << Operation(command33) << QByteArray("4b00000000330000000000")
                                    << QByteArray("4b00000000330001000000") << 0 << false << kUntouched;
    // Low byte first, this status is 0x03000000 and not 3. Reading the bytes in the opposite order
    // would give 3 and let the row succeed.
    QTest::newRow("0x33, 3 in the top byte of the status") << Operation(command33) << QByteArray("4b00000000330000000000")
                                    << QByteArray("4b00000000330000000003") << 0 << false << kUntouched;
    // Bytes dd cc bb aa make 0xaabbccdd. The ff bytes where other commands have their status show
    // that a word read does not ask for a 3 there.
    QTest::newRow("read word: bytes 1-4 of the reply")
        << Operation(readWord) << QByteArray("4b78563412080009000000") << QByteArray("4bddccbbaa0800ffffffff") << 0
        << true << quint32(0xaabbccdd);
    // Here the ff bytes fill positions 1-4, so a word taken from the wrong place would come out as
    // 0xffffffff.
    QTest::newRow("0x21: bytes 7-10 of the reply")
        << Operation(command21) << QByteArray("4b01000000210002000000") << QByteArray("4bffffffff210078563412") << 0
        << true << quint32(0x12345678);
    // 0x1a5 & 0xff is 0xa5. Byte 6 must stay zero, so the cut-off 1 may not spill into it.
    QTest::newRow("any code: its low 8 bits")
        << Operation([](HidChannel &hid, quint32 *out) { return hid.command(0x1a5, 3, 4, out); }) << QByteArray("4b03000000a50004000000")
        << QByteArray("4b00000000a500ff000000") << 0 << true << quint32(0xff);
    // The device is silent here, so success shows that no answer is needed. 0xcafe goes out as
    // feca0000.
    QTest::newRow("write word reads no reply")
        << Operation([](HidChannel &hid, quint32 *) { return hid.writeWord(0x10, 0xcafe); }) << QByteArray("4b100000008800feca0000")
        << QByteArray() << 0 << true << kUntouched;
    // Three bytes go out and three arrive: the channel neither pads the report to 11 bytes nor
    // waits for an answer.
    QTest::newRow("write report as given")
        << Operation([](HidChannel &hid, quint32 *) { return hid.writeReport(QByteArray::fromHex("4b0102")); }) << QByteArray("4b0102")
        << QByteArray() << 0 << true << kUntouched;
    // the reply is waited for 500 ms
    QTest::newRow("silent device: read word fails") << Operation(readWord) << QByteArray("4b78563412080009000000")
                                                    << QByteArray() << 0 << false << kUntouched;
    QTest::newRow("silent device: 0x32 fails") << Operation(command32) << QByteArray("4b00000000320000000000")
                                               << QByteArray() << 0 << false << kUntouched;
    // The reply holds a good word, so only its lateness can fail the row. 800 ms and the 200 ms of
    // the next row each lie 300 ms from the limit, which leaves room for slow scheduling.
    QTest::newRow("reply after 800 ms is too late")
        << Operation(command21) << QByteArray("4b01000000210002000000") << QByteArray("4b00000000210078563412") << 800
        << false << kUntouched;
    QTest::newRow("reply after 200 ms is in time")
        << Operation(command21) << QByteArray("4b01000000210002000000") << QByteArray("4b00000000210078563412") << 200
        << true << quint32(0x12345678);
    // a short reply lends no bytes it did not send
    QTest::newRow("short reply without the whole status")
        << Operation(command33) << QByteArray("4b00000000330000000000") << QByteArray("4b000000003300030000") << 0
        << false << kUntouched;
    // Five bytes are enough here because the word ends at byte 4. The row before has ten bytes and
    // lacks byte 10, the last of its status, so it fails although a 3 is in place.
    QTest::newRow("short reply that holds the word")
        << Operation(readWord) << QByteArray("4b78563412080009000000") << QByteArray("4bddccbbaa") << 0 << true
        << quint32(0xaabbccdd);
}

void TestHidChannel::commandsOnTheWire()
{
    QFETCH(Operation, operation);
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, reply);
    QFETCH(int, replyDelayMs);
    QFETCH(bool, result);
    QFETCH(quint32, out);

    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    // An empty reply column gives an empty array and so a silent device. The test keeps its own
    // pointer in order to ask for the reports afterwards.
    auto device = std::make_shared<ScriptedFirmware>(QByteArray::fromHex(reply), replyDelayMs);
    QVERIFY2(usb.bus().plug(device), qPrintable(usb.errorString()));
    QVERIFY(hid.open(kVendor, kProduct));

    quint32 value = kUntouched;
    QCOMPARE(operation(hid, &value), result);
    QCOMPARE(value, out);
    // Comparing the whole list also catches a report sent twice or an extra one.
    QCOMPARE(device->reports(), QList<QByteArray>{sent});
}

void TestHidChannel::noDeviceOpenSendsNothing_data()
{
    // One column is enough, since the outcome is the same for all rows: false, an untouched
    // out-value and no report.
    QTest::addColumn<Operation>("operation");

    QTest::newRow("switch") << Operation([](HidChannel &hid, quint32 *) { return hid.switchToBootLoader(); });
    QTest::newRow("read word") << Operation([](HidChannel &hid, quint32 *out) { return hid.readWord(0, 0, out); });
    // Asks for one word, because a request for none succeeds without a device having to answer.
    // The text needs a local variable, as the out-value is a quint32.
    QTest::newRow("read text") << Operation([](HidChannel &hid, quint32 *) {
        QString text;
        return hid.readText(0, 1, &text);
    });
    QTest::newRow("0x21") << Operation([](HidChannel &hid, quint32 *out) { return hid.command21(0, 0, out); });
    QTest::newRow("0x31") << Operation([](HidChannel &hid, quint32 *) { return hid.command31(0, 0); });
    QTest::newRow("0x32") << Operation([](HidChannel &hid, quint32 *) { return hid.command32(); });
    QTest::newRow("0x33") << Operation([](HidChannel &hid, quint32 *) { return hid.command33(); });
    QTest::newRow("any code") << Operation([](HidChannel &hid, quint32 *out) { return hid.command(0x40, 0, 0, out); });
    QTest::newRow("write word") << Operation([](HidChannel &hid, quint32 *) { return hid.writeWord(0, 0); });
    QTest::newRow("write report") << Operation([](HidChannel &hid, quint32 *) { return hid.writeReport(QByteArray("\x4b", 1)); });
}

void TestHidChannel::noDeviceOpenSendsNothing()
{
    QFETCH(Operation, operation);

    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    // The reply carries status 3, so a command that did reach the device could succeed instead of
    // merely timing out.
    auto device = std::make_shared<ScriptedFirmware>(QByteArray::fromHex("4b00000000000003000000"), 0);
    QVERIFY(usb.bus().plug(device));
    QVERIFY(hid.open(kVendor, kProduct));
    // The device stays plugged in after the close, so a report that still got out would be
    // recorded.
    hid.close();

    quint32 value = kUntouched;
    QVERIFY(!operation(hid, &value));
    QCOMPARE(value, kUntouched);
    QCOMPARE(device->reports(), QList<QByteArray>());
    // A closed channel gives this fixed text in place of a serial number.
    QCOMPARE(hid.serialNumber(), QStringLiteral("HID NOT OPEN"));
}

void TestHidChannel::openLetsGoOfThePreviousDevice()
{
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto device = usb.plug(familyDevice(QStringLiteral("SN-17")));
    QVERIFY(device);

    QVERIFY(hid.open(kVendor, kProduct));
    QVERIFY(hid.isOpen());
    QCOMPARE(hid.serialNumber(), QStringLiteral("SN-17"));
    // Taken with one device held. If the next open() kept the old device as well, the count would
    // be higher.
    const int filesWithDevice = openFileCount();
    QVERIFY(hid.open(kVendor, kProduct)); // the same IDs again: closed and opened anew
    QCOMPARE(openFileCount(), filesWithDevice);

    // the device held is closed even though nothing opens in its place
    QVERIFY(!hid.open(kVendor, 0x0999));
    QVERIFY(!hid.isOpen());
    // Only a drop is asked for, so the test does not depend on how many descriptors an open device
    // takes.
    QVERIFY(openFileCount() < filesWithDevice);
    QVERIFY(!hid.switchToBootLoader());
    // Covers the whole test up to here: opening, reading the serial number and the refused switch
    // have sent no output report.
    QVERIFY(device->hidReports().isEmpty());
    // what a row without item data asks for
    QVERIFY(!hid.open(0, 0));
}

// each channel holds its own device: switching one leaves the other open and untouched
void TestHidChannel::twoChannelsTwoDevices()
{
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto first = usb.plug(familyDevice(QStringLiteral("SN-1")));
    const auto second = usb.plug(familyDevice(QStringLiteral("SN-2")));
    QVERIFY(first && second);
    const HidDeviceList listed = hidEnumerateDevices(kVendor, kProduct);
    QCOMPARE(int(listed.count), 2);

    HidChannel one;
    HidChannel two;
    for (int i = 0; i < 2; ++i) {
        // The order of the list is not relied on; the serial number decides which channel gets
        // which device.
        HidChannel &channel = listed.entries[i].serialNumber == QLatin1String("SN-1") ? one : two;
        // Both devices answer to the same vendor and product IDs, so only the path can tell them
        // apart.
        QVERIFY(channel.openPath(listed.entries[i].path));
    }
    QCOMPARE(one.serialNumber(), QStringLiteral("SN-1"));
    QCOMPARE(two.serialNumber(), QStringLiteral("SN-2"));

    QVERIFY(two.switchToBootLoader());
    QCOMPARE(second->hidReports().size(), 1);
    QVERIFY(first->hidReports().isEmpty());
    QVERIFY(one.isOpen());
    QCOMPARE(one.serialNumber(), QStringLiteral("SN-1"));
    QVERIFY(one.switchToBootLoader());
    QCOMPARE(first->hidReports().size(), 1);
    // The mode is polled for up to 5 seconds, since the change need not be complete when
    // switchToBootLoader() returns.
    QTRY_COMPARE_WITH_TIMEOUT(usb.pluggedMode(*first), emu::Mode::BootLoader, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(usb.pluggedMode(*second), emu::Mode::BootLoader, 5000);
}

void TestHidChannel::readTextWordByWord_data()
{
    QTest::addColumn<quint32>("address");
    QTest::addColumn<quint32>("words");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<quint32>>("readAddresses");

    // the firmware's memory holds "LD firmware 3.1" and its zero byte from address 0, and
    // the test stores "ABCDEFGHIJKLMNOPQRSTUVWX" (no zero byte) from 0x40
    const QString untouched = QStringLiteral("untouched");
    // The text becomes empty instead of staying "untouched": a request for no words is a success
    // that still writes its result.
    QTest::newRow("no words: nothing sent") << 0u << 0u << true << QString() << QList<quint32>{};
    QTest::newRow("two words") << 0u << 2u << true << "LD firmw" << QList<quint32>{0, 4};
    QTest::newRow("two words from address 4") << 4u << 2u << true << "irmware " << QList<quint32>{4, 8};
    // The text has 15 characters, so its zero byte is at 15, in the word read from 12. The word at
    // 16 is read all the same: the zero cuts the text, not the reading.
    QTest::newRow("five words end at the zero byte") << 0u << 5u << true << "LD firmware 3.1"
                                                    << QList<quint32>{0, 4, 8, 12, 16};
    // Five words are 20 of the 24 stored characters, so the text ends at T without a zero byte to
    // stop it.
    QTest::newRow("five words without a zero byte: 20 characters")
        << 0x40u << 5u << true << "ABCDEFGHIJKLMNOPQRST" << QList<quint32>{0x40, 0x44, 0x48, 0x4c, 0x50};
    // Five words are the most that is accepted. The refusal comes before any report is sent and
    // leaves the caller's text alone.
    QTest::newRow("six words are refused") << 0x40u << 6u << false << untouched << QList<quint32>{};
}

void TestHidChannel::readTextWordByWord()
{
    QFETCH(quint32, address);
    QFETCH(quint32, words);
    QFETCH(bool, result);
    QFETCH(QString, text);
    QFETCH(QList<quint32>, readAddresses);

    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto device = usb.plug(familyDevice(QStringLiteral("SN-1")));
    QVERIFY(device);
    QVERIFY(hid.open(kVendor, kProduct));
    const QByteArray stored("ABCDEFGHIJKLMNOPQRSTUVWX");
    // Each group of four characters becomes a little-endian word, so that the bytes land in
    // reading order: "ABCD" is 0x44434241 and goes out as 41424344. The six words fill 0x40 to
    // 0x57.
    for (int i = 0; i < stored.size(); i += 4)
        QVERIFY(hid.writeWord(0x40 + i, qFromLittleEndian<quint32>(stored.constData() + i)));
    // The stores above sent reports of their own; this count lets mid() skip them below.
    const int storeReports = device->hidReports().size();

    QString got = QStringLiteral("untouched");
    QCOMPARE(hid.readText(address, words, &got), result);
    QCOMPARE(got, text);

    QList<QByteArray> sent;
    for (const QByteArray &report : device->hidReports().mid(storeReports))
        sent << report.toHex();
    QList<QByteArray> expected;
    for (quint32 at : readAddresses)
        expected << readWordReport(at);
    // Fixes the order as well as the addresses: one report per word, rising by 4.
    QCOMPARE(sent, expected);
}

// Runs under a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestHidChannel)
#include "test_hid_channel.moc"
