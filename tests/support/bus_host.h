#pragma once

#include <switch_code.h>

#include <QByteArray>
#include <QList>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>
#include <QStringList>

// The host's side of emulated devices below the tool: what the tests of the bus and of the
// lookups around it send and see.

// the switch report with `code`: 0x54, the eight characters, 0x00
QByteArray switchReport(const char *code = kSwitchCode);

// the boot-mode CDC ports Qt lists
QList<QSerialPortInfo> bootPorts();

// the hidraw nodes of the family's devices (vendor 0x7a3c) with this serial number, as
// hid_enumerate lists them
QStringList hidPathsOf(const QString &serial);
// sends the switch report to the first of them through hidapi, as the tool does (named apart
// from the tool's own switchToBootLoader, which a test program may link beside it)
bool sendSwitchReport(const QString &serial);

// the host's end of a CDC port
class SerialHost
{
public:
    SerialHost();

    bool open(const QString &name);
    // sends `command` and returns the first `count` bytes that come back (fewer after 5 s)
    QByteArray ask(const QByteArray &command, int count);
    // the handshake and the reset command, each acknowledged: the boot loader restarts its
    // device after its reset delay
    bool askForRestart();

    QSerialPort port;
    QByteArray received;
};
