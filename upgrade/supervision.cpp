/*
 * Gives each tick of the supervision timer its meaning from the current step: look for the boot
 * port, repeat the handshake, or take the elapsed period as the end of the step. A port that opens
 * moves the step on and sets the handshake period. Exceeded tries and time-outs end in
 * giveVerdict, which stops the timer.
 */
#include "app/boot.h"
#include "ui_boot.h"

#include "hid/boot_port.h"
#include "upgrade/progress_pacer.h"
#include "upgrade/protocol.h"
#include "upgrade/timing.h"

#include <QLabel>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTimer>

void Boot::TimeUp()
{
    // a tick that comes after the verdict finds no attempt to supervise
    if (!attemptRunning) {
        timer->stop();
        return;
    }

    switch (step) {
    case StepFindPort: {
        ++portSearchTries;
        const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
        for (const QSerialPortInfo &port : ports) {
            if (!isBootPort(port))
                continue;
            if (serial->isOpen())
                serial->close();
            serial->setPort(port);
            // A port that will not open leaves the step unchanged, so the next candidate or a
            // later tick tries again.
            if (!serial->open(QIODevice::ReadWrite))
                continue;
            noteBootPort(port);
            ui->statusBar->showMessage(tr("find serial"));
            step = StepHandshake;
            handshakeTries = 0;
            timer->start(kHandshakePeriod);
            return;
        }
        // Counted before the look: with a limit of 500, the 501st fruitless look fails the
        // attempt.
        if (portSearchTries > timing->portSearchLimit)
            giveVerdict(AttemptVerdict::Failure, tr("serial not found "));
        return;
    }
    case StepHandshake:
        sendSerial(CmdHandshake);
        ++handshakeTries;
        // The 1001st handshake still goes out before the same tick gives the failure.
        if (handshakeTries > kHandshakeLimit)
            giveVerdict(AttemptVerdict::Failure, tr(" ShakeHand out tSTEP_Idelime"));
        return;
    case StepDone:
        giveVerdict(AttemptVerdict::Success);
        return;
    default:
        // a waiting step whose period ran out before its reply came
        giveVerdict(AttemptVerdict::Failure, tr("upgrade fail ") + QString::number(step));
        return;
    }
}
