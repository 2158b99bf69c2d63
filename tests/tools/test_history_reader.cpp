/*
 * Runs the history reader's commands against small SQLite files and logs built per test, and
 * compares exit status, messages, tables, JSON and CSV with worked-out results. Most cases go
 * through reader(), which calls runReader in this process; badInputGivesOneLine starts the built
 * program instead, to see what reaches its real standard error. A test that needs a file first
 * enters a ScopedWorkingDir, then fills a history there, so a command without --db finds
 * history.sqlite in the current directory. writeLine and writePortsAndReleases supply the two
 * shared data sets, and the expected ids and counts in the tables below rest on their exact
 * records and order.
 */
#include "csv_export.h"
#include "history/station_history.h"
#include "reader_commands.h"
#include "reader_run.h"
#include "summary_figures.h"
#include "support/history_fixture.h"
#include "support/working_dir.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

namespace {

// Returns local_id in the order the rows are printed, so a comparison checks the order as well as
// the selection. A failed run is logged rather than asserted, because QtTest's macros leave the
// function with a bare return and cannot stand in one that returns a value.
QList<qint64> listedIds(const QStringList &arguments)
{
    // every record unless the case sets its own limit: an option is given once
    const QStringList limit = arguments.contains(QLatin1String("--limit")) ? QStringList() : QStringList{"--limit", "0"};
    const Run run = reader(QStringList{"list", "--json"} + limit + arguments);
    if (run.status != 0)
        qWarning() << run.err;
    QList<qint64> ids;
    // Read through toVariant because toInt gives 0 for a number beyond 32 bits.
    for (const QJsonValue &row : QJsonDocument::fromJson(run.out.toUtf8()).array())
        ids << row.toObject().value("local_id").toVariant().toLongLong();
    return ids;
}

// A small line: two stations' worth of attempts in one file, with a retried unit, two failures
// at step 4, one at step 8 and an UpGrade that never started.
void writeLine(HistoryFixture &file)
{
    // Pads both numbers to two digits: at(3, 4) gives 2026-12-16T04:03:04.000Z, the fixed-width
    // form the other times in these tests use.
    auto at = [](int minute, int second) {
        return QStringLiteral("2026-12-16T04:%1:%2.000Z").arg(minute, 2, 10, QLatin1Char('0')).arg(second, 2, 10, QLatin1Char('0'));
    };
    // seconds is both the duration and the second at which the attempt ends within its minute, so
    // it has to stay below 60. step is a QVariant so that an attempt without a failed step can
    // pass an empty one instead of a number.
    auto attempt = [&](int minute, int seconds, const char *serial, const char *result, QVariant step,
                       const char *stepName, const char *image) {
        return QVariantMap{{"started_at", at(minute, 0)}, {"ended_at", at(minute, seconds)},
                           {"duration_ms", seconds * 1000}, {"device_serial", serial}, {"result", result},
                           {"failed_step", step}, {"failed_step_name", stepName}, {"image_path", image}};
    };
    // The position in this list is the local_id, as the numbers at the line ends show.
    // filtersSelectRecords names records by these ids and summaryFigures counts them, so a record
    // inserted in the middle shifts the expectations of both; a new one belongs at the end, with
    // the counts adjusted.
    file.add(attempt(0, 6, "SN1", "success", QVariant(), "", "/images/fw-1.bin"));            // 1
    file.add(attempt(1, 3, "SN2", "failure", 4, "chip model", "/images/fw-1.bin"));           // 2
    file.add(attempt(2, 7, "SN2", "success", QVariant(), "", "/images/fw-1.bin"));            // 3
    file.add(attempt(3, 4, "SN3", "failure", 8, "data block", "/images/fw-2.bin"));           // 4
    file.add(attempt(4, 5, "SN4", "failure", 4, "chip model", "/images/fw-2.bin"));           // 5
    // No serial and no duration: this record counts as an attempt, but adds no unit and no
    // duration to the summary.
    QVariantMap notStarted = attempt(5, 0, "", "not started", QVariant(), "", "/images/fw-2.bin");
    notStarted.insert("status_message", "hid device not found");
    file.add(notStarted);                                                                      // 6
    // The one record that names its own station and image hash, so a filter on either must give id
    // 7 alone. The hash is written in lower case and searched for in upper case.
    QVariantMap other = attempt(6, 8, "SN5", "success", QVariant(), "", "/images/fw-2.bin");
    other.insert("station", "station-2");
    other.insert("image_sha256", QString(64, QLatin1Char('b')));
    file.add(other);                                                                           // 7
}

// A line's ports and releases, in a file of the current version: 1-1.2 with one failure of
// two, 1-1.10 (after 1-1.3 in the positions' order) on a second station, an image released
// under two labels and one under none, a window's record without a position and a start that
// never reached a device.
void writePortsAndReleases(const QString &path)
{
    { StationHistory made(path); }
    // The StationHistory above is destroyed at the end of its own block, before the fixture opens
    // the same path. The fixture thus adds its records to a table that already has the port and
    // release columns.
    HistoryFixture file(path);
    // *release looks at the first character, so an empty label also gets an empty list hash; a
    // record is either released with both or has neither.
    auto attempt = [](const char *position, const char *release, const char *result, const char *frontEnd) {
        return QVariantMap{{"port_position", position}, {"release_label", release}, {"result", result},
                           {"front_end", frontEnd},
                           {"release_list_sha256", *release ? QString(64, QLatin1Char('5')) : QStringLiteral("")}};
    };
    file.add(attempt("1-1.2", "LD 2.4.0", "success", "station"));
    file.add(attempt("1-1.2", "LD 2.4.0", "failure", "station"));
    file.add(attempt("1-1.10", "LD 2.10.0", "success", "station"));
    file.add(attempt("1-1.3", "", "success", "flash"));
    file.add(attempt("", "", "failure", "window"));
    file.add(attempt("1-1.3", "LD 2.10.0", "not started", "flash"));
    // Shares position 1-1.10 with the third record but stands on another station. Without a
    // station filter the two are one port with one pass and one failure; with --station station-2
    // only this failure is left.
    QVariantMap other = attempt("1-1.10", "LD 2.4.0", "failure", "station");
    other.insert("station", "station-2");
    file.add(other);
}

// groups as "name:attempts/passed/failed", separated by blanks; "-" for a group without name
QString groupsText(const QJsonArray &groups, const QString &key)
{
    // An empty array gives an empty string, which is how the cases below express that no group is
    // expected.
    QStringList text;
    for (const QJsonValue &value : groups) {
        const QJsonObject group = value.toObject();
        // Only a JSON null becomes "-". A key that is absent altogether is undefined, not null,
        // and would show as an empty name before the colon, so the comparison tells the two apart.
        text << QStringLiteral("%1:%2/%3/%4")
                    .arg(group.value(key).isNull() ? QStringLiteral("-") : group.value(key).toString())
                    .arg(group.value("attempts").toInt())
                    .arg(group.value("passed").toInt())
                    .arg(group.value("failed").toInt());
    }
    return text.join(' ');
}

// the fields of a CSV line as they are written, quotes and all
QStringList rawCsvFields(const QString &line)
{
    // Starts with one empty field, so a line with n separating commas gives n + 1 fields,
    // including empty ones at either end.
    QStringList fields{QString()};
    bool quoted = false;
    for (const QChar c : line) {
        if (c == QLatin1Char('"'))
            quoted = !quoted;  // a doubled quote leaves and enters again
        // A comma inside quotes is part of the value. The line "a,b",c has two commas but gives
        // two fields, "a,b" with its quotes and c.
        if (c == QLatin1Char(',') && !quoted)
            fields << QString();
        else
            fields.last() += c;
    }
    return fields;
}

} // namespace

// QtTest runs each private slot as a test, except that a slot ending in _data fills the table of
// the test it is named after, which then runs once per row. The tests share no members; what they
// do share is the process's current directory, which ScopedWorkingDir changes and puts back.
class TestHistoryReader : public QObject
{
    Q_OBJECT

private slots:
    void filtersSelectRecords_data()
    {
        // The ids are those of writeLine, in ascending order as list prints them.
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<QList<qint64>>("ids");
        QTest::newRow("no filter") << QStringList{} << QList<qint64>{1, 2, 3, 4, 5, 6, 7};
        QTest::newRow("failures") << QStringList{"--result", "failure"} << QList<qint64>{2, 4, 5};
        QTest::newRow("not started") << QStringList{"--result", "not started"} << QList<qint64>{6};
        QTest::newRow("one serial") << QStringList{"--serial", "SN2"} << QList<qint64>{2, 3};
        // The bare file name must match the end of the recorded path /images/fw-2.bin; the next
        // case gives the path in full.
        QTest::newRow("image by file name") << QStringList{"--image", "fw-2.bin"} << QList<qint64>{4, 5, 6, 7};
        QTest::newRow("image by recorded path") << QStringList{"--image", "/images/fw-1.bin"} << QList<qint64>{1, 2, 3};
        QTest::newRow("image by SHA-256, any case") << QStringList{"--image", QString(64, QLatin1Char('B'))}
                                                    << QList<qint64>{7};
        // The bound itself counts: record 4 starts at exactly 04:03:00 and is listed.
        QTest::newRow("since a time") << QStringList{"--since", "2026-12-16T04:03"} << QList<qint64>{4, 5, 6, 7};
        // 06:05 at two hours ahead of UTC is 04:05 UTC, the start of record 6. Taken as UTC it
        // would select nothing.
        QTest::newRow("since a time with an offset") << QStringList{"--since", "2026-12-16T06:05+02:00"}
                                                     << QList<qint64>{6, 7};
        // Also the form with a blank in place of the T. Record 2 starts at 04:01:00 and ends three
        // seconds later, so its being listed shows that the filter looks at the start.
        QTest::newRow("until a time, inclusive") << QStringList{"--until", "2026-12-16 04:01:00"}
                                                 << QList<qint64>{1, 2};
        // Read as midnight, the date would exclude all seven records, which start from 04:00 on.
        QTest::newRow("until a date is its whole day") << QStringList{"--until", "2026-12-16"}
                                                       << QList<qint64>{1, 2, 3, 4, 5, 6, 7};
        QTest::newRow("since the next day") << QStringList{"--since", "2026-12-17"} << QList<qint64>{};
        // Failures with fw-2.bin are records 4 and 5; record 5 starts at 04:04:00, one second
        // after the bound, which leaves 4.
        QTest::newRow("filters combine") << QStringList{"--result", "failure", "--image", "fw-2.bin", "--until",
                                                        "2026-12-16T04:03:59Z"}
                                         << QList<qint64>{4};
        QTest::newRow("one station") << QStringList{"--station", "station-2"} << QList<qint64>{7};
    }

    void filtersSelectRecords()
    {
        QFETCH(QStringList, filters);
        QFETCH(QList<qint64>, ids);
        // Declared before the fixture, so that on leaving the test the fixture is destroyed first
        // and the directory removed after it.
        ScopedWorkingDir dir;
        HistoryFixture file(dir.filePath("history.sqlite"), HistoryFixture::FirstVersion);
        writeLine(file);
        QCOMPARE(listedIds(filters), ids);
    }

    // the file as the tool writes it
    void readsWhatTheStationHistoryWrites()
    {
        ScopedWorkingDir dir;
        {
            // The block ends the writer's life before the reader looks at the file, so what is
            // checked below has come from the file.
            StationHistory history(dir.filePath("history.sqlite"));
            AttemptRecord record;
            // The odd milliseconds show that they survive: 04:22:06.123 plus 2500 ms is the
            // 04:22:08.623 expected as the end.
            record.startedUtc = QDateTime(QDate(2026, 12, 16), QTime(4, 22, 6, 123), Qt::UTC);
            record.endedUtc = record.startedUtc.addMSecs(2500);
            record.durationMs = 2500;
            record.result = kResultFailure;
            record.failedStep = 4;
            record.failedStepName = "chip model";
            // Runs of blanks and Chinese text in one label: both must come back exactly as they
            // went in.
            record.stepLabel = QString::fromUtf8("bin文件与芯片型号对应关系错误:  LD-A1   LD-B7");
            // Given as a number, expected back as the text 0x7a3c.
            record.vendorId = 0x7a3c;
            record.deviceSerial = "EMU-0003";
            record.allErase = true;
            record.station = "line-7";
            record.position = "1-1.4";
            record.frontEnd = kFrontEndFlash;
            record.releaseLabel = "LD-A1 2.4.0";
            record.releaseListSha256 = QString(64, QLatin1Char('5'));
            history.record(record);
        }
        const Run run = reader({"list", "--json"});
        // found without --db: it says which file it read
        QCOMPARE(run.err, "firmware-line-history: reading " + dir.filePath("history.sqlite") + "\n");
        const QJsonArray rows = QJsonDocument::fromJson(run.out.toUtf8()).array();
        QCOMPARE(rows.size(), 1);
        const QJsonObject row = rows[0].toObject();
        QCOMPARE(row.value("started_at").toString(), QString("2026-12-16T04:22:06.123Z"));
        QCOMPARE(row.value("ended_at").toString(), QString("2026-12-16T04:22:08.623Z"));
        QCOMPARE(row.value("failed_step").toInt(), 4);
        QCOMPARE(row.value("step_label").toString(), QString::fromUtf8("bin文件与芯片型号对应关系错误:  LD-A1   LD-B7"));
        QCOMPARE(row.value("vendor_id").toString(), QString("0x7a3c"));
        QCOMPARE(row.value("all_erase").toBool(), true);
        QCOMPARE(row.value("station").toString(), QString("line-7"));
        QCOMPARE(row.value("local_id").toInt(), 1);
        QCOMPARE(row.value("port_position").toString(), QString("1-1.4"));
        QCOMPARE(row.value("front_end").toString(), QString("flash"));
        QCOMPARE(row.value("release_label").toString(), QString("LD-A1 2.4.0"));
        QCOMPARE(row.value("release_list_sha256").toString(), QString(64, QLatin1Char('5')));
    }

    // A record of this version names the image by its file's hash and keeps the hash of the
    // bytes sent beside it; a record of an older tool (a first-version file, then the same
    // file brought up to date) holds the hash of the bytes sent and says so. list --image
    // finds each by either hash.
    void imageHashesSayWhatTheyAreOf()
    {
        // Three different hashes, so that a value taken from the wrong column or the wrong record
        // cannot match by chance.
        const QString file(64, QLatin1Char('f'));
        const QString sent(64, QLatin1Char('5'));
        const QString oldSent(64, QLatin1Char('0'));
        // The first pass reads a first-version file as it stands, with one record. The second lets
        // StationHistory open the same kind of file, which brings it up to date, and adds a record
        // with both hashes.
        for (const bool broughtUpToDate : {false, true}) {
            ScopedWorkingDir dir;
            const QString path = dir.filePath("history.sqlite");
            {
                // Closed again at the end of the block, before StationHistory opens the same path.
                HistoryFixture old(path, HistoryFixture::FirstVersion);
                old.add({{"image_sha256", oldSent}});
            }
            if (broughtUpToDate) {
                StationHistory history(path);
                AttemptRecord record;
                record.result = kResultSuccess;
                record.imageSha256 = file;
                record.sentSha256 = sent;
                history.record(record);
            }
            const Run run = reader({"list", "--json", "--db", path});
            QCOMPARE(run.status, 0);
            const QJsonArray rows = QJsonDocument::fromJson(run.out.toUtf8()).array();
            QCOMPARE(rows.size(), broughtUpToDate ? 2 : 1);
            // Finds the old record by its id, so this test does not depend on the order of the
            // rows.
            QJsonObject oldRow;
            for (const QJsonValue &row : rows) {
                if (row.toObject().value("local_id").toInt() == 1)
                    oldRow = row.toObject();
            }
            QCOMPARE(oldRow.value("image_sha256").toString(), oldSent);
            QCOMPARE(oldRow.value("image_sha256_of").toString(), QString("sent"));
            // The first-version file has nothing to show here, and toString gives an empty string
            // for a null as well as for an absent key. After the update the old hash must also
            // stand as the hash of the bytes sent.
            QCOMPARE(oldRow.value("sent_sha256").toString(), broughtUpToDate ? oldSent : QString());
            QCOMPARE(listedIds({"--db", path, "--image", oldSent}), QList<qint64>{1});
            // The remaining checks concern the second record, which only the updated file holds.
            if (!broughtUpToDate)
                continue;
            // With exactly two rows, checked above, the one that is not id 2 must be the old one.
            const QJsonObject newRow = rows[0].toObject().value("local_id").toInt() == 2 ? rows[0].toObject()
                                                                                      : rows[1].toObject();
            QCOMPARE(newRow.value("image_sha256").toString(), file);
            QCOMPARE(newRow.value("image_sha256_of").toString(), QString("file"));
            QCOMPARE(newRow.value("sent_sha256").toString(), sent);
            // Each hash must find record 2 and leave out record 1, whose only hash is a third one.
            QCOMPARE(listedIds({"--db", path, "--image", file}), QList<qint64>{2});
            QCOMPARE(listedIds({"--db", path, "--image", sent}), QList<qint64>{2});
        }
    }

    void listShowsTheLatestRecords()
    {
        ScopedWorkingDir dir;
        HistoryFixture file(dir.filePath("line.sqlite"), HistoryFixture::FirstVersion);
        writeLine(file);
        // The limit keeps the latest records but prints them oldest first: 6, 7 and not 7, 6.
        QCOMPARE(listedIds({"--db", file.path(), "--limit", "2"}), (QList<qint64>{6, 7}));

        const Run run = reader({"list", "--db", file.path(), "--limit", "3"});
        QCOMPARE(run.status, 0);
        // The limit of 3 leaves records 5, 6 and 7, so lines[1] is SN4's failure at step 4 and
        // lines[2] the UpGrade that never started.
        const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);  // header and three records
        // columns line up: each record's result starts where the header's does
        const int resultColumn = lines[0].indexOf("result");
        // Compares exactly as many characters as the word is long, from the header's column on; a
        // record shifted by even one character fails.
        QCOMPARE(lines[1].mid(resultColumn, 7), QString("failure"));
        QCOMPARE(lines[2].mid(resultColumn, 11), QString("not started"));
        QVERIFY2(lines[1].contains("4 chip model"), qPrintable(lines[1]));
        QVERIFY(lines[0].contains("station"));  // two stations in the file

        // every record, read as it is printed: the columns still line up
        const Run all = reader({"list", "--db", file.path(), "--limit", "0"});
        const QStringList allLines = all.out.split('\n', Qt::SkipEmptyParts);
        // The header and the seven records of writeLine.
        QCOMPARE(allLines.size(), 8);
        // mid(5) skips the header and records 1 to 4, leaving 5, 6 and 7. They must equal the same
        // records of the limited list character by character, so the four extra rows may not
        // change the column widths.
        QCOMPARE(allLines.mid(5), lines.mid(1));
    }

    void tableCellsAreSafeForATerminal_data()
    {
        // deviceRow is what the database holds, shown is the text that must appear in the printed
        // table.
        QTest::addColumn<QString>("deviceRow");
        QTest::addColumn<QString>("shown");
        // Only the escape character is replaced. The "[2J" after it stays, since without the
        // escape it is ordinary text and no longer clears the screen.
        QTest::newRow("escape sequence") << QString("LD\x1b[2Jkeyboard") << QString("LD\uFFFD[2Jkeyboard");
        QTest::newRow("line break") << QString("two\nlines") << QString("two\uFFFDlines");
        // Thirty characters of double width need 60 columns. The cell keeps 23 of them, 46
        // columns, and adds an ellipsis to reach 47; a 24th would make it 49.
        QTest::newRow("wide characters count twice") << QString(48, QChar(0x952e)).left(30)
                                                     << QString(23, QChar(0x952e)) + QChar(0x2026);
        // Printed as it is, the override would make a terminal with bidirectional text show
        // "padexe.txt". Spelling out the code point keeps the order and shows that something was
        // there.
        QTest::newRow("right-to-left override") << QString("pad\u202Etxt.exe") << QString("pad<U+202E>txt.exe");
        QTest::newRow("isolate") << QString("a\u2066b\u2069c") << QString("a<U+2066>b<U+2069>c");
        QTest::newRow("line separator") << QString("one\u2028two\u2029") << QString("one<U+2028>two<U+2029>");
    }

    void tableCellsAreSafeForATerminal()
    {
        QFETCH(QString, deviceRow);
        QFETCH(QString, shown);
        ScopedWorkingDir dir;
        HistoryFixture file(dir.filePath("history.sqlite"), HistoryFixture::FirstVersion);
        file.add({{"device_row", deviceRow}});
        const Run run = reader({"list"});
        QCOMPARE(run.status, 0);
        QVERIFY2(run.out.contains(shown), qPrintable(run.out));
        // One line break for the header and one for the record. A break from the stored value that
        // got through would make a third.
        QCOMPARE(run.out.count('\n'), 2);
    }

    void csvFieldsFollowTheStandard_data()
    {
        // value is the stored text, field the exact characters of the CSV field, with its
        // surrounding quotes where it needs them.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("field");
        QTest::newRow("plain") << QString("LD-A1 keyboard") << QString("LD-A1 keyboard");
        QTest::newRow("comma") << QString("a,b") << QString("\"a,b\"");
        // Each inner quote is doubled and the whole field is then quoted, so the text ends in
        // three quotes: two for the inner one and one that closes the field.
        QTest::newRow("quotes doubled") << QString("say \"hi\"") << QString("\"say \"\"hi\"\"\"");
        QTest::newRow("line break") << QString("one\r\ntwo") << QString("\"one\r\ntwo\"");
        QTest::newRow("UTF-8 text as it is") << QString::fromUtf8("bin文件与芯片型号") << QString::fromUtf8("bin文件与芯片型号");
        // The apostrophe makes a spreadsheet take the cell as text. It goes inside the surrounding
        // quotes, which this value needs because it contains quotes itself.
        QTest::newRow("formula defused") << QString("=HYPERLINK(\"x\")") << QString("\"'=HYPERLINK(\"\"x\"\")\"");
        QTest::newRow("leading minus defused") << QString("-1+2") << QString("'-1+2");
        // A blank in front is neither a reason to quote nor the start of a formula, so the text is
        // unchanged.
        QTest::newRow("leading space kept") << QString(" ShakeHand out") << QString(" ShakeHand out");
        // a spreadsheet may split on a semicolon or a tab: a formula after one would run
        QTest::newRow("semicolon") << QString("pad;=1+1") << QString("\"pad;=1+1\"");
        QTest::newRow("tab") << QString("pad\t@SUM(A1)") << QString("\"pad\t@SUM(A1)\"");
        // Both rules at once: the apostrophe for the equals sign in front, the quotes for the
        // semicolon.
        QTest::newRow("formula and semicolon") << QString("=1;2") << QString("\"'=1;2\"");
    }

    void csvFieldsFollowTheStandard()
    {
        QFETCH(QString, value);
        QFETCH(QString, field);
        QCOMPARE(csvField(value, true), field);
    }

    void exportWritesASpreadsheetFile()
    {
        ScopedWorkingDir dir;
        HistoryFixture file(dir.filePath("history.sqlite"), HistoryFixture::FirstVersion);
        // One value with a comma, quotes and a line break, so that a single record tests every
        // reason for quoting in a real file.
        file.add({{"device_row", "pad, \"mini\"\nrev 2"}, {"step_label", QString::fromUtf8("键盘")},
                  {"vendor_id", 0x7a3c}, {"boot_image", 1}});
        // Kept out by --result success below; the message then has to say 1 record, although the
        // file holds two.
        file.add({{"result", "failure"}, {"failed_step", 4}, {"failed_step_name", "chip model"}});

        const Run run = reader({"export", "--csv", "out.csv", "--result", "success"});
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QString("1 record written to out.csv\n"));

        // The relative name given to --csv is resolved against the current directory, which is
        // this temporary one.
        QFile csv(dir.filePath("out.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QByteArray bytes = csv.readAll();
        // Compared as bytes because the file must start with the UTF-8 byte order mark, by which a
        // spreadsheet recognises the encoding. The three bytes are then skipped before the text is
        // split.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF" "station,local_id,started_at,ended_at,duration_ms,result,failed_step,"));
        QVERIFY(bytes.endsWith("\r\n"));
        const QString text = QString::fromUtf8(bytes.mid(3));
        const QStringList lines = text.split("\r\n");
        QCOMPARE(lines.size(), 3);  // header, one record (its line break is inside quotes), the empty end
        // The two commas after "success" enclose an empty failed step: an attempt that passed has
        // none, and a 0 would look like a step.
        QVERIFY2(lines[1].startsWith("station-1,1,2026-12-16T04:00:00.000Z,2026-12-16T04:00:06.000Z,6000,success,,"),
                 qPrintable(lines[1]));
        QVERIFY(lines[1].contains(QString::fromUtf8(",键盘,,\"pad, \"\"mini\"\"\nrev 2\",0x7a3c,0x0001,SN0001,")));
        // Flags are written as words, so the 1 stored in boot_image comes out as true.
        QVERIFY(lines[1].contains(",true,true,256,true,"));
    }

    // what a hand or an older tool may have left in a column, written as list --json shows it
    void exportWritesStoredValuesAsRowsShowThem_data()
    {
        QTest::addColumn<QString>("column");
        // Pasted into an UPDATE as it stands, so text brings its own single quotes, while NULL,
        // plain numbers and CAST need none.
        QTest::addColumn<QString>("stored");  // an SQL expression
        QTest::addColumn<QString>("field");   // as written, quotes and all
        QTest::newRow("time in the stores' form") << "started_at" << "'2026-12-16T04:22:06.123Z'"
                                                  << "2026-12-16T04:22:06.123Z";
        // 05:22:06 at one hour ahead is 04:22:06 UTC, written with the milliseconds that the
        // stored text lacks.
        QTest::newRow("time with an offset") << "started_at" << "'2026-12-16T05:22:06+01:00'"
                                             << "2026-12-16T04:22:06.000Z";
        // Has the right shape but names no day of the calendar, so matching the form alone is not
        // enough; the field is left empty.
        QTest::newRow("impossible date in the stores' form") << "ended_at" << "'2026-02-30T04:22:06.000Z'" << "";
        QTest::newRow("time that is none") << "ended_at" << "'yesterday'" << "";
        QTest::newRow("negative step") << "failed_step" << "-3" << "";
        // 70000 is 0x11170. The fifth digit must stay: cut to 16 bits it would read 0x1170, the ID
        // of another vendor.
        QTest::newRow("vendor ID beyond 16 bits") << "vendor_id" << "70000" << "0x11170";
        QTest::newRow("flag of another number") << "boot_image" << "2" << "true";
        // Text that is no number counts as zero, so even 'yes' gives false, just as 'six' gives a
        // duration of 0 in the next case.
        QTest::newRow("flag as text") << "all_erase" << "'yes'" << "false";
        QTest::newRow("number as text") << "duration_ms" << "'six'" << "0";
        QTest::newRow("absent number") << "block_total" << "NULL" << "0";
        QTest::newRow("absent text") << "log_file" << "NULL" << "";
        // The byte ff cannot occur in UTF-8 and becomes the replacement character, while the valid
        // 41, an A, is kept. The expected literal is split before the A because A is a hex digit
        // and would be read as part of the escape.
        QTest::newRow("bytes that are no UTF-8") << "step_label" << "CAST(X'ff41' AS TEXT)"
                                                 << QString::fromUtf8("\xEF\xBF\xBD" "A");
        QTest::newRow("Chinese text with a comma") << "step_label" << QString::fromUtf8("'键盘,芯片'")
                                                   << QString::fromUtf8("\"键盘,芯片\"");
        // The apostrophes around the stored value are SQL's and are gone once it is stored; the
        // single one in the expected field is the guard put before the equals sign.
        QTest::newRow("formula in Chinese text") << "device_row" << QString::fromUtf8("'=键盘'")
                                                 << QString::fromUtf8("'=键盘");
        QTest::newRow("formula after a semicolon") << "status_message" << "'@SUM(A1);x'" << "\"'@SUM(A1);x\"";
        QTest::newRow("leading minus") << "device_row" << "'-1+2'" << "'-1+2";
    }

    void exportWritesStoredValuesAsRowsShowThem()
    {
        QFETCH(QString, column);
        QFETCH(QString, stored);
        QFETCH(QString, field);
        ScopedWorkingDir dir;
        HistoryFixture file(dir.filePath("history.sqlite"), HistoryFixture::FirstVersion);
        file.add();
        // No WHERE is needed, as the file holds just the one record added above.
        file.exec(QStringLiteral("UPDATE attempts SET %1 = %2").arg(column, stored));

        const Run run = reader({"export", "--csv", "out.csv"});
        QCOMPARE(run.status, 0);
        QFile csv(dir.filePath("out.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(csv.readAll().mid(3)).split("\r\n");
        QCOMPARE(lines.size(), 3);
        // The column names contain no commas, so a plain split is enough for the header; the
        // record's line needs rawCsvFields.
        const int at = lines[0].split(',').indexOf(column);
        // indexOf gives -1 for a column that is not exported, and fields.at would then be called
        // out of range.
        QVERIFY(at >= 0);
        const QStringList fields = rawCsvFields(lines[1]);
        // A comma left unquoted in any value would add a field and fail here, before the wrong
        // column is compared.
        QCOMPARE(fields.size(), rowColumns().size());
        QCOMPARE(fields.at(at), field);
    }

    void summaryFigures()
    {
        ScopedWorkingDir dir;
        HistoryFixture file(dir.filePath("history.sqlite"), HistoryFixture::FirstVersion);
        writeLine(file);
        const Run run = reader({"summary", "--json"});
        QCOMPARE(run.status, 0);
        const QJsonObject s = QJsonDocument::fromJson(run.out.toUtf8()).object();
        // Seven attempts are three passed, three failed and one that never started.
        QCOMPARE(s.value("attempts").toInt(), 7);
        QCOMPARE(s.value("passed").toInt(), 3);
        QCOMPARE(s.value("failed").toInt(), 3);
        QCOMPARE(s.value("not_started").toInt(), 1);
        // five units (SN1..SN5): SN2 passed at its second attempt, SN3 and SN4 not at all
        QCOMPARE(s.value("units").toInt(), 5);
        // SN1 and SN5 passed at their first attempt, and 2 of 5 units is the 0.4 below. SN2's
        // later success does not count.
        QCOMPARE(s.value("first_pass_units").toInt(), 2);
        QCOMPARE(s.value("first_pass_yield").toDouble(), 0.4);
        const QJsonArray steps = s.value("failures_by_step").toArray();
        QCOMPARE(steps.size(), 2);
        QCOMPARE(steps[0].toObject(), (QJsonObject{{"step", 4}, {"name", "chip model"}, {"failures", 2}}));
        QCOMPARE(steps[1].toObject(), (QJsonObject{{"step", 8}, {"name", "data block"}, {"failures", 1}}));
        // SN2 is the only serial with two attempts; its results are listed in the order they
        // happened.
        QCOMPARE(s.value("units_flashed_more_than_once").toArray(),
                 (QJsonArray{QJsonObject{{"serial", "SN2"}, {"attempts", 2},
                                         {"results", QJsonArray{"failure", "success"}}}}));
        // durations of the six started attempts: 3 4 5 6 7 8 s
        QCOMPARE(s.value("median_duration_ms").toInt(), 5500);
        // The median lies between the third and fourth value, (5 + 6) / 2 = 5.5 s. For the 95th
        // percentile 0.95 * 6 = 5.7 is rounded up to the sixth value, 8 s.
        QCOMPARE(s.value("p95_duration_ms").toInt(), 8000);
        // five units from 04:00:00 to 04:06:08
        QCOMPARE(s.value("devices_per_hour").toDouble(), 5 * 3600.0 / 368);
        QCOMPARE(s.value("stations").toArray(), (QJsonArray{"station-1", "station-2"}));

        const Run table = reader({"summary"});
        QCOMPARE(table.status, 0);
        QVERIFY2(table.out.contains("40.0 % (2 of 5 units)"), qPrintable(table.out));
        // The line breaks at both ends pin the whole line, so the padding between step, name and
        // count is checked too.
        QVERIFY(table.out.contains(QRegularExpression("\n   4  chip model         2\n")));
    }

    // units the factory refused before flashing: counted as refused, never as a start, and a
    // unit refused twice is no unit flashed more than once
    void refusedUnitsCountApart()
    {
        ScopedWorkingDir dir;
        HistoryFixture file(dir.filePath("history.sqlite"), HistoryFixture::FirstVersion);
        // Start and end are the same and the duration is zero for all of them, as only the results
        // and serials matter to the counts.
        const auto attempt = [&file](int minute, const char *serial, const char *result) {
            const QString at = QStringLiteral("2026-12-16T04:%1:00.000Z").arg(minute, 2, 10, QLatin1Char('0'));
            file.add({{"started_at", at}, {"ended_at", at}, {"duration_ms", 0}, {"device_serial", serial},
                      {"result", result}});
        };
        attempt(0, "SN1", "success");
        attempt(1, "SN2", "refused");
        attempt(2, "SN2", "refused");
        attempt(3, "SN3", "failure");
        attempt(4, "", "not started");
        const Run run = reader({"summary", "--json"});
        QCOMPARE(run.status, 0);
        const QJsonObject s = QJsonDocument::fromJson(run.out.toUtf8()).object();
        QCOMPARE(s.value("attempts").toInt(), 5);
        QCOMPARE(s.value("refused").toInt(), 2);
        QCOMPARE(s.value("not_started").toInt(), 1);
        // SN1 and SN3 are the units. SN2 was only ever refused, and the attempt that did not start
        // has no serial.
        QCOMPARE(s.value("units").toInt(), 2);
        QCOMPARE(s.value("units_flashed_more_than_once").toArray(), QJsonArray());

        const Run table = reader({"summary"});
        QCOMPARE(table.status, 0);
        // The first number covers every record: 1 + 1 + 1 + 2 = 5.
        QVERIFY2(table.out.contains("5 (1 passed, 1 failed, 1 not started, 2 refused)"), qPrintable(table.out));
        QVERIFY2(table.out.contains("units flashed more than once\nnone\n"), qPrintable(table.out));
    }

    void portsAndReleases_data()
    {
        QTest::addColumn<bool>("olderFile");  // a file of the first version, without these fields
        QTest::addColumn<QStringList>("filters");
        QTest::addColumn<QString>("ports");
        QTest::addColumn<QString>("releases");
        // The two successes and the failure with LD 2.4.0, for instance, are not what the counts
        // show: it has one success and two failures, 3/1/2. Port 1-1.3 has two attempts but no
        // failure, since one never started. The ports follow their numbers, so 1-1.10 comes after
        // 1-1.3, where a plain text order would put it first; the records without a label come
        // last.
        QTest::newRow("the whole line") << false << QStringList{} << "1-1.2:2/1/1 1-1.3:2/1/0 1-1.10:2/1/1"
                                        << "LD 2.4.0:3/1/2 LD 2.10.0:2/1/0 -:2/1/1";
        QTest::newRow("one station") << false << QStringList{"--station", "station-2"} << "1-1.10:1/0/1"
                                     << "LD 2.4.0:1/0/1";
        QTest::newRow("one position") << false << QStringList{"--position", "1-1.2"} << "1-1.2:2/1/1"
                                       << "LD 2.4.0:2/1/1";
        // LD 2.10.0 was used for one success on 1-1.10 and one start on 1-1.3 that reached no
        // device, which counts as an attempt with no verdict: 1/0/0.
        QTest::newRow("one release") << false << QStringList{"--release", "LD 2.10.0"} << "1-1.3:1/0/0 1-1.10:1/1/0"
                                     << "LD 2.10.0:2/1/0";
        // The record forms no port group because its position is empty, but it still counts among
        // the attempts without a release label.
        QTest::newRow("the window's records: no position") << false << QStringList{"--front-end", "window"} << ""
                                                           << "-:1/0/1";
        // A first-version file has no positions or labels, so all seven attempts of writeLine fall
        // into the group without a name and no port is listed.
        QTest::newRow("a file of an older tool") << true << QStringList{} << "" << "-:7/3/3";
        // A filter on a field that the file does not have selects nothing; the run must still end
        // with status 0.
        QTest::newRow("a file of an older tool, by position") << true << QStringList{"--position", "1-1.2"} << ""
                                                              << "";
    }

    // summary --json: the attempts per port and per release label, as the database counts them
    void portsAndReleases()
    {
        QFETCH(bool, olderFile);
        QFETCH(QStringList, filters);
        QFETCH(QString, ports);
        QFETCH(QString, releases);
        ScopedWorkingDir dir;
        // Each branch has finished with its file before the reader runs: the fixture ends with
        // this block, and the other helper closes its own on return.
        if (olderFile) {
            HistoryFixture file(dir.filePath("history.sqlite"), HistoryFixture::FirstVersion);
            writeLine(file);
        } else {
            writePortsAndReleases(dir.filePath("history.sqlite"));
        }
        const Run run = reader(QStringList{"summary", "--json"} + filters);
        QCOMPARE(run.status, 0);
        const QJsonObject s = QJsonDocument::fromJson(run.out.toUtf8()).object();
        QCOMPARE(groupsText(s.value("yield_by_port").toArray(), "position"), ports);
        QCOMPARE(groupsText(s.value("attempts_by_release").toArray(), "release_label"), releases);

        // The same filters on list, so that the selected records themselves are looked at after
        // the groups made from them.
        const Run list = reader(QStringList{"list", "--json", "--limit", "0"} + filters);
        for (const QJsonValue &row : QJsonDocument::fromJson(list.out.toUtf8()).array()) {
            const QJsonObject record = row.toObject();
            // An unset field must be an empty string, not null or absent, and this holds for files
            // of the first version as well.
            for (const char *field : {"port_position", "front_end", "release_label", "release_list_sha256"})
                QVERIFY2(record.value(field).isString(), field);
        }
    }

    // the summary's own tables: a port's yield of its verdicts, the records without a release
    // label as "not released"
    void portsAndReleasesTables()
    {
        ScopedWorkingDir dir;
        writePortsAndReleases(dir.filePath("history.sqlite"));
        const Run run = reader({"summary"});
        QCOMPARE(run.status, 0);
        // The yield is passed / (passed + failed). Port 1-1.3 therefore has 1 / (1 + 0) = 100 %,
        // although only one of its two attempts passed.
        QVERIFY2(run.out.contains("\nyield by port (attempts without a position left out)\n"
                                  "position  attempts  passed  failed    yield\n"
                                  "1-1.2            2       1       1   50.0 %\n"
                                  "1-1.3            2       1       0  100.0 %\n"
                                  "1-1.10           2       1       1   50.0 %\n"),
                 qPrintable(run.out));
        // The pattern leaves the number of blanks open, so the widths of this table's columns are
        // not fixed by the test.
        QVERIFY2(run.out.contains(QRegularExpression("\nnot released +2 +1 +1 +50.0 %\n")), qPrintable(run.out));

        const Run json = reader({"summary", "--json", "--position", "1-1.3"});
        const QJsonArray port = QJsonDocument::fromJson(json.out.toUtf8()).object().value("yield_by_port").toArray();
        QCOMPARE(port.size(), 1);
        // The JSON gives the yield as a fraction, where the table above prints 100.0 %.
        QCOMPARE(port[0].toObject().value("yield").toDouble(), 1.0);

        // a position and a release label shown in the list only when a record has one
        const Run listed = reader({"list", "--limit", "0"});
        QVERIFY2(listed.out.startsWith("started (UTC)        station    position  result"), qPrintable(listed.out));
        // [^\n]* cannot cross a line break, so the position, the failure and the label have to
        // stand in the line of one record, the last one of station-2.
        QVERIFY(listed.out.contains(QRegularExpression("\n[^\n]*1-1.10 +failure[^\n]*LD 2.4.0 ")));
    }

    // the durations of the started attempts; one of a clock stepped back (below zero) or
    // forward (above an hour) is unknown: it counts in neither figure, only as unknown
    void durationFigures_data()
    {
        QTest::addColumn<QList<qint64>>("durationsMs");
        QTest::addColumn<qint64>("median");
        QTest::addColumn<qint64>("p95");
        QTest::addColumn<int>("unknown");
        // With no duration at all both figures are 0.
        QTest::newRow("none") << QList<qint64>{} << qint64(0) << qint64(0) << 0;
        QTest::newRow("one") << QList<qint64>{7000} << qint64(7000) << qint64(7000) << 0;
        // The median is (10000 + 11000) / 2 = 10500.
        QTest::newRow("twenty: the 19th is the 95th percentile")
            << QList<qint64>{1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000,
                             11000, 12000, 13000, 14000, 15000, 16000, 17000, 18000, 19000, 20000}
            << qint64(10500) << qint64(19000) << 0;
        // -3595000 is dropped before the figures are made. 4000 and 6000 remain, with their mean
        // as the median and the larger as the percentile: 0.95 * 2 is rounded up to the second
        // value.
        QTest::newRow("a clock stepped back during one") << QList<qint64>{4000, -3595000, 6000}
                                                         << qint64(5000) << qint64(6000) << 1;
        // 86404000 ms is a day and four seconds. The values left, 4000, 6000 and 5000, are not in
        // order, so a median of 5000 also shows that they are sorted first.
        QTest::newRow("a clock stepped forward a day during one") << QList<qint64>{4000, 86404000, 6000, 5000}
                                                                  << qint64(5000) << qint64(6000) << 1;
        QTest::newRow("an hour is still known") << QList<qint64>{3600000} << qint64(3600000) << qint64(3600000) << 0;
        // The nearest values outside either bound, one below zero and one above an hour. Together
        // with the case before, this fixes the upper bound to the millisecond.
        QTest::newRow("only unknown ones") << QList<qint64>{-1, 3600001} << qint64(0) << qint64(0) << 2;
    }

    void durationFigures()
    {
        QFETCH(QList<qint64>, durationsMs);
        QFETCH(qint64, median);
        QFETCH(qint64, p95);
        QFETCH(int, unknown);
        ScopedWorkingDir dir;
        HistoryFixture file(dir.filePath("history.sqlite"), HistoryFixture::FirstVersion);
        // Each attempt gets a serial of its own, so none is taken for a retry of the same unit.
        for (int i = 0; i < durationsMs.size(); ++i)
            file.add({{"duration_ms", durationsMs[i]}, {"device_serial", QStringLiteral("SN%1").arg(i)}});
        const Run run = reader({"summary", "--json"});
        QCOMPARE(run.status, 0);
        const QJsonObject s = QJsonDocument::fromJson(run.out.toUtf8()).object();
        QCOMPARE(s.value("median_duration_ms").toVariant().toLongLong(), median);
        QCOMPARE(s.value("p95_duration_ms").toVariant().toLongLong(), p95);
        QCOMPARE(s.value("unknown_durations").toInt(), unknown);

        const Run table = reader({"summary"});
        // The table mentions unknown durations only when there are some.
        QCOMPARE(table.out.contains("unknown durations"), unknown > 0);
        if (unknown == 1)
            QVERIFY2(table.out.contains("1 attempt (below zero or above an hour"), qPrintable(table.out));
    }

    void badInputGivesOneLine_data()
    {
        // Status 2 stands for a command line that is wrong in itself, status 1 for one that is
        // well formed but whose file, log or service cannot be used.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // $DATA stands for the temporary data directory, whose path is known only when the test
        // runs; the test replaces it before comparing.
        QTest::newRow("no history here") << QStringList{"list"} << 1
                                         << "history.sqlite: no such file in the current directory nor in "
                                            "$DATA/firmware-line-upgrade/ (the installed tool's working directory) "
                                            "nor in $DATA/firmware-line-station/ (the station's)";
        QTest::newRow("missing file") << QStringList{"summary", "--db", "gone.sqlite"} << 1
                                      << "gone.sqlite: no such file";
        QTest::newRow("a directory") << QStringList{"list", "--db", "."} << 1 << ".: not a file";
        QTest::newRow("a text file") << QStringList{"list", "--db", "notes.txt"} << 1
                                     << "notes.txt is not a history database (file is not a database)";
        QTest::newRow("another database") << QStringList{"list", "--db", "other.sqlite"} << 1
                                          << "other.sqlite is not a history database (it has no attempts table)";
        // The table has the right name but only an id column, and the message names the column
        // that was missed.
        QTest::newRow("a table of another shape")
            << QStringList{"list", "--db", "shape.sqlite"} << 1
            << "shape.sqlite is not a history database (its attempts table has no column station)";
        QTest::newRow("a file another program holds locked")
            << QStringList{"summary", "--db", "locked.sqlite"} << 1
            << "locked.sqlite: locked by another program (database is locked)";
        // The two escapes and the bell of the log come back as three replacement characters, so
        // quoting the bad line cannot control the terminal.
        QTest::newRow("a log with an escape sequence")
            << QStringList{"explain", "escape.txt"} << 1
            << "escape.txt: not a failure log: line 1 is not a line of a failure log: \"\uFFFD[2J\uFFFD]0;owned\uFFFD\"";
        QTest::newRow("a log that is a directory") << QStringList{"explain", "."} << 1
                                                   << ".: cannot read the file (not a regular file)";
        QTest::newRow("unknown filter") << QStringList{"list", "--colour", "red"} << 2
                                        << "Unknown option 'colour'. (see firmware-line-history list --help)";
        QTest::newRow("unknown front-end") << QStringList{"summary", "--front-end", "gui"} << 2
                                           << "--front-end 'gui' is not a front-end (window, station or flash)";
        QTest::newRow("unknown result") << QStringList{"list", "--result", "passed"} << 2
                                        << "--result 'passed' is not a result (success, failure or \"not started\")";
        QTest::newRow("bad time") << QStringList{"list", "--since", "yesterday"} << 2
                                  << "--since 'yesterday' is not a date or time (e.g. 2026-12-16 or 2026-12-16T04:30)";
        QTest::newRow("impossible date") << QStringList{"list", "--until", "2026-02-30"} << 2
                                         << "--until '2026-02-30' is not a date or time (e.g. 2026-12-16 or 2026-12-16T04:30)";
        QTest::newRow("bad limit") << QStringList{"list", "--limit", "-3"} << 2
                                   << "--limit '-3' is not a count (0 lists every record)";
        QTest::newRow("a history given twice") << QStringList{"summary", "--db", "a", "--db", "b"} << 2
                                               << "--db is given more than once (see firmware-line-history summary --help)";
        QTest::newRow("two sources") << QStringList{"list", "--db", "a", "--service", "b"} << 2
                                     << "--db and --service name two different histories: give one of them";
        // A libpq connection string consists of name=value settings separated by blanks, so a
        // blank and an equals sign in the name could add a setting of their own.
        QTest::newRow("a service name with settings in it")
            << QStringList{"list", "--service", "line host=elsewhere"} << 2
            << "'line host=elsewhere' is not a service name (letters, digits, '_', '.' and '-' only)";
        // The message ends at the colon because what follows is the connection error's own text;
        // the test compares only the start of the line.
        QTest::newRow("unreachable service") << QStringList{"summary", "--service", "closed"} << 1
                                             << "cannot reach service closed: ";
        QTest::newRow("unknown service") << QStringList{"summary", "--service", "nowhere"} << 1
                                         << "cannot reach service nowhere: ";
        QTest::newRow("export without a file") << QStringList{"export"} << 2
                                               << "export needs --csv FILE (- writes to standard output)";
        QTest::newRow("stray argument") << QStringList{"summary", "today"} << 2
                                        << "unexpected argument 'today' (see firmware-line-history summary --help)";
        QTest::newRow("unknown command") << QStringList{"show"} << 2
                                         << "unknown command 'show' (commands: list, export, summary, explain, replay, report; see "
                                            "firmware-line-history --help)";
    }

    // the installed program: one line on standard error, nothing from the drivers
    void badInputGivesOneLine()
    {
        // Every row gets the full set of files, whichever of them its arguments name.
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, message);
        ScopedWorkingDir dir;
        {
            QFile notes(dir.filePath("notes.txt"));
            QVERIFY(notes.open(QIODevice::WriteOnly));
            // SQLite files begin with a fixed header, which these bytes do not have. An empty file
            // would not do, since SQLite opens it as an empty database.
            notes.write(QByteArray(4096, 'x'));
        }
        {
            // The handle lives in a block of its own because removeDatabase, called after it,
            // warns about a connection still in use while any copy of it or query on it exists.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "other");
            for (const char *name : {"other.sqlite", "shape.sqlite"}) {
                db.setDatabaseName(dir.filePath(name));
                QVERIFY(db.open());
                QSqlQuery q(db);
                // Comparing with a QByteArray compares the characters; two plain char pointers
                // would compare addresses.
                QVERIFY(q.exec(name == QByteArray("other.sqlite") ? "CREATE TABLE t (x)" : "CREATE TABLE attempts (id)"));
                q.finish();
                db.close();
            }
        }
        QSqlDatabase::removeDatabase("other");
        {
            QFile log(dir.filePath("escape.txt"));
            QVERIFY(log.open(QIODevice::WriteOnly));
            log.write("\x1b[2J\x1b]0;owned\x07\nupgrade fail 4");
        }
        // a file of another journal mode, written by another program that holds it
        QSqlDatabase locker = QSqlDatabase::addDatabase("QSQLITE", "locker");
        locker.setDatabaseName(dir.filePath("locked.sqlite"));
        QVERIFY(locker.open());
        QSqlQuery(locker).exec(HistoryFixture::firstVersionTable());
        // In SQLite's rollback journal mode an exclusive transaction keeps readers out too,
        // whereas in WAL mode they would still get in. It stays open until the guard below runs,
        // so the started program meets the lock.
        QVERIFY(QSqlQuery(locker).exec("BEGIN EXCLUSIVE"));
        QVERIFY(QSqlQuery(locker).exec("INSERT INTO attempts (result) VALUES ('success')"));
        // Runs on every way out, including the early return of a failed check. The handle is
        // emptied before removeDatabase so that the connection is no longer in use, and as the
        // guard is newer than dir, the file is closed before its directory is removed.
        const auto unlock = qScopeGuard([&locker] {
            QSqlQuery(locker).exec("ROLLBACK");
            locker.close();
            locker = QSqlDatabase();
            QSqlDatabase::removeDatabase("locker");
        });
        // libpq's service file: one service on a port nobody listens on
        QFile services(dir.filePath("pg_service.conf"));
        QVERIFY(services.open(QIODevice::WriteOnly));
        services.write("[closed]\nhost=127.0.0.1\nport=9\ndbname=line\nuser=station\n");
        // Closing writes the buffered text to disk, so the program started below finds the whole
        // service file.
        services.close();

        // Hides the helper function of the same name for the rest of this test.
        QProcess reader;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both variables point into the temporary directory, so service files of the machine
        // itself cannot supply a service called closed or nowhere.
        env.insert("PGSERVICEFILE", services.fileName());
        env.insert("PGSYSCONFDIR", dir.path());
        // This directory is never created, so no history of an installed tool can be found in
        // place of the missing one.
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        reader.setProcessEnvironment(env);
        reader.setWorkingDirectory(dir.path());
        reader.start(READER_PROGRAM, arguments);
        QVERIFY(reader.waitForFinished(30000));
        const QString err = QString::fromUtf8(reader.readAllStandardError());
        QCOMPARE(reader.exitCode(), status);
        // Exactly one line break: a second line, from a database driver for instance, would fail
        // here.
        QCOMPARE(err.count('\n'), 1);
        message.replace("$DATA", dir.filePath("data"));
        QVERIFY2(err.startsWith("firmware-line-history: " + message), qPrintable(err));
        QVERIFY(!err.contains('\x1b') && !err.contains(QChar(0x202E)));
        // An error leaves standard output empty, so redirected output never holds part of a
        // message.
        QCOMPARE(reader.readAllStandardOutput(), QByteArray());
    }

    void everyCommandHasHelp_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // Fragments the help must contain, in any order, not its full text.
        QTest::addColumn<QStringList>("mentions");
        QTest::newRow("program") << QStringList{"--help"} << QStringList{"list", "export", "summary"};
        QTest::newRow("list") << QStringList{"list", "--help"}
                              << QStringList{"Usage: firmware-line-history list [options]", "--since", "--limit", "--json"};
        QTest::newRow("export") << QStringList{"export", "--help"}
                                << QStringList{"Usage: firmware-line-history export --csv FILE", "--serial", "--db"};
        QTest::newRow("summary") << QStringList{"summary", "--help"}
                                 << QStringList{"first-pass", "--service", "--image", "--json"};
    }

    // the manual page names every command and every option the program takes
    void theManualPageNamesEveryCommandAndOption()
    {
        QFile page(MANUAL_PAGE);
        QVERIFY(page.open(QIODevice::ReadOnly));
        // In a manual page's source a hyphen is written as \-, so an option has to be turned back
        // into the form the user types before it can be searched for.
        const QString text = QString::fromUtf8(page.readAll()).replace("\\-", "-");
        // Goes through the program's own list of commands and, below, the options in each one's
        // help, so an addition to the program fails here until the page mentions it.
        for (const ReaderCommand &command : readerCommands()) {
            QVERIFY2(text.contains(".B firmware-line-history " + command.name), qPrintable(command.name));
            const Run help = reader({command.name, "--help"});
            // MultilineOption lets ^ match at the start of each line of the help, not only at the
            // start of the text. Only an option that comes first on its line, after blanks, is
            // taken; one mentioned within a description is not.
            static const QRegularExpression option("^\\s+(--[a-z]+)", QRegularExpression::MultilineOption);
            for (auto it = option.globalMatch(help.out); it.hasNext();) {
                const QString name = it.next().captured(1);
                QVERIFY2(name == "--help" || text.contains(name), qPrintable(command.name + " " + name));
            }
        }
    }

    void everyCommandHasHelp()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, mentions);
        const Run run = reader(arguments);
        QCOMPARE(run.status, 0);
        // Help that was asked for is no error: it goes to standard output with status 0.
        QCOMPARE(run.err, QString());
        for (const QString &text : mentions)
            QVERIFY2(run.out.contains(text), qPrintable(text));
    }
};

// Creates a QCoreApplication, so the tests run without a display. The moc file is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestHistoryReader)
#include "test_history_reader.moc"
