// The emulated line's description (command line and file) and its stdin commands.

#include "emulator/line/line_command.h"
#include "emulator/line/line_description.h"
#include "emulator/line/reply_turnarounds.h"
#include "support/working_dir.h"

#include <QFile>
#include <QtTest>

using emu::LineCommand;
using emu::LineDescription;
using emu::UnitFault;

// Qt Test stores the values of a data column as QVariant, so the enum has to be a known metatype
// before addColumn() and QFETCH use it.
Q_DECLARE_METATYPE(LineCommand::Kind)

class TestLineDescription : public QObject
{
    Q_OBJECT

private slots:
    void descriptions_data();
    void descriptions();
    void descriptionFile();
    void commands_data();
    void commands();
    void turnaroundFigures();
};

// Rows with valid set hold the whole text summary() gives; the others hold the beginning of the
// error message.
void TestLineDescription::descriptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected"); // "ports profile faults empty next take-off", or the error
    QTest::addColumn<bool>("valid");

    // The defaults, read by field: 4 ports, the realistic profile, no faults, not empty at the
    // start, no next unit, and 0 for units that are not taken off by time.
    QTest::newRow("nothing given: four realistic ports") << QStringList() << "4 realistic - 0 0 0" << true;
    QTest::newRow("a bench line") << QStringList{"--ports", "16", "--profile", "instant", "--next-unit",
                                                 "--take-off-after", "20", "--fault", "2:flood"}
                                  << "16 instant 2:flood 0 1 20" << true;
    // --fault may be repeated, and each one adds the fault of another port.
    QTest::newRow("several faults, empty at the start")
        << QStringList{"--fault", "1:wrong-model", "--fault", "3:silent", "--fault", "4:no-restart", "--empty"}
        << "4 realistic 1:wrong-model,3:silent,4:no-restart 1 0 0" << true;
    // A replayed unit is summed up as "replay"; the path of its log is not part of the fault's
    // name.
    QTest::newRow("a unit that rejects a block, one silent at the data, one replayed")
        << QStringList{"--fault", "1:rejected-block", "--fault", "2:silent-data", "--fault", "3:replay=" FIELD_LOGS_DIR
                       "/wrong-chip-model.log"}
        << "4 realistic 1:rejected-block,2:silent-data,3:replay 0 0 0" << true;
    // The replay log is read while the arguments are parsed, so a missing or unreadable one is
    // refused before a line could start.
    QTest::newRow("a replayed log that is not there") << QStringList{"--fault", "1:replay=/nonexistent/x.log"}
                                                      << "--fault: /nonexistent/x.log: cannot read the file" << false;
    // The .expected file beside a log is text but no failure log, and the error names the line
    // where reading it stopped.
    QTest::newRow("a replayed log cut short")
        << QStringList{"--fault", "1:replay=" FIELD_LOGS_DIR "/block-rejected.expected"}
        << "--fault: " FIELD_LOGS_DIR "/block-rejected.expected: not a failure log: line 1" << false;
    QTest::newRow("replay without its log") << QStringList{"--fault", "1:replay="}
                                            << "--fault: replay= needs the failure log to replay" << false;
    // 31 is the highest count accepted, so 32 is the first one refused.
    QTest::newRow("a port count beyond a hub") << QStringList{"--ports", "32"} << "--ports: expected 1 to 31" << false;
    QTest::newRow("no port count") << QStringList{"--ports"} << "--ports needs a value" << false;
    // An option in the place of a value is not swallowed as that value.
    QTest::newRow("an option where the count should be") << QStringList{"--ports", "--empty"}
                                                         << "--ports needs a value" << false;
    QTest::newRow("an unknown profile") << QStringList{"--profile", "slow"} << "--profile: expected instant or realistic"
                                        << false;
    QTest::newRow("an unknown fault") << QStringList{"--fault", "1:melts"} << "--fault: expected PORT:KIND" << false;
    QTest::newRow("a fault without its port") << QStringList{"--fault", "flood"} << "--fault: expected PORT:KIND"
                                              << false;
    // The port is well formed but is checked against the port count: 3 is more than 2.
    QTest::newRow("a fault on a port the hub lacks") << QStringList{"--ports", "2", "--fault", "3:flood"}
                                                     << "--fault: port 3 is not on a hub of 2 ports" << false;
    // summary() shows 0 when the option is not given, yet 0 cannot be asked for; the range starts
    // at 1 second.
    QTest::newRow("no time to take a unit off") << QStringList{"--take-off-after", "0"}
                                                << "--take-off-after: expected 1 to 3600 seconds" << false;
    QTest::newRow("an unknown option") << QStringList{"--turbo"} << "unknown option \"--turbo\"" << false;
    QTest::newRow("a missing file") << QStringList{"--file", "/nonexistent/line.txt"} << "--file: cannot read" << false;
}

// Packs a description into one line, so that a table row can hold its whole expected outcome as
// text. An empty fault list becomes "-", which keeps the number of fields the same, and the flags
// are printed as 0 or 1.
static QString summary(const LineDescription &line)
{
    QStringList faults;
    for (auto it = line.faults.cbegin(); it != line.faults.cend(); ++it)
        faults << QStringLiteral("%1:%2").arg(it.key()).arg(emu::unitFaultName(it.value()));
    return QStringLiteral("%1 %2 %3 %4 %5 %6")
        .arg(line.ports)
        .arg(emu::profileName(line.profile), faults.isEmpty() ? QStringLiteral("-") : faults.join(QLatin1Char(',')))
        .arg(int(line.emptyAtStart))
        .arg(int(line.nextUnit))
        .arg(line.takeOffAfterSeconds);
}

void TestLineDescription::descriptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QFETCH(bool, valid);

    LineDescription line;
    QString error;
    QCOMPARE(emu::parseLineDescription(arguments, &line, &error), valid);
    if (valid)
        QCOMPARE(summary(line), expected);
    else
        QVERIFY2(error.startsWith(expected), qPrintable(error));
}

void TestLineDescription::descriptionFile()
{
    ScopedWorkingDir dir;
    const QString path = dir.filePath(QStringLiteral("line.txt"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Shows what a file may hold: one option on a line, with or without its dashes, blank lines,
    // and comments on a line of their own or after an option.
    file.write("# the bench's line\nports 8\n\n--profile instant   # no waits\nfault 8:silent\n");
    file.close();

    LineDescription line;
    QString error;
    // the command line goes on after the file, and has the last word
    QVERIFY2(emu::parseLineDescription({"--file", path, "--ports", "9"}, &line, &error), qPrintable(error));
    // The port count comes from the command line, 9 over the file's 8; the profile and the fault
    // come from the file.
    QCOMPARE(summary(line), QStringLiteral("9 instant 8:silent 0 0 0"));

    // Opening with WriteOnly truncates the file, so the second text replaces the first.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("ports 8\nprofile quick\n");
    file.close();
    QVERIFY(!emu::parseLineDescription({"--file", path}, &line, &error));
    // The error points at the file and line, here 2 for "profile quick", and names the option with
    // its dashes although the file left them out.
    QCOMPARE(error, path + QStringLiteral(":2: --profile: expected instant or realistic and got \"quick\""));
}

// In the rows of kind Invalid the port and fault columns are placeholders; commands() does not
// compare them.
void TestLineDescription::commands_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<LineCommand::Kind>("kind");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("fault");

    QTest::newRow("plug a unit") << "plug 3" << LineCommand::Kind::Plug << 3 << "none";
    QTest::newRow("plug a unit with a fault, spaces around") << "  plug 8   flood " << LineCommand::Kind::Plug << 8
                                                             << "flood";
    QTest::newRow("unplug") << "unplug 1" << LineCommand::Kind::Unplug << 1 << "none";
    // Commands that take no port are expected to leave it at 0, which is no valid port.
    QTest::newRow("status") << "status" << LineCommand::Kind::Status << 0 << "none";
    QTest::newRow("stats") << "stats" << LineCommand::Kind::Stats << 0 << "none";
    QTest::newRow("quit") << "quit" << LineCommand::Kind::Quit << 0 << "none";
    // commands() parses for a hub of 8 ports, so 9 is the first number beyond it. Ports count from
    // 1, which makes 0 in the next row just as invalid.
    QTest::newRow("a port beyond the hub") << "plug 9" << LineCommand::Kind::Invalid << 0 << "none";
    QTest::newRow("port 0") << "unplug 0" << LineCommand::Kind::Invalid << 0 << "none";
    QTest::newRow("an unknown fault") << "plug 2 melts" << LineCommand::Kind::Invalid << 0 << "none";
    QTest::newRow("unplug with a fault") << "unplug 2 flood" << LineCommand::Kind::Invalid << 0 << "none";
    QTest::newRow("quit with more") << "quit now" << LineCommand::Kind::Invalid << 0 << "none";
    QTest::newRow("an unknown command") << "reboot" << LineCommand::Kind::Invalid << 0 << "none";
    // As on the command line, the log is read while parsing, so a file that is no log makes the
    // command itself invalid.
    QTest::newRow("plug a replayed unit") << "plug 4 replay=" FIELD_LOGS_DIR "/wrong-chip-model.log"
                                          << LineCommand::Kind::Plug << 4 << "replay";
    QTest::newRow("plug a replayed unit whose log is no log")
        << "plug 4 replay=" FIELD_LOGS_DIR "/wrong-chip-model.expected" << LineCommand::Kind::Invalid << 0 << "none";
}

void TestLineDescription::commands()
{
    QFETCH(QString, text);
    QFETCH(LineCommand::Kind, kind);
    QFETCH(int, port);
    QFETCH(QString, fault);

    const LineCommand command = emu::parseLineCommand(text, 8);
    QCOMPARE(command.kind, kind);
    // An error text must be there exactly when the command is invalid: neither a refusal without a
    // reason nor a reason on a good command passes.
    QCOMPARE(command.error.isEmpty(), kind != LineCommand::Kind::Invalid);
    if (kind != LineCommand::Kind::Invalid) {
        QCOMPARE(command.port, port);
        QCOMPARE(emu::unitFaultName(command.fault), fault);
    }
}

void TestLineDescription::turnaroundFigures()
{
    // With nothing added, the figures are zeros rather than a division by zero or a read from an
    // empty list.
    emu::ReplyTurnarounds none;
    QCOMPARE(none.summary(), QStringLiteral("turnarounds replies=0 longest_ms=0.0 p99_ms=0.0 median_ms=0.0"));

    // 200 replies: 198 acted on after 10 ms, one after 15 ms, one held up to 40 ms
    emu::ReplyTurnarounds some;
    // Times are added in microseconds and summed up in milliseconds: 10000 is shown as 10.0.
    for (int i = 0; i < 198; ++i)
        some.add(10000);
    // The longest time goes in before a shorter one, so the summary cannot simply take the last
    // value added.
    some.add(40000);
    some.add(15000);
    // Sorted, the first 198 of 200 replies are at 10 ms, and 99 percent of 200 is 198, so p99 is
    // still 10.0.
    QCOMPARE(some.summary(), QStringLiteral("turnarounds replies=200 longest_ms=40.0 p99_ms=10.0 median_ms=10.0"));
    some.add(15000);
    some.add(15000);
    // Now 99 percent of 202 is 199.98, which falls on the 200th reply in order. That is past the
    // 198 short ones, so p99 moves to 15.0 while the median stays at 10.0.
    QCOMPARE(some.summary(), QStringLiteral("turnarounds replies=202 longest_ms=40.0 p99_ms=15.0 median_ms=10.0"));
}

QTEST_GUILESS_MAIN(TestLineDescription)
#include "test_line_description.moc"
