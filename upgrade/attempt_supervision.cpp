#include "upgrade_attempt.h"

#include "hid/boot_port.h"
#include "hid/usb_position.h"
#include "protocol.h"

#include <QCoreApplication>
#include <QSerialPortInfo>
#include <QTimer>

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("Boot", source);
}

} // namespace

void UpgradeAttempt::TimeUp()
{
    // a tick that comes after the verdict finds no attempt to supervise
    if (!running) {
        timer->stop();
        return;
    }

    switch (currentStep) {
    case StepFindPort: {
        ++portSearchTries;
        const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
        for (const QSerialPortInfo &info : ports) {
            if (acceptsPort ? !acceptsPort(info) : !isBootPort(info))
                continue;
            if (port->isOpen())
                port->close();
            port->setPort(info);
            if (!port->open(QIODevice::ReadWrite))
                continue;
            // bytes the port held before this attempt opened it are no reply to it
            port->clear(QSerialPort::Input);
            record.portName = info.portName();
            portSerial = info.serialNumber();
            portPosition = serialPortUsbPosition(info.portName()).position;
            if (record.deviceSerial.isEmpty())
                record.deviceSerial = info.serialNumber();
            // the boot port sits on the device's own position: a front-end that did not
            // know it learns it here
            if (record.position.isEmpty())
                record.position = portPosition;
            emit statusChanged(text("find serial"));
            currentStep = StepHandshake;
            handshakeTries = 0;
            timer->start(kHandshakePeriod);
            return;
        }
        if (portSearchTries > lineTiming.portSearchLimit)
            giveVerdict(AttemptVerdict::Failure, text("serial not found "));
        return;
    }
    case StepHandshake:
        sendSerial(CmdHandshake);
        sinceHandshake.start();
        ++handshakeTries;
        if (handshakeTries > kHandshakeLimit)
            giveVerdict(AttemptVerdict::Failure, text(" ShakeHand out tSTEP_Idelime"));
        return;
    case StepDone:
        giveVerdict(AttemptVerdict::Success);
        return;
    default:
        // a waiting step whose period ran out before its reply came
        giveVerdict(AttemptVerdict::Failure, text("upgrade fail ") + QString::number(currentStep));
        return;
    }
}
