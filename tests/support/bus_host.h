#pragma once

#include <switch_code.h>

#include <QByteArray>
#include <QList>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QString>

// The host's side of emulated devices below the tool: what the tests of the bus and of the
// lookups around it send and see.

// the switch report with `code`: 0x54, the eight characters, 0x00
QByteArray switchReport(const char *code = kSwitchCode);

// the boot-mode CDC ports Qt lists
QList<QSerialPortInfo> bootPorts();

// the host's end of a CDC port
class SerialHost
{
public:
    SerialHost();

    bool open(const QString &name);
    // sends `command` and returns the first `count` bytes that come back (fewer after 5 s)
    QByteArray ask(const QByteArray &command, int count);

    QSerialPort port;
    QByteArray received;
};
