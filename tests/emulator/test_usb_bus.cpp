// The emulated USB bus seen through the calls the tool itself makes: hidapi for the firmware
// mode (below the tool's channel, raw), Qt Serial Port for the boot loader's CDC port.

#include "files/image_layout.h"
#include "hid/hid_channel.h"
#include "hid/raw_hid_device.h"
#include "support/bus_host.h"
#include "support/emulated_line.h"
#include "support/working_dir.h"
#include "upgrade/frames.h"
#include "upgrade/protocol.h"

#include <switch_code.h>

#include <QDir>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

#include <cstring>

namespace {

// Plugs emulated devices into a USB bus and checks that the host side sees what a real device
// would show: a HID device that, after a switch report, leaves and returns as a serial port. The
// helpers below carry the two halves of that path. switchToBootLoader() sends the report, and
// flashImage() then talks to the port until the reset that brings the firmware back. The tests
// compare both ends, what the host reads and what the emulated device recorded. Restarts take
// time, so the tests poll with the event loop running before they look at the new mode.
constexpr quint16 kFamilyVendor = 0x7a3c;
// Upper bound for the polling checks. They return as soon as the condition holds, so a long limit
// costs time only when a test fails.
constexpr int kWaitMs = 5000;

// sends the switch report through hidapi, as the tool does
bool switchToBootLoader(quint16 productId = 0x0001)
{
    // Opened by vendor and product, not by path or serial, so callers keep a single matching
    // device on the bus when they use this.
    RawHidDevice device(kFamilyVendor, productId);
    const QByteArray report = switchReport();
    // The write is tried only on an open device, and a short write counts as a failure just like
    // an error return.
    return device.isOpen() && device.write(report) == report.size();
}

// What the boot loader says it has stored. Both fields stay 0 when flashImage() gives up before it
// has read the image info.
struct ImageInfo {
    quint32 length = 0;
    quint32 crc = 0;
};

// the tool's conversation with the boot loader, from the handshake to the reset; fails the
// test at the first wrong reply
bool flashImage(SerialHost &host, const QByteArray &image, quint32 base, ImageInfo *info)
{
    // The second argument of ask() is the number of reply bytes expected. The whole array is
    // compared, so a missing reply fails in the same way as a wrong byte.
    const QList<QByteArray> preamble{CmdHandshake, CmdBootVersion, CmdKeyState};
    for (const QByteArray &command : preamble) {
        if (host.ask(command, 1) != QByteArray(1, ReplyAck))
            return false;
    }
    // This reply is longer than one byte and is checked by its size alone; its content plays no
    // part in the conversation.
    if (host.ask(CmdChipModel, kChipModelReplySize).size() != kChipModelReplySize)
        return false;
    for (const QByteArray &command : {CmdSetParams, CmdSwitchClock, CmdStartBoot}) {
        if (host.ask(command, 1) != QByteArray(1, ReplyAck))
            return false;
    }
    // Rounds up, so that a partial last block is sent too. An image of exactly 4 blocks gives (5 *
    // kBlockSize - 1) / kBlockSize = 4, one byte more gives 5, and an empty image gives 0 and
    // skips the loop.
    const int blocks = (image.size() + kBlockSize - 1) / kBlockSize;
    for (int block = 0; block < blocks; ++block) {
        // Each call passes the whole image and the block's index, starting at 0. Data frames and
        // the end frame are acknowledged with ReplyBlockAck, while the plain commands get
        // ReplyAck, so the two must not be swapped here.
        if (host.ask(buildDataFrame(kFrameRegionCode, quint32(block), base, image), 1)
            != QByteArray(1, ReplyBlockAck))
            return false;
    }
    if (host.ask(buildEndFrame(base, image), 1) != QByteArray(1, ReplyBlockAck))
        return false;
    if (host.ask(CmdStopBoot, 1) != QByteArray(1, ReplyAck))
        return false;
    // Must come before CmdReset, after which the boot loader leaves the bus. The 9 bytes are the
    // acknowledgement at 0, the length at 1 to 4 and the checksum at 5 to 8.
    const QByteArray reply = host.ask(CmdImageInfo, 9);
    if (reply.size() != 9 || reply.at(0) != ReplyAck)
        return false;
    // Both numbers are little-endian whatever the host's byte order: the bytes 2c 01 00 00 read as
    // 300. The helper reads from any address, so the odd offset does no harm.
    info->length = qFromLittleEndian<quint32>(reply.constData() + 1);
    info->crc = qFromLittleEndian<quint32>(reply.constData() + 5);
    // The info is already filled in at this point, so a caller must look at the return value and
    // not at the fields to know that the reset was accepted.
    return host.ask(CmdReset, 1) == QByteArray(1, ReplyAck);
}

// Makes a repeatable pattern in which a misplaced block shows. The product alone would repeat
// every 256 bytes; the i / 251 term shifts it, so byte 0 is 0 but byte 256 is (33536 + 1) & 0xff =
// 1. The product fits an int for sizes up to about 16 million bytes.
QByteArray testImage(int size)
{
    QByteArray image(size, '\0');
    for (int i = 0; i < size; ++i)
        image[i] = char((i * 131 + i / 251) & 0xff);
    return image;
}

} // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data supplies the
// rows for the one it is named after. Each test makes its own EmulatedLine as a local, so one bus
// is gone before the next test starts another.
class TestUsbBus : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void hidEnumerationListsTheDevice_data();
    void hidEnumerationListsTheDevice();
    void switchReportTurnsTheDeviceIntoItsPort_data();
    void switchReportTurnsTheDeviceIntoItsPort();
    void commandReportIsAnsweredWithinTheReadTimeout_data();
    void commandReportIsAnsweredWithinTheReadTimeout();
    void serialConversationFlashesTheImage_data();
    void serialConversationFlashesTheImage();
    void unplugIsAnErrorOnTheOpenPort_data();
    void unplugIsAnErrorOnTheOpenPort();
    void devicesOnTheBusAtOnceKeepApart();
    void floodNeitherBlocksNorBalloons();
    void lineBringsDevicesOneAfterAnother();
    void busLeavesNoTestbedBehind();

private:
    // A member and not a local, so it lasts across all the tests of the run.
    ScopedWorkingDir workingDir;
};

void TestUsbBus::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, which could not enumerate HID devices
    // anyway.
    QVERIFY(hidInitialise());
}

void TestUsbBus::hidEnumerationListsTheDevice_data()
{
    QTest::addColumn<int>("interfaces");
    QTest::addColumn<QString>("pathHint");

    QTest::newRow("one interface") << 1 << QString();
    QTest::newRow("three interfaces of one device") << 3 << QString();
    QTest::newRow("an interface with kbd in its path") << 1 << QStringLiteral("kbd");
}

void TestUsbBus::hidEnumerationListsTheDevice()
{
    QFETCH(int, interfaces);
    QFETCH(QString, pathHint);

    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    emu::FamilyDeviceOptions options = familyDevice(QStringLiteral("SN-0042"));
    options.hid.productId = 0x0123;
    options.hid.product = QStringLiteral("Line Gauge");
    options.hid.manufacturer = QStringLiteral("Line Devices Ltd");
    options.hid.interfaces = interfaces;
    options.hid.pathHint = pathHint;
    QVERIFY(usb.plug(options));

    const QList<HidInterface> found = hidInterfaces(kFamilyVendor);
    QCOMPARE(found.size(), interfaces);
    // A set drops duplicates, so its size shows that no two entries share an interface number.
    // With three interfaces there must be 3 different numbers, 0 and 2 among them.
    QSet<int> numbers;
    for (const HidInterface &entry : found)
        numbers.insert(entry.interfaceNumber);
    QCOMPARE(numbers.size(), interfaces);
    QVERIFY(numbers.contains(0) && numbers.contains(interfaces - 1));
    for (int i = 0; i < found.size(); ++i) {
        const HidInterface &entry = found.at(i);
        QCOMPARE(entry.vendorId, quint16(kFamilyVendor));
        QCOMPARE(entry.productId, quint16(0x0123));
        QCOMPARE(entry.product, QStringLiteral("Line Gauge"));
        QCOMPARE(entry.manufacturer, QStringLiteral("Line Devices Ltd"));
        QCOMPARE(entry.serial, QStringLiteral("SN-0042"));
        // Compares two booleans, so it also checks that the paths in the rows without a hint do
        // not contain the text.
        QCOMPARE(entry.path.contains(QLatin1String("kbd")), pathHint == QLatin1String("kbd"));

        // an opened handle finds its strings through the node it holds
        RawHidDevice device(entry.path);
        QVERIFY2(device.isOpen(), qPrintable(entry.path));
        QString text;
        QVERIFY(device.serialNumber(&text));
        QCOMPARE(text, QStringLiteral("SN-0042"));
        QVERIFY(device.product(&text));
        QCOMPARE(text, QStringLiteral("Line Gauge"));
    }
    // Asking for another vendor while the device is still plugged shows that the enumeration
    // filters by vendor.
    QVERIFY(hidInterfaces(0x1234).isEmpty());
}

void TestUsbBus::switchReportTurnsTheDeviceIntoItsPort_data()
{
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<bool>("switches");

    QTest::newRow("the build's switch code") << switchReport() << true;
    // The write itself succeeds with this code too; only the device's reaction differs.
    QTest::newRow("another code") << switchReport("XXXXXXXX") << false;
}

void TestUsbBus::switchReportTurnsTheDeviceIntoItsPort()
{
    QFETCH(QByteArray, report);
    QFETCH(bool, switches);

    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto device = usb.plug(familyDevice(QStringLiteral("SN-7")));
    // Taken before the switch, so that the port found later can only come from it.
    QVERIFY(bootPorts().isEmpty());

    RawHidDevice handle(kFamilyVendor, 0x0001);
    QVERIFY(handle.isOpen());
    QCOMPARE(handle.write(report), report.size());
    // The device records the report in both rows, which shows that the refused code did arrive and
    // was not lost on the way.
    QCOMPARE(device->hidReports(), QList<QByteArray>{report});

    if (!switches) {
        QTest::qWait(600); // longer than the device takes to restart
        QCOMPARE(hidInterfaces(kFamilyVendor).size(), 1);
        QVERIFY(bootPorts().isEmpty());
        return;
    }

    // Polls with the event loop running, so the emulated device can go through its restart while
    // the test waits.
    QTRY_COMPARE_WITH_TIMEOUT(bootPorts().size(), 1, kWaitMs);
    QVERIFY(hidInterfaces(kFamilyVendor).isEmpty());
    const QSerialPortInfo port = bootPorts().constFirst();
    QCOMPARE(port.portName(), usb.portName(*device));
    QCOMPARE(port.serialNumber(), QStringLiteral("SN-7"));
    QCOMPARE(usb.pluggedMode(*device), emu::Mode::BootLoader);

    // the handle the tool keeps is stale now: its calls fail, none of them hangs or crashes
    unsigned char buffer[11] = {};
    QCOMPARE(handle.write(report), -1);
    // A read that merely runs out of time returns 0, as the command test below shows, so -1 tells
    // a lost device from a silent one.
    QCOMPARE(handle.read(buffer, sizeof buffer, 100), -1);
    handle.close();

    SerialHost host;
    QVERIFY2(host.open(port.portName()), qPrintable(host.port.errorString()));
    QCOMPARE(host.ask(CmdHandshake, 1), QByteArray(1, ReplyAck));
}

void TestUsbBus::commandReportIsAnsweredWithinTheReadTimeout_data()
{
    QTest::addColumn<int>("replyDelayMs");
    QTest::addColumn<bool>("inTime");

    QTest::newRow("at once") << 0 << true;
    QTest::newRow("after 150 ms") << 150 << true;
    // 900 ms is past the first read's 500 ms but well inside the second read's further 2000 ms.
    QTest::newRow("after the 500 ms have run out") << 900 << false;
}

void TestUsbBus::commandReportIsAnsweredWithinTheReadTimeout()
{
    QFETCH(int, replyDelayMs);
    QFETCH(bool, inTime);

    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    emu::FamilyDeviceOptions options;
    options.firmware.replyDelayMs = replyDelayMs;
    const auto device = usb.plug(options);

    RawHidDevice handle(kFamilyVendor, 0x0001);
    QVERIFY(handle.isOpen());
    // command 0x31 with first argument 513 and second argument 7; the Qt thread blocks in the
    // read as the tool's does, so the reply must not need the event loop
    const QByteArray command = QByteArray::fromHex("4b0102000031000700000000");
    // The text holds 12 bytes and the report is the first 11. The first argument is at 1 to 4 (01
    // 02 00 00 is 513), the command at 5 and the second argument at 7 to 10 (07 00 00 00 is 7).
    // The reply has its command and value at the same offsets, 5 and 7.
    QCOMPARE(handle.write(command.left(11)), 11);
    unsigned char reply[11] = {};
    const int got = handle.read(reply, sizeof reply, 500);
    if (inTime) {
        QCOMPARE(got, 11);
        QCOMPARE(reply[0], 0x4b);
        QCOMPARE(reply[5], 0x31);
        QCOMPARE(qFromLittleEndian<quint32>(reply + 7), 3u);
    } else {
        // 0 means that the time ran out, which is not an error: the handle stays usable for the
        // next read.
        QCOMPARE(got, 0);
        // the late reply is still delivered, as a real device's would be
        QCOMPARE(handle.read(reply, sizeof reply, 2000), 11);
    }
    // A single report, so the late reply above answered the first command and nothing was sent
    // twice.
    QCOMPARE(device->hidReports(), QList<QByteArray>{command.left(11)});
}

void TestUsbBus::serialConversationFlashesTheImage_data()
{
    QTest::addColumn<quint32>("base");
    QTest::addColumn<int>("replyPieceSize");
    QTest::addColumn<int>("pieceDelayMs");

    QTest::newRow("ordinary image") << kOrdinaryBaseAddress << 0 << 0;
    QTest::newRow("boot-region image") << kBootBaseAddress << 0 << 0;
    // The one-byte acknowledgements fit in one piece, but the 9-byte image info arrives as 4, 4
    // and 1 bytes, which the host has to put together again.
    QTest::newRow("replies in delayed pieces of 4 bytes") << kOrdinaryBaseAddress << 4 << 3;
}

void TestUsbBus::serialConversationFlashesTheImage()
{
    QFETCH(quint32, base);
    QFETCH(int, replyPieceSize);
    QFETCH(int, pieceDelayMs);

    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    emu::FamilyDeviceOptions options;
    options.bootLoader.faults.replyPieceSize = replyPieceSize;
    options.bootLoader.faults.pieceDelayMs = pieceDelayMs;
    options.bootLoader.resetDelayMs = 50;
    options.firmware.reEnumerationDelayMs = 50;
    const auto device = usb.plug(options);
    // Set up after the plug, so the two arrivals counted below are the return as a boot loader and
    // then the return as firmware.
    QSignalSpy arrived(&usb.bus(), &emu::UsbBus::deviceArrived);

    QVERIFY(switchToBootLoader());
    QTRY_COMPARE_WITH_TIMEOUT(bootPorts().size(), 1, kWaitMs);
    SerialHost host;
    QVERIFY2(host.open(usb.portName(*device)), qPrintable(host.port.errorString()));

    // Not a whole number of blocks, so the round-up in flashImage() and the partial last block are
    // exercised.
    const QByteArray image = testImage(5 * kBlockSize + 300);
    ImageInfo info;
    QVERIFY(flashImage(host, image, base, &info));
    QCOMPARE(info.length, quint32(image.size()));
    // The boot loader's checksum is held against the one the tool's own function computes over the
    // same bytes. The next check reads the flash itself, at the base address the frames were built
    // with.
    QCOMPARE(info.crc, frameCrc32(image.constData(), image.size()));
    QCOMPARE(device->flash().mid(int(base), image.size()), image);

    // after the reset the boot loader restarts the device into its firmware
    QTRY_COMPARE_WITH_TIMEOUT(usb.pluggedMode(*device), emu::Mode::Firmware, kWaitMs);
    // The host learns of the restart from its open port: the device behind it has gone, although
    // nobody closed the port.
    QTRY_COMPARE_WITH_TIMEOUT(host.port.error(), QSerialPort::ResourceError, kWaitMs);
    QVERIFY(bootPorts().isEmpty());
    QCOMPARE(hidInterfaces(kFamilyVendor).size(), 1);
    QCOMPARE(arrived.size(), 2);
    QCOMPARE(arrived.at(1).at(1).value<emu::Mode>(), emu::Mode::Firmware);
    host.port.close();

    // and it comes back as the same port when it is switched again
    QVERIFY(switchToBootLoader());
    QTRY_COMPARE_WITH_TIMEOUT(bootPorts().size(), 1, kWaitMs);
    QCOMPARE(bootPorts().constFirst().portName(), usb.portName(*device));
    SerialHost again;
    QVERIFY2(again.open(usb.portName(*device)), qPrintable(again.port.errorString()));
    QCOMPARE(again.ask(CmdHandshake, 1), QByteArray(1, ReplyAck));
}

void TestUsbBus::unplugIsAnErrorOnTheOpenPort_data()
{
    QTest::addColumn<bool>("byTheDevice");

    QTest::newRow("the device leaves after block 1") << true;
    QTest::newRow("the cable is pulled") << false;
}

void TestUsbBus::unplugIsAnErrorOnTheOpenPort()
{
    QFETCH(bool, byTheDevice);

    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    emu::FamilyDeviceOptions options;
    options.initialMode = emu::Mode::BootLoader;
    if (byTheDevice)
        options.bootLoader.faults.unplugAfterBlock = 1;
    const auto device = usb.plug(options);
    SerialHost host;
    QVERIFY2(host.open(usb.portName(*device)), qPrintable(host.port.errorString()));
    int errors = 0;
    QObject::connect(&host.port, &QSerialPort::errorOccurred, [&](QSerialPort::SerialPortError error) {
        // QSerialPort also emits this signal with NoError when its error state is cleared, and
        // that must not be counted.
        if (error != QSerialPort::NoError)
            ++errors;
    });

    const QByteArray image = testImage(4 * kBlockSize);
    QCOMPARE(host.ask(CmdHandshake, 1), QByteArray(1, ReplyAck));
    // Shorter than flashImage(): the handshake and the start command are enough for the emulated
    // boot loader to take data blocks.
    QCOMPARE(host.ask(CmdStartBoot, 1), QByteArray(1, ReplyAck));
    QCOMPARE(host.ask(buildDataFrame(kFrameRegionCode, 0, 0, image), 1), QByteArray(1, ReplyBlockAck));
    QCOMPARE(host.ask(buildDataFrame(kFrameRegionCode, 1, 0, image), 1), QByteArray(1, ReplyBlockAck));
    if (!byTheDevice)
        usb.bus().unplug(device.get());

    QTRY_COMPARE_WITH_TIMEOUT(host.port.error(), QSerialPort::ResourceError, kWaitMs);
    // one error, not a storm of them: the port stops reading
    QTest::qWait(50);
    QCOMPARE(errors, 1);
    QVERIFY(bootPorts().isEmpty());
    QVERIFY(!usb.bus().isPlugged(device.get()));
    // A device that leaves by itself knows that it is gone. One whose cable is pulled keeps the
    // mode it was in, so the bus has to be asked whether it is plugged.
    QCOMPARE(device->mode(), byTheDevice ? emu::Mode::Gone : emu::Mode::BootLoader);
    // what the host writes now reaches nobody
    const int messages = device->bootMessages().size();
    host.port.write(buildDataFrame(kFrameRegionCode, 2, 0, image));
    QTest::qWait(50);
    QCOMPARE(device->bootMessages().size(), messages);
}

void TestUsbBus::devicesOnTheBusAtOnceKeepApart()
{
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    const auto inFirmware = usb.plug(familyDevice(QStringLiteral("A")));
    QList<std::shared_ptr<emu::FamilyDevice>> inBootMode;
    for (const char *serial : {"B", "C"}) {
        emu::FamilyDeviceOptions options = familyDevice(QString::fromLatin1(serial));
        options.initialMode = emu::Mode::BootLoader;
        inBootMode << usb.plug(options);
    }

    const QList<HidInterface> listed = hidInterfaces(kFamilyVendor);
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.constFirst().serial, QStringLiteral("A"));
    // A QMap hands out its keys sorted, so the comparison does not depend on the order in which
    // the ports are listed.
    QMap<QString, QString> portBySerial;
    for (const QSerialPortInfo &port : bootPorts())
        portBySerial.insert(port.serialNumber(), port.portName());
    QCOMPARE(portBySerial.keys(), (QStringList{QStringLiteral("B"), QStringLiteral("C")}));
    QCOMPARE(portBySerial.value(QStringLiteral("B")), usb.portName(*inBootMode.at(0)));
    QCOMPARE(portBySerial.value(QStringLiteral("C")), usb.portName(*inBootMode.at(1)));
    QVERIFY(usb.portName(*inBootMode.at(0)) != usb.portName(*inBootMode.at(1)));

    // each port talks to its own device, and pulling one leaves the other working
    SerialHost toB;
    SerialHost toC;
    QVERIFY2(toB.open(portBySerial.value(QStringLiteral("B"))), qPrintable(toB.port.errorString()));
    QVERIFY2(toC.open(portBySerial.value(QStringLiteral("C"))), qPrintable(toC.port.errorString()));
    QCOMPARE(toB.ask(CmdHandshake, 1), QByteArray(1, ReplyAck));
    // One message at B and none at C: the handshake went to the port's own device and nowhere
    // else.
    QCOMPARE(inBootMode.at(0)->bootMessages().size(), 1);
    QVERIFY(inBootMode.at(1)->bootMessages().isEmpty());
    usb.bus().unplug(inBootMode.at(0).get());
    QCOMPARE(toC.ask(CmdHandshake, 1), QByteArray(1, ReplyAck));
    QCOMPARE(toC.ask(CmdBootVersion, 1), QByteArray(1, ReplyAck));
    // The handshake and the version request, both answered after B was pulled.
    QCOMPARE(inBootMode.at(1)->bootMessages().size(), 2);
    QCOMPARE(bootPorts().size(), 1);
    QVERIFY(inFirmware->hidReports().isEmpty());
}

void TestUsbBus::floodNeitherBlocksNorBalloons()
{
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    constexpr int kFloodBytes = 8 * 1024 * 1024;
    constexpr qint64 kQueueLimit = 64 * 1024;
    // Far below the 8 MiB flood, which comes to 2048 pieces of 4096 bytes, so the bus has to hold
    // the device back.
    usb.bus().setSerialQueueLimit(kQueueLimit);
    emu::FamilyDeviceOptions options;
    options.initialMode = emu::Mode::BootLoader;
    emu::GarbageFlood flood;
    flood.at.kind = emu::BootMessage::Kind::Handshake;
    flood.bytes = kFloodBytes;
    flood.pieceSize = 4096;
    options.bootLoader.faults.flood = flood;
    const auto device = usb.plug(options);

    SerialHost host;
    // a host that stops reading after a few bytes: the port's buffer fills and stays full
    host.port.setReadBufferSize(1024);
    // With null arguments this removes every receiver of the signal, so nothing drains the port.
    // It has to come before the counting receiver is connected further down, or that one would be
    // removed too.
    QObject::disconnect(&host.port, &QSerialPort::readyRead, nullptr, nullptr);
    QVERIFY2(host.open(usb.portName(*device)), qPrintable(host.port.errorString()));
    host.port.write(CmdHandshake);
    QTest::qWait(300);
    // Without this the upper limit below would also pass on an empty queue, when the flood had not
    // started or had already drained.
    QVERIFY(usb.bus().serialBacklog(device.get()) > 0);
    // The queue may pass its limit by one piece: 65536 + 4096 = 69632 bytes at most.
    QVERIFY2(usb.bus().serialBacklog(device.get()) <= kQueueLimit + flood.pieceSize,
             qPrintable(QString::number(usb.bus().serialBacklog(device.get()))));

    // once the host reads again every byte arrives, in order
    host.port.setReadBufferSize(0);
    // Bytes that are already in the buffer announce themselves no more, so they are counted before
    // the receiver takes over.
    qint64 total = host.port.readAll().size();
    QObject::connect(&host.port, &QSerialPort::readyRead, [&] { total += host.port.readAll().size(); });
    QTRY_COMPARE_WITH_TIMEOUT(total, qint64(kFloodBytes), 30000);
    QCOMPARE(usb.bus().serialBacklog(device.get()), 0);
}

void TestUsbBus::lineBringsDevicesOneAfterAnother()
{
    EmulatedLine usb;
    BOOT_REQUIRE_EMULATED_BUS(usb);
    usb.line().setNextDelayMs(20);
    QList<emu::FamilyDeviceOptions> options;
    for (const char *serial : {"A", "B", "C"}) {
        emu::FamilyDeviceOptions one = familyDevice(QString::fromLatin1(serial));
        one.firmware.reEnumerationDelayMs = 20;
        one.bootLoader.resetDelayMs = 20;
        options << one;
    }
    // Both spies are in place before the line starts, so no early signal is missed.
    QSignalSpy takenOff(&usb.line(), &emu::ProductionLine::deviceTakenOff);
    QSignalSpy finished(&usb.line(), &emu::ProductionLine::finished);
    const auto devices = usb.startLine(options);
    const QByteArray image = testImage(2 * kBlockSize);

    for (int index = 0; index < devices.size(); ++index) {
        const emu::FamilyDevice &device = *devices.at(index);
        // The line moves on by itself some time after a device is taken off, so every round first
        // waits for its index and then for the device to be in firmware mode.
        QTRY_COMPARE_WITH_TIMEOUT(usb.line().currentIndex(), index, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(usb.pluggedMode(device), emu::Mode::Firmware, kWaitMs);
        // one device at a time, and the one on the bus is the current one
        const QList<HidInterface> listed = hidInterfaces(kFamilyVendor);
        QCOMPARE(listed.size(), 1);
        QCOMPARE(listed.constFirst().serial, device.hidIdentity().serial);

        // Finds the right device by vendor and product alone because the line has just one on the
        // bus.
        QVERIFY(switchToBootLoader());
        QTRY_COMPARE_WITH_TIMEOUT(bootPorts().size(), 1, kWaitMs);
        if (index == 1) {
            usb.line().takeOffCurrent(); // an operator takes off a device that failed
            // Skips the flashing and the check at the end of the loop; the next round waits until
            // the line has reached index 2.
            continue;
        }
        SerialHost host;
        QVERIFY2(host.open(usb.portName(device)), qPrintable(host.port.errorString()));
        ImageInfo info;
        QVERIFY(flashImage(host, image, 0, &info));
        // The reset at the end of flashImage() leads the line to take the device off. The count
        // includes the failed device, so it is 1 after index 0 and 3 after index 2.
        QTRY_COMPARE_WITH_TIMEOUT(takenOff.size(), index + 1, kWaitMs);
    }

    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kWaitMs);
    QCOMPARE(takenOff.size(), 3);
    // The signal's second argument tells whether the device was flashed before it was taken off.
    const QList<bool> flashedFlags{takenOff.at(0).at(1).toBool(), takenOff.at(1).at(1).toBool(),
                                   takenOff.at(2).at(1).toBool()};
    QCOMPARE(flashedFlags, (QList<bool>{true, false, true}));
    QCOMPARE(usb.line().flashedCount(), 2);
    QVERIFY(hidInterfaces(kFamilyVendor).isEmpty());
    QVERIFY(bootPorts().isEmpty());
    // The test still holds the devices, so the flash can be read after they have left the bus. The
    // image was flashed at base 0, hence the comparison from the start.
    QCOMPARE(devices.at(2)->flash().left(image.size()), image);
}

void TestUsbBus::busLeavesNoTestbedBehind()
{
    // Declared outside the block because the path is needed after the bus, which ends with the
    // block, has been destroyed.
    QString root;
    {
        EmulatedLine usb;
        BOOT_REQUIRE_EMULATED_BUS(usb);
        usb.plug();
        root = usb.bus().rootDir();
        QVERIFY(QDir(root).exists());
        // one bus per process: a second one refuses to start
        emu::UsbBus second;
        QVERIFY(!second.isActive());
        QVERIFY(!second.errorString().isEmpty());
    }
    QVERIFY(!root.isEmpty());
    QVERIFY(!QDir(root).exists());
}

// Runs the tests with an event loop but without a GUI. The class is declared in a source file, so
// its moc output has to be included below for Q_OBJECT to link.
QTEST_GUILESS_MAIN(TestUsbBus)
#include "test_usb_bus.moc"
