/*
 * Checks how a byte string is written as one log line, and that sendSerial puts the same bytes on
 * the serial port and in the attempt's log. The test holds the master end of a pseudo-terminal,
 * while the attempt's own QSerialPort opens the other end by name. The attempt is never started
 * here: the tests find its port with findChild and open it, or leave it closed, themselves.
 */
#include "upgrade/attempt_log.h"
#include "upgrade/protocol.h"
#include "upgrade/upgrade_attempt.h"

#include <QSerialPort>
#include <QtTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

// a pseudo-terminal standing in for the device's serial port: the window opens its
// /dev/pts node, the test reads what arrives at the other end
class Pty
{
public:
    Pty()
    {
        // O_NONBLOCK lets readAvailable() return when nothing has come instead of hanging, and
        // O_NOCTTY keeps the terminal from becoming the test's controlling one.
        master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
        // The other end can be opened only after grantpt and unlockpt. If one of the three calls
        // fails, portName stays empty, and sendSerial() checks for that.
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
            portName = QString::fromLocal8Bit(ptsname(master));
    }
    ~Pty()
    {
        if (master >= 0)
            ::close(master);
    }
    // A copy would hold the same descriptor, and it would be closed twice.
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;

    QString portName;

    QByteArray readAvailable()
    {
        QByteArray bytes;
        char chunk[4096];
        ssize_t got;
        // Once the terminal is drained, the non-blocking read gives -1 and the loop ends. A real
        // read error ends it the same way, so an empty result only means that nothing was read.
        while ((got = ::read(master, chunk, sizeof chunk)) > 0)
            bytes.append(chunk, int(got));
        return bytes;
    }

private:
    int master = -1;
};

class TestSendSerial : public QObject
{
    Q_OBJECT

private slots:
    void hexLine_data()
    {
        QTest::addColumn<QByteArray>("prefix");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("line");

        QTest::newRow("a command") << QByteArray(kOutPrefix) << QByteArray::fromHex("f0564552")
                                   << "OUT:  f0 56 45 52\n";
        QTest::newRow("received bytes, high and zero ones in lower case")
            << QByteArray(kInPrefix) << QByteArray::fromHex("00a578ff03ab") << "IN:  00 a5 78 ff 03 ab\n";
        QTest::newRow("a single byte has no separator") << QByteArray(kInPrefix) << QByteArray::fromHex("78")
                                                        << "IN:  78\n";
        QTest::newRow("line ends among the bytes stay hex") << QByteArray(kOutPrefix)
                                                            << QByteArray::fromHex("0a0d") << "OUT:  0a 0d\n";
    }

    void hexLine()
    {
        QFETCH(QByteArray, prefix);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, line);
        // The leading :: picks the function under test; without it the name would find this slot,
        // which takes no arguments.
        QCOMPARE(::hexLine(prefix.constData(), bytes), line);
    }

    // every byte string goes out unchanged in one piece and leaves its line in the log
    void sendSerial_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("line");

        QTest::newRow("handshake") << CmdHandshake << "OUT:  1e 4e 51 4d\n";
        QTest::newRow("boot version") << CmdBootVersion << "OUT:  f0 56 45 52\n";
        QTest::newRow("key state") << CmdKeyState << "OUT:  f0 4b 45 59\n";
        QTest::newRow("chip model") << CmdChipModel << "OUT:  d2 43 48 50\n";
        QTest::newRow("set parameters, ten bytes") << CmdSetParams << "OUT:  2d 29 00 10 0e 15 00 60 00 bc\n";
        QTest::newRow("switch clock") << CmdSwitchClock << "OUT:  3c 50 57 4f\n";
        QTest::newRow("start boot") << CmdStartBoot << "OUT:  4b 53 54 41\n";
        QTest::newRow("stop boot") << CmdStopBoot << "OUT:  96 53 54 50\n";
        QTest::newRow("image info") << CmdImageInfo << "OUT:  f0 49 4e 46\n";
        QTest::newRow("reset") << CmdReset << "OUT:  5a 52 53 54\n";
        // 0a and 0d would change in a terminal that translates line ends, and 00 would cut short a
        // string handled without its length.
        QTest::newRow("frame bytes with line ends, zero and 0xff")
            << QByteArray::fromHex("690a0d00ff11") << "OUT:  69 0a 0d 00 ff 11\n";
    }

    void sendSerial()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, line);

        // The braces matter: with round brackets this line would declare a function.
        UpgradeAttempt attempt{AttemptSetup()};
        Pty pty;
        QVERIFY2(!pty.portName.isEmpty(), "no pseudo-terminal");
        auto *port = attempt.findChild<QSerialPort *>();
        QVERIFY(port);
        port->setPortName(pty.portName);
        QVERIFY2(port->open(QIODevice::ReadWrite), qPrintable(port->errorString()));

        attempt.sendSerial(bytes);

        QByteArray received;
        // The condition is evaluated again and again while events run, so += gathers a string that
        // arrives in pieces. With >= rather than ==, surplus bytes end the wait too and then fail
        // the comparison below.
        QTRY_VERIFY((received += pty.readAvailable()).size() >= bytes.size());
        QCOMPARE(received.toHex(' '), bytes.toHex(' '));
        QCOMPARE(attempt.log(), line);
    }

    // a write that fails is not noticed, but its line is logged all the same
    void closedPortStillLogsEveryLine()
    {
        UpgradeAttempt attempt{AttemptSetup()};
        QVERIFY(!attempt.findChild<QSerialPort *>()->isOpen());

        // The same bytes twice must give two lines: the log doesn't merge repeats.
        attempt.sendSerial(CmdHandshake);
        attempt.sendSerial(CmdHandshake);
        attempt.sendSerial(QByteArray::fromHex("6910e0008000"));

        QCOMPARE(attempt.log(), QString("OUT:  1e 4e 51 4d\n"
                                            "OUT:  1e 4e 51 4d\n"
                                            "OUT:  69 10 e0 00 80 00\n"));
    }
};

QTEST_MAIN(TestSendSerial)
#include "test_send_serial.moc"
