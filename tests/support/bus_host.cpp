/*
 * Plays the host towards a device in either mode. One that still shows HID interfaces is found by
 * serial number and sent the switch report; one in boot mode shows up as a serial port, which
 * SerialHost opens and talks to. Incoming bytes reach `received` through readyRead; ask() empties
 * it before each command and then waits for it to fill.
 */
#include "bus_host.h"

#include "hid/boot_port.h"
#include "hid/raw_hid_device.h"
#include "upgrade/protocol.h"

#include <QtTest>

namespace {

constexpr int kReplyWaitMs = 5000;
constexpr quint16 kFamilyVendor = 0x7a3c;

} // namespace

QByteArray switchReport(const char *code)
{
    QByteArray report(1, char(0x54));
    // Eight bytes are read whatever `code` holds, so it needs at least eight characters.
    report.append(code, 8);
    report.append('\0');
    return report;
}

QList<QSerialPortInfo> bootPorts()
{
    QList<QSerialPortInfo> found;
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        if (info.vendorIdentifier() == kCdcVendorId && info.productIdentifier() == kCdcProductId)
            found << info;
    }
    return found;
}

QStringList hidPathsOf(const QString &serial)
{
    QStringList paths;
    for (const HidInterface &entry : hidInterfaces(kFamilyVendor)) {
        if (entry.serial == serial)
            paths << entry.path;
    }
    return paths;
}

bool sendSwitchReport(const QString &serial)
{
    RawHidDevice device(hidPathsOf(serial).value(0));
    const QByteArray report = switchReport();
    return device.isOpen() && device.write(report) == report.size();
}

SerialHost::SerialHost()
{
    QObject::connect(&port, &QSerialPort::readyRead, [this] { received += port.readAll(); });
}

bool SerialHost::open(const QString &name)
{
    port.setPortName(name);
    return port.open(QIODevice::ReadWrite);
}

QByteArray SerialHost::ask(const QByteArray &command, int count)
{
    received.clear();
    port.write(command);
    // qWaitFor() keeps the event loop running, without which readyRead would not fire and
    // `received` would stay empty.
    if (!QTest::qWaitFor([&] { return received.size() >= count; }, kReplyWaitMs))
        qWarning("expected %d bytes in reply to %s, got %s", count, command.left(8).toHex(' ').constData(),
                 received.toHex(' ').constData());
    return received.left(count);
}

bool SerialHost::askForRestart()
{
    // The reset is sent only once the handshake is acknowledged.
    return ask(CmdHandshake, 1) == QByteArray(1, ReplyAck) && ask(CmdReset, 1) == QByteArray(1, ReplyAck);
}
