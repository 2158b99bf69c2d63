#include "app/boot.h"
#include "ui_boot.h"

#include "hid/boot_port.h"
#include "upgrade/protocol.h"
#include "upgrade/timing.h"

#include <QLabel>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTimer>

void Boot::TimeUp()
{
    // failure verdict, after its message has been shown: the log file ends with that message
    const auto fail = [this](const QString &message) {
        ui->statusBar->showMessage(message);
        ui->spinBox_fail->setValue(ui->spinBox_fail->value() + 1);
        timer->stop();
        writeLogFile();
        setBackgroundColor(Qt::red);
    };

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
            if (!serial->open(QIODevice::ReadWrite))
                continue;
            ui->statusBar->showMessage(tr("find serial"));
            step = StepHandshake;
            handshakeTries = 0;
            timer->start(kHandshakePeriod);
            return;
        }
        if (portSearchTries > kPortSearchLimit)
            fail(tr("serial not found "));
        return;
    }
    case StepHandshake:
        sendSerial(CmdHandshake);
        ++handshakeTries;
        if (handshakeTries > kHandshakeLimit)
            fail(tr(" ShakeHand out tSTEP_Idelime"));
        return;
    case StepDone:
        timer->stop();
        ui->progressBar->setValue(step + blockTotal);
        setBackgroundColor(Qt::green);
        ui->statusBar->showMessage(tr("UPGRADE FIRMWARE SUCESS "));
        stepLabel->setText(tr("UPGRADE FIRMWARE SUCESS"));
        ui->spinBox_sucess->setValue(ui->spinBox_sucess->value() + 1);
        // the scan refreshes the list and, in repeat mode, starts the next attempt
        QTimer::singleShot(kRescanDelay, this, SLOT(on_pushButton_scan_clicked()));
        return;
    default:
        // a waiting step whose period ran out before its reply came
        fail(tr("upgrade fail ") + QString::number(step));
        return;
    }
}
