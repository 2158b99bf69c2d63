/*
 * Drives the upgrade window through complete attempts on an emulated bus and checks both ends,
 * what the window shows and what the device received. One data-driven test varies the image, the
 * erase choice, the image-info setting and the device's starting mode, and expects success. The
 * other has replies delivered in pieces, then silences the device one step later and reads the
 * pieces back from the failure log. Each data row builds its own working directory, bus, device
 * and window, so rows hand nothing on to each other.
 */
#include "attempt_driver.h"
#include "settings/settings.h"
#include "support/emulated_line.h"
#include "support/working_dir.h"

#include <QtTest>

// Whole attempts against emulated devices that do everything right: the image arrives in the
// device's flash, the commands in their order, and the window shows the success.

class TestAttemptSuccess : public QObject
{
    Q_OBJECT

private slots:
    void flashesTheDevice_data();
    void flashesTheDevice();
    void repliesInPieces_data();
    void repliesInPieces();
};

void TestAttemptSuccess::flashesTheDevice_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("bootImage");
    QTest::addColumn<bool>("erase");
    QTest::addColumn<bool>("infAck");
    QTest::addColumn<bool>("inBootMode");

    QTest::newRow("ordinary image") << 5000 << false << false << true << false;
    QTest::newRow("boot-region image with the image-info query") << 5000 << true << false << true << false;
    QTest::newRow("boot-region image without the query") << 5000 << true << false << false << false;
    // The upper edge of one block: (1024 + 1023) / 1024 is still 1.
    QTest::newRow("ordinary image of one block") << 1024 << false << false << false << false;
    QTest::newRow("ordinary image filled to 256 KiB") << 5000 << false << true << true << false;
    QTest::newRow("port row of a device already in boot mode") << 3000 << true << false << true << true;
}

void TestAttemptSuccess::flashesTheDevice()
{
    QFETCH(int, size);
    QFETCH(bool, bootImage);
    QFETCH(bool, erase);
    QFETCH(bool, infAck);
    QFETCH(bool, inBootMode);

    ScopedWorkingDir dir;
    // Written once the scoped directory is in place and before the window exists, so the attempt
    // finds the value whenever it reads it.
    writeConfigBool(kKeyIsInfAck, infAck);
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    emu::FamilyDeviceOptions options = familyDevice(QStringLiteral("1"));
    options.initialMode = inBootMode ? emu::Mode::BootLoader : emu::Mode::Firmware;
    const auto device = usb.plug(options);
    QVERIFY(device);

    // Declared after the bus, so the window is destroyed first and never outlives the line it
    // talks over.
    Boot boot;
    Operator op(boot);
    const QByteArray image = makeImage(size, bootImage, emu::kDefaultChipModel);
    op.chooseImage(writeImage(QStringLiteral("image.bin"), image), erase);
    op.scan();
    const QString row = inBootMode ? usb.portName(*device) : QStringLiteral("Line Device");
    // value(0) gives an empty string for an empty list, so a scan that found nothing fails the
    // comparison instead of indexing out of range.
    QCOMPARE(op.rows().value(0), row);
    op.upgrade();
    QCOMPARE(op.status(), QStringLiteral("start upgrade"));
    QCOMPARE(op.rows(), QStringList());
    QCOMPARE(op.progress(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(op.successes(), 1, 30000);
    const QByteArray loaded = loadedImage(image, erase);
    // Rounds up to whole blocks: 5000 bytes make 5 and 3000 make 3. The count is taken from the
    // loaded image, so the row filled to 256 KiB has 256.
    const int blockTotal = (loaded.size() + 1023) / 1024;
    QCOMPARE(op.background(), QColor(Qt::green));
    QCOMPARE(op.status(), QStringLiteral("UPGRADE FIRMWARE SUCESS "));
    QCOMPARE(op.stepLabel(), QStringLiteral("UPGRADE FIRMWARE SUCESS"));
    // The bar has 13 steps beyond the blocks, so 5 blocks end at 18 and the filled image at 269.
    QCOMPARE(op.progressMaximum(), blockTotal + 13);
    QCOMPARE(op.progress(), blockTotal + 13);
    QCOMPARE(op.failures(), 0);

    QCOMPARE(device->flash().toHex(), flashWith(loaded).toHex());
    QStringList exchange = device->bootMessages();
    // How many handshakes go out depends on timing. At least one must lead the exchange, then the
    // whole leading run is dropped so that the rest can be compared exactly.
    QVERIFY(!exchange.isEmpty() && exchange.first() == QLatin1String("handshake"));
    while (!exchange.isEmpty() && exchange.first() == QLatin1String("handshake"))
        exchange.removeFirst();
    QCOMPARE(exchange, successfulExchange(loaded, infAck));
    // A device in its firmware takes one HID report on the way to boot mode; one already there
    // must get none.
    QCOMPARE(device->hidReports().size(), inBootMode ? 0 : 1);

    // a scan a second later lists the device again, back in its firmware
    QTRY_COMPARE_WITH_TIMEOUT(op.rows().value(0), QStringLiteral("Line Device"), 10000);
    QCOMPARE(op.successes(), 1);
    QCOMPARE(failureLogs(), QStringList());
}

// Lets a QTest column hold the type; it has to stand outside any namespace and ahead of the first
// column that uses it.
Q_DECLARE_METATYPE(emu::BootLoaderFaults)

namespace {

// the "IN:  " lines of a log between the line of command `after` and the next "OUT:  " line
QStringList receivedAfter(const QString &log, const QString &after)
{
    const QStringList lines = log.split(QLatin1Char('\n'));
    const int start = lines.indexOf(QStringLiteral("OUT:  ") + after);
    QStringList received;
    // When the command is not in the log, start is -1 and the check on it yields an empty list
    // instead of reading from the top. mid(5) cuts off the five characters of the prefix.
    for (int i = start + 1; start >= 0 && i < lines.size() && lines.at(i).startsWith(QLatin1String("IN:  ")); ++i)
        received << lines.at(i).mid(5);
    return received;
}

} // namespace

// the reply is examined anew with every piece, from the start of all that came since the
// last accepted reply; a later silence fails the attempt so that its log can be read
void TestAttemptSuccess::repliesInPieces_data()
{
    QTest::addColumn<emu::BootLoaderFaults>("faults");
    QTest::addColumn<QString>("command");   // the command whose reply comes in pieces
    QTest::addColumn<int>("firstLineBytes"); // -1: any
    QTest::addColumn<int>("lineCount");      // -1: two or more
    QTest::addColumn<QString>("lastLine");   // how the line that was accepted ends
    QTest::addColumn<QString>("message");

    const QString chipReply = QStringLiteral("d2 43 48 50 4c 44 2d 41 31 00 00 00 78");
    emu::BootLoaderFaults faults;
    faults.replyPieceSize = 8;
    faults.pieceDelayMs = 200;
    // Silence at the next command makes the message a proof: step 5 fails only if the split
    // chip-model reply was accepted at step 4.
    faults.silentFrom = emu::FaultPoint{emu::BootMessage::Kind::SetParams};
    QTest::newRow("chip-model reply as 8 + 5 bytes")
        << faults << "d2 43 48 50" << 8 << 2 << chipReply << "upgrade fail 5";

    // The row above keeps its own copy, so clearing this one only stops its piece size from
    // carrying over.
    faults = {};
    faults.pieceDelayMs = 200;
    faults.flood = emu::GarbageFlood{{emu::BootMessage::Kind::SetParams}, 3, 3, 0, false, true};
    faults.silentFrom = emu::FaultPoint{emu::BootMessage::Kind::SwitchClock};
    QTest::newRow("0x78 in the second piece")
        << faults << "2d 29 00 10 0e 15 00 60 00 bc" << 3 << 2 << " 78" << "upgrade fail 6";

    faults = {};
    faults.replyPieceSize = 1;
    faults.pieceDelayMs = 2;
    faults.silentFrom = emu::FaultPoint{emu::BootMessage::Kind::SetParams};
    // Thirteen bytes 2 ms apart take about 24 ms, longer than one 10 ms examination delay, but how
    // they group varies, hence two or more lines of any length.
    QTest::newRow("byte by byte, several within 10 ms")
        << faults << "d2 43 48 50" << -1 << -1 << chipReply << "upgrade fail 5";
}

void TestAttemptSuccess::repliesInPieces()
{
    QFETCH(emu::BootLoaderFaults, faults);
    QFETCH(QString, command);
    QFETCH(int, firstLineBytes);
    QFETCH(int, lineCount);
    QFETCH(QString, lastLine);
    QFETCH(QString, message);

    ScopedWorkingDir dir;
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    emu::FamilyDeviceOptions options = familyDevice(QStringLiteral("1"));
    options.bootLoader.faults = faults;
    QVERIFY(usb.plug(options));

    Boot boot;
    Operator op(boot);
    op.startAttempt(writeSmallImage());
    QTRY_COMPARE_WITH_TIMEOUT(op.failures(), 1, 30000);
    QCOMPARE(op.status(), message);

    const QStringList logs = failureLogs();
    QCOMPARE(logs.size(), 1);
    const QStringList lines = receivedAfter(logs.first(), command);
    // Also guarantees that first() and last() below have a line to return.
    QVERIFY2(lineCount < 0 ? lines.size() >= 2 : lines.size() == lineCount, qPrintable(lines.join('|')));
    // A line of n bytes in spaced hex has 3n - 1 characters: 8 bytes give 23, and (23 + 1) / 3 is
    // 8 again.
    if (firstLineBytes >= 0)
        QCOMPARE((lines.first().size() + 1) / 3, firstLineBytes);
    // Each examination logs all bytes gathered so far, so a line must begin with the whole line
    // before it; a piece logged alone would fail here.
    for (int i = 1; i < lines.size(); ++i)
        QVERIFY2(lines.at(i).startsWith(lines.at(i - 1)), qPrintable(lines.join('|')));
    QVERIFY2(lines.last().endsWith(lastLine), qPrintable(lines.last()));
}

QTEST_MAIN(TestAttemptSuccess)
#include "test_attempt_success.moc"
