/*
 * Checks how the command line is read, first in the parser and then in the command as a whole,
 * without a device or an emulated bus. Lines that are accepted go to parseFlashOptions, and the
 * FlashOptions it fills is compared field by field. Lines that are refused go to the parser for
 * the message and then to runFlashCommand for the exit code and the split between the two output
 * buffers. QtTest calls a slot whose name has a _data twin once for each row that the twin adds.
 */
#include "flash_command.h"
#include "flash_options.h"

#include "settings/settings.h"
#include "support/working_dir.h"

#include <QBuffer>
#include <QtTest>

// The command line: what it takes, and a wrong one refused with exit code 2 before anything
// is read or touched.

class TestFlashOptions : public QObject
{
    Q_OBJECT

private slots:
    void parsesAGoodLine();
    void timeOutByDefault_data();
    void timeOutByDefault();
    void refusesAWrongLine_data();
    void refusesAWrongLine();
    void helpNamesEveryExitCode();
    void refusesAVendorIdOutOfRange();
};

void TestFlashOptions::parsesAGoodLine()
{
    FlashOptions options;
    QString message;
    // The line mixes both spellings of a value, "--port 1-1.3" and "--port=1-2.*". A second --port
    // adds to the list in the order given, whereas a second --image or --history is refused in the
    // table of wrong lines.
    const QStringList arguments = {"--image", "a.bin", "--port", "1-1.3", "--port=1-2.*", "--wait", "--count", "5",
                                   "--timeout", "30", "--fast", "--history", "h.sqlite", "--log-dir", "logs", "--json",
                                   "--again"};
    QCOMPARE(parseFlashOptions(arguments, options, message), FlashCommand::Run);
    QCOMPARE(options.image, QStringLiteral("a.bin"));
    QCOMPARE(options.ports, (QStringList{"1-1.3", "1-2.*"}));
    QVERIFY(options.wait && options.fast && options.json && options.again);
    // A fresh object for the upper end of the range: 86400 is taken here and 86401 is refused in
    // the table of wrong lines.
    FlashOptions longest;
    QCOMPARE(parseFlashOptions({"--image", "a.bin", "--timeout", "86400"}, longest, message), FlashCommand::Run);
    QCOMPARE(longest.timeout.count(), 86400);
    QCOMPARE(options.count, 5);
    QCOMPARE(options.timeout.count(), 30);
    QCOMPARE(options.history, QStringLiteral("h.sqlite"));
    QCOMPARE(options.logDir, QStringLiteral("logs"));

    FlashOptions defaults;
    QCOMPARE(parseFlashOptions({"--image", "a.bin"}, defaults, message), FlashCommand::Run);
    QCOMPARE(defaults.history, QStringLiteral("history.sqlite"));
    QCOMPARE(defaults.logDir, QStringLiteral("Log"));
    QVERIFY(!defaults.wait && !defaults.json && !defaults.again && defaults.ports.isEmpty());
}

// a run for the devices at hand never waits without end for one that is not there; a line
// that waits for unit after unit waits as long as it is asked to
void TestFlashOptions::timeOutByDefault_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("timeout");
    QTest::newRow("no option: the default") << QStringList{} << 60;
    QTest::newRow("a device asked for: the default") << QStringList{"--serial", "SN-1"} << 60;
    QTest::newRow("a time-out given") << QStringList{"--timeout", "5"} << 5;
    QTest::newRow("--wait: no limit") << QStringList{"--wait"} << 0;
    // --wait stands after the time-out here, so a parser that set 0 on meeting --wait would lose
    // the 5. The change of default has to depend on whether --timeout was given at all.
    QTest::newRow("--wait with a time-out") << QStringList{"--timeout", "5", "--wait"} << 5;
}

void TestFlashOptions::timeOutByDefault()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, timeout);
    FlashOptions options;
    QString message;
    QCOMPARE(parseFlashOptions(QStringList{"--image", "a.bin"} + arguments, options, message), FlashCommand::Run);
    QCOMPARE(int(options.timeout.count()), timeout);
    // Ties the constant to the 60 written out in the rows, so that a new default has to be changed
    // in both places.
    QCOMPARE(kDefaultTimeout.count(), 60);
}

void TestFlashOptions::refusesAWrongLine_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("no image") << QStringList{"--json"} << "--image FILE is required";
    QTest::newRow("an unknown option") << QStringList{"--image", "a.bin", "--colour"} << "unknown option --colour";
    QTest::newRow("a value missing at the end") << QStringList{"--image"} << "option --image needs a value";
    QTest::newRow("a bad port") << QStringList{"--image", "a.bin", "--port", "1-01"} << "--port: ";
    QTest::newRow("a count of 0") << QStringList{"--image", "a.bin", "--wait", "--count", "0"}
                                  << "--count: expected a whole number above 0 and got \"0\"";
    QTest::newRow("a count without --wait") << QStringList{"--image", "a.bin", "--count", "2"}
                                            << "--count goes with --wait";
    // 0 and 86401 lie just outside the range. The larger values would go wrong in a 32-bit
    // conversion to milliseconds: 2147484 s is 2147484000 ms, above 2147483647, and 4294968 s is
    // 4294968000 ms, which wraps to 704. 99999999999 does not fit in 32 bits even as seconds.
    const QString timeoutWanted = QStringLiteral("--timeout: expected a whole number of seconds from 1 to 86400 and got ");
    for (const char *timeout : {"soon", "0", "-5", "86401", "2147484", "4294968", "99999999999"})
        QTest::newRow(qPrintable(QStringLiteral("a time-out of %1").arg(timeout)))
            << QStringList{"--image", "a.bin", "--timeout", timeout}
            << timeoutWanted + QStringLiteral("\"%1\"").arg(timeout);
    // One more than 2147483647, the largest 32-bit signed number, so the value must be refused and
    // not wrapped to a negative count.
    QTest::newRow("a count past the largest number") << QStringList{"--image", "a.bin", "--wait", "--count", "2147483648"}
                                                     << "--count: expected a whole number above 0 and got \"2147483648\"";
    QTest::newRow("an image given twice") << QStringList{"--image", "a.bin", "--image=b.bin"}
                                          << "option --image is given more than once";
    QTest::newRow("a history given twice") << QStringList{"--image", "a.bin", "--history", "a", "--history", "b"}
                                           << "option --history is given more than once";
    QTest::newRow("a value for a flag") << QStringList{"--image", "a.bin", "--json=yes"}
                                        << "option --json takes no value";
}

void TestFlashOptions::refusesAWrongLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    FlashOptions options;
    QString said;
    QCOMPARE(parseFlashOptions(arguments, options, said), FlashCommand::Usage);
    QVERIFY2(said.startsWith(message), qPrintable(said));

    // the command: nothing on standard output, one error line and the hint on standard error
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    QCOMPARE(runFlashCommand(arguments, out, err, false), 2);
    QVERIFY(out.data().isEmpty());
    QVERIFY(err.data().startsWith("firmware-line-flash: " + message.toUtf8()));
}

void TestFlashOptions::helpNamesEveryExitCode()
{
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    QCOMPARE(runFlashCommand({"--help"}, out, err, false), 0);
    const QString help = QString::fromUtf8(out.data());
    // The line break and the spaces around the number make it match a whole entry: "\n  1 " is not
    // found in the line for 130, where a 3 follows the 1.
    for (const char *code : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  3 ", "\n  130 "})
        QVERIFY2(help.contains(QLatin1String(code)), code);

    QBuffer version;
    version.open(QIODevice::WriteOnly);
    QCOMPARE(runFlashCommand({"--version"}, version, err, false), 0);
    QVERIFY2(QRegularExpression(QStringLiteral("^firmware-line-flash \\d+\\.\\d+\\.\\d+\n$"))
                 .match(QString::fromUtf8(version.data()))
                 .hasMatch(),
             version.data().constData());
}


// a vendor ID the settings file gets wrong would list no device, or another family's: the run
// is refused before it looks at the bus, with the one line that names the key
void TestFlashOptions::refusesAVendorIdOutOfRange()
{
    // Has to exist before writeConfigString, because the settings file is the one in the working
    // directory.
    ScopedWorkingDir dir;
    writeConfigString(kKeyHomeVid, QStringLiteral("7g3c"));
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    // a.bin is not written here, yet the refusal expected is the one for the vendor ID, in which g
    // is no hexadecimal digit. The setting therefore has to be judged before the image is asked
    // for.
    QCOMPARE(runFlashCommand({"--image", "a.bin"}, out, err, false), kExitUsage);
    QVERIFY2(err.data().contains("firmware-line-flash: HomeVID=7g3c is not a vendor ID from 0x0000 to 0xffff in "),
             err.data().constData());
    QVERIFY(err.data().endsWith(": nothing is flashed\n"));
}

QTEST_MAIN(TestFlashOptions)
#include "test_flash_options.moc"
