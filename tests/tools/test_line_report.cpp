/*
 * Tests the line report at three depths: the figures computed from a history database, the yield
 * chart's pixels, and the finished HTML page, read as text and opened in headless Chromium. Most
 * tests write the same three-hour shift into a fresh database in a temporary working directory,
 * then either compute the figures directly or run the report command in-process and read back its
 * report.html. The expected numbers are worked out by hand from that shift, so a change to its
 * rows or their order changes expectations in several tests. The database and the logs must be
 * written before the report runs, because it reads them from disk.
 */
#include "history/station_history.h"
#include "history_source.h"
#include "reader_commands.h"
#include "report_charts.h"
#include "report_figures.h"
#include "row_filter.h"
#include "summary_figures.h"
#include "support/history_fixture.h"
#include "support/working_dir.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtTest>

#include <limits>

// The line report: its figures, and its page opened in a real headless browser, where the
// charts must show.

namespace {

// a chip-model failure as the tool logs it: the device reports LD-B7
const QByteArray kWrongModelLog = "OUT:  1e 4e 51 4d\nOUT:  1e 4e 51 4d\nIN:  78\nOUT:  d2 43 48 50\n"
                                  "IN:  d2 43 48 50 4c 44 2d 42 37 00 00 00 78\nupgrade fail 4";

// Gives a UTC time on the fixed day of the shift, each part padded to two digits: at(3, 0, 2) is
// 2026-12-16T03:00:02.000Z.
QString at(int hour, int minute, int second = 0)
{
    return QStringLiteral("2026-12-16T%1:%2:%3.000Z")
        .arg(hour, 2, 10, QLatin1Char('0'))
        .arg(minute, 2, 10, QLatin1Char('0'))
        .arg(second, 2, 10, QLatin1Char('0'));
}

// A shift of three hours: 02:00 all pass, 03:00 two chip-model failures (one unit retried),
// 04:00 a failure at block 8 whose log is missing, and a start without a device.
void writeShift(HistoryFixture &file)
{
    // Rows get their ids in the order they are added, and tests rely on them: 1 to 5 are the
    // passes from 02:00, 6 to 10 the attempts from 03:00 on, and 11 the start without a device.
    int serial = 0;
    // The seconds give both the end time and the duration, so the two agree, and must stay below
    // 60 to make a valid time. A null step marks a pass and selects the status message that goes
    // with it.
    const auto attempt = [&](int hour, int minute, int seconds, const QString &unit, const char *result,
                             QVariant step, const char *stepName, const char *log) {
        file.add({{"started_at", at(hour, minute)}, {"ended_at", at(hour, minute, seconds)},
                  {"duration_ms", seconds * 1000}, {"device_serial", unit}, {"result", result},
                  {"failed_step", step}, {"failed_step_name", stepName}, {"log_file", log},
                  {"status_message", step.isNull() ? "UPGRADE FIRMWARE SUCESS " : "upgrade fail"}});
    };
    for (int minute = 0; minute < 50; minute += 10)
        attempt(2, minute, 6, QStringLiteral("SN%1").arg(++serial), "success", QVariant(), "", "");
    // SN10 fails first and passes ten minutes later, so it counts as a unit that did not pass at
    // its first attempt. The log's name carries the end time, 03:00 plus 2 s, and must match the
    // name a test passes to writeLog.
    attempt(3, 0, 2, "SN10", "failure", 4, "chip model", "26-12-16 03-00-02log.txt");
    attempt(3, 10, 6, "SN10", "success", QVariant(), "", "");
    attempt(3, 20, 2, "SN11", "failure", 4, "chip model", "26-12-16 03-20-02log.txt");
    attempt(3, 30, 7, "SN12", "success", QVariant(), "", "");
    attempt(4, 0, 4, "SN13", "failure", 8, "data block", "26-12-16 04-00-04log.txt");
    // This row lies inside the shift, so tables that count all attempts show 11, while yields are
    // taken over the 10 attempts that passed or failed.
    file.add({{"started_at", at(4, 10)}, {"ended_at", at(4, 10)}, {"duration_ms", 0},
              {"result", "not started"}, {"device_serial", ""}, {"status_message", "hid device not found"}});
}

// Writes into Log under the current directory, so a ScopedWorkingDir must exist first. A failing
// QVERIFY here marks the test as failed but returns only from this helper; the calling test runs
// on.
void writeLog(const QString &name, const QByteArray &content)
{
    QDir().mkpath(QStringLiteral("Log"));
    QFile file(QStringLiteral("Log/") + name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

int runReport(const QStringList &arguments, QString *err = nullptr)
{
    QString out, errors;
    QTextStream outStream(&out), errStream(&errors);
    const int status = runReader(arguments, outStream, errStream);
    errStream.flush();
    if (err)
        *err = errors;
    return status;
}

// The period as times for the figures, and below as arguments for the command. All three constants
// must describe the same range, or the direct figures and the page would cover different rows.
const QDateTime kShiftStart = QDateTime::fromString(QStringLiteral("2026-12-16T02:00:00Z"), Qt::ISODate);
const QDateTime kShiftEnd = QDateTime::fromString(QStringLiteral("2026-12-16T04:59:59Z"), Qt::ISODate);
const QStringList kShiftPeriod{"--since", "2026-12-16T02:00Z", "--until", "2026-12-16T04:59:59Z"};

// the report's figures of the shift in the file
ReportFigures shiftFigures(const QString &path)
{
    HistoryDatabase history(HistorySource{path, QString()});
    RowFilter shift;
    shift.since = kShiftStart;
    shift.until = kShiftEnd;
    // One condition selects the rows for both the summary and the figures, so the two are drawn
    // from the same attempts.
    const SqlCondition where = shift.condition(history);
    return reportFigures(history, where, kShiftStart, kShiftEnd, summarize(history, where));
}

QStringList embeddedPngs(const QString &html)
{
    QStringList images;
    // The capture holds only the base64 text, without the data prefix, so callers can decode it
    // directly. Images come back in page order.
    static const QRegularExpression source(QStringLiteral("src=\"data:image/png;base64,([A-Za-z0-9+/=]+)\""));
    for (auto it = source.globalMatch(html); it.hasNext();)
        images << it.next().captured(1);
    return images;
}

// distinct colours in a coarse sample of the image: a blank page has one or two
int colourCount(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 3)
        for (int x = 0; x < image.width(); x += 3)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

// the same colour, give or take the browser's colour handling
bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) <= 6 && qAbs(a.green() - b.green()) <= 6 && qAbs(a.blue() - b.blue()) <= 6;
}

} // namespace

// QtTest runs the private slots in order, and a slot ending in _data first supplies the rows for
// the test of the same name. Tests that touch files each create their own working directory, so
// none depends on what another left behind.
class TestLineReport : public QObject
{
    Q_OBJECT

private slots:
    void figuresOfAShift();
    void unknownDurationsCountInNoBin_data();
    void unknownDurationsCountInNoBin();
    void yieldChartShowsEveryBucket_data();
    void yieldChartShowsEveryBucket();
    void pageHoldsChartsAndExplanations();
    void pageShowsPortsAndReleases_data();
    void pageShowsPortsAndReleases();
    void pageShowsItsChartsInABrowser();
};

void TestLineReport::figuresOfAShift()
{
    ScopedWorkingDir dir;
    HistoryFixture file(dir.filePath("history.sqlite"), HistoryFixture::FirstVersion);
    writeShift(file);
    const ReportFigures figures = shiftFigures(dir.filePath("history.sqlite"));

    QCOMPARE(figures.bucketHours, 1);
    QCOMPARE(figures.yield.size(), 3);
    QCOMPARE(figures.yield.at(0).startUtc, kShiftStart);
    QCOMPARE(figures.yield.at(0).passed, 5);
    // The 03:00 bucket has two passes, the retry of SN10 and SN12, against two failures.
    QCOMPARE(figures.yield.at(1).yield(), 0.5);
    QCOMPARE(figures.yield.at(2).failed, 1); // the start without a device counts nowhere
    QCOMPARE(figures.yield.at(2).passed, 0);

    QCOMPARE(figures.pareto.size(), 2);
    QCOMPARE(figures.pareto.at(0).step, 4);
    QCOMPARE(figures.pareto.at(0).failures, 2);
    // Steps are ordered by failures, the most frequent first: step 4 has 2 of the 3 failures, and
    // adding the one at step 8 brings the running share to 1.
    QCOMPARE(figures.pareto.at(0).cumulativeShare, 2.0 / 3);
    QCOMPARE(figures.pareto.at(1).cumulativeShare, 1.0);

    // 1 s bins from 0 to the longest attempt (7 s)
    QCOMPARE(figures.durations.size(), 8);
    QCOMPARE(figures.durations.at(2).attempts, 2);
    // The five passes from 02:00 and the retry of SN10 took 6 s each; the two chip-model failures
    // fill the 2 s bin.
    QCOMPARE(figures.durations.at(6).attempts, 6);
    QCOMPARE(figures.durations.at(7).attempts, 1);
    QCOMPARE(figures.durations.at(7).toSeconds, 8.0);
}

// A wall clock stepped during an attempt leaves a negative or absurd duration: the page is
// written all the same, the duration counts in no bin and no median, and the page says so.
void TestLineReport::unknownDurationsCountInNoBin_data()
{
    QTest::addColumn<qint64>("durationMs");
    // Both clock rows are a real attempt of 4 s with the step added: 4000 - 3600000 = -3596000 ms,
    // and 4000 + 86400000 = 86404000 ms.
    QTest::newRow("the clock stepped back an hour") << qint64(-3596000);
    QTest::newRow("the clock stepped forward a day") << qint64(86404000);
    // The lowest value has no positive counterpart in qint64, so code that negates it or takes its
    // absolute value would overflow.
    QTest::newRow("far below any") << qint64(std::numeric_limits<qint64>::min());
}

void TestLineReport::unknownDurationsCountInNoBin()
{
    QFETCH(qint64, durationMs);
    ScopedWorkingDir dir;
    HistoryFixture file(dir.filePath("history.sqlite"), HistoryFixture::FirstVersion);
    writeShift(file);
    file.add({{"started_at", at(4, 30)}, {"ended_at", at(4, 30, 4)}, {"duration_ms", durationMs},
              {"device_serial", "SN20"}});

    const ReportFigures figures = shiftFigures(dir.filePath("history.sqlite"));
    int binned = 0;
    for (const DurationBin &bin : figures.durations)
        binned += bin.attempts;
    QCOMPARE(binned, 10);  // the shift's ten attempts that reached a device, without the new one
    // The axis still ends after the longest known attempt of 7 s. Were the day-long duration let
    // in, 1 s bins would number over 86,000.
    QCOMPARE(figures.durations.size(), 8);

    QString err;
    QCOMPARE(runReport(QStringList{"report", "--html", "report.html"} + kShiftPeriod, &err), 0);
    QFile page("report.html");
    QVERIFY(page.open(QIODevice::ReadOnly));
    QVERIFY(page.readAll().contains("1 attempt with an unknown duration"));
}

// The yield chart draws the bar of a bucket wherever it lies in the period, also when the
// period's hours repeat on another day (the default last 24 hours begin and end in the same
// hour of the clock).
void TestLineReport::yieldChartShowsEveryBucket_data()
{
    QTest::addColumn<int>("bucketHours");
    QTest::addColumn<QString>("firstStart");
    QTest::addColumn<int>("buckets");
    // An index into the buckets, not a count: the one bucket that gets attempts. It must be less
    // than the number of buckets.
    QTest::addColumn<int>("withAttempts");

    // 25 hourly buckets from 08:00 end with one that starts at 08:00 the next day, so the first
    // and the last share a clock hour. A chart that told buckets apart by hour alone would merge
    // them; this row and the next put the attempts at either end.
    QTest::newRow("last 24 h, the current hour") << 1 << "2026-12-15T08:00:00Z" << 25 << 24;
    QTest::newRow("last 24 h, the first hour") << 1 << "2026-12-15T08:00:00Z" << 25 << 0;
    QTest::newRow("three days by hour, the last") << 1 << "2026-12-13T09:00:00Z" << 73 << 72;
    QTest::newRow("one morning, the middle hour") << 1 << "2026-12-16T06:00:00Z" << 5 << 2;
    // Twenty daily buckets from 20 December end on 8 January, so the axis crosses into a new year.
    QTest::newRow("a year's turn by day, the last") << 24 << "2026-12-20T00:00:00Z" << 20 << 19;
}

void TestLineReport::yieldChartShowsEveryBucket()
{
    QFETCH(int, bucketHours);
    QFETCH(QString, firstStart);
    QFETCH(int, buckets);
    QFETCH(int, withAttempts);
    ReportFigures figures;
    figures.bucketHours = bucketHours;
    const QDateTime first = QDateTime::fromString(firstStart, Qt::ISODate);
    for (int i = 0; i < buckets; ++i)
        figures.yield.append({first.addSecs(qint64(i) * bucketHours * 3600), 0, 0});
    // Four passes and one failure make the 80 % bar; the other buckets stay empty, so
    // pass-coloured pixels beyond the legend can only come from this one.
    figures.yield[withAttempts].passed = 4;
    figures.yield[withAttempts].failed = 1;

    const QImage chart = QImage::fromData(yieldChartPng(figures), "PNG");
    // Data that is not a readable PNG gives a null image of size 0 x 0, so this also catches a
    // failed encoding.
    QCOMPARE(chart.size(), kChartSize);
    // the bar, 80 % high, in the pass colour; the legend's marker alone has some 50 pixels
    int green = 0;
    for (int y = 0; y < chart.height(); ++y)
        for (int x = 0; x < chart.width(); ++x)
            green += near(chart.pixelColor(x, y), QColor(0x2e, 0x9e, 0x4f));
    QVERIFY2(green > 300, qPrintable(QStringLiteral("%1 pixels of the bar's colour").arg(green)));
}

void TestLineReport::pageHoldsChartsAndExplanations()
{
    ScopedWorkingDir dir;
    HistoryFixture file(dir.filePath("history.sqlite"), HistoryFixture::FirstVersion);
    writeShift(file);
    writeLog("26-12-16 03-00-02log.txt", kWrongModelLog);
    // Three cases of a log: the first is a real failure log, this one exists but holds no failure
    // log, and the one named by the 04:00 failure is deliberately not written.
    writeLog("26-12-16 03-20-02log.txt", "[NQ_CONFIG]\nHomeVID=0x7a3c\n");
    QString err;
    QCOMPARE(runReport(QStringList{"report", "--html", "report.html"} + kShiftPeriod, &err), 0);
    QFile page("report.html");
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());

    // three charts, drawn by Qt Charts and embedded
    const QStringList pngs = embeddedPngs(html);
    QCOMPARE(pngs.size(), 3);
    for (const QString &png : pngs) {
        const QImage chart = QImage::fromData(QByteArray::fromBase64(png.toLatin1()), "PNG");
        QCOMPARE(chart.size(), kChartSize);
        QVERIFY2(colourCount(chart) > 20, "a chart without drawing");
    }
    // The page must stand alone, with nothing fetched from the web. The check is on plain text, so
    // even an address in a namespace attribute or a link would fail it.
    QVERIFY(!html.contains(QStringLiteral("http://")) && !html.contains(QStringLiteral("https://")));

    QVERIFY(html.contains(QStringLiteral("66.7 %")));  // 6 of 9 units passed at the first attempt
    QVERIFY(html.contains(QStringLiteral("<td>SN10</td><td>2</td><td>failure, success</td>")));
    // the last failures, newest first, each linked to the explanation of its log
    const int missing = html.indexOf(QStringLiteral("26-12-16 04-00-04log.txt (not found in"));
    const int notALog = html.indexOf(QStringLiteral("26-12-16 03-20-02log.txt (not a failure log: line 1"));
    const int link = html.indexOf(QStringLiteral("<a href=\"#explain-station-1-6\">26-12-16 03-00-02log.txt</a>"));
    // indexOf gives -1 for text that is absent, so this chain proves both that the three entries
    // are there and that they run from 04:00 back to 03:00.
    QVERIFY(missing >= 0 && notALog > missing && link > notALog);
    const int explanation = html.indexOf(QStringLiteral("<h3 id=\"explain-station-1-6\">"));
    QVERIFY(explanation > link);
    QVERIFY(html.indexOf(QStringLiteral("the device reports model &quot;LD-B7&quot;, but the image is for "
                                        "&quot;LD-A1&quot;"), explanation) > 0);
}

void TestLineReport::pageShowsPortsAndReleases_data()
{
    QTest::addColumn<bool>("currentFile");  // false: a file of the first version, without these fields
    QTest::addColumn<QString>("ports");
    QTest::addColumn<QString>("releases");
    QTest::newRow("a file of an older tool")
        << false << "<p>Attempts without a USB port position are left out.</p>\n<p>None.</p>"
        << "<tr><td>not released</td><td>11</td><td>7</td><td>3</td><td>70.0 %</td></tr>";
    // odd records on 1-1.2, even ones on 1-1.1; the first six of a released image
    QTest::newRow("ports and a release")
        << true
        << "<tr><td>1-1.1</td><td>5</td><td>2</td><td>3</td><td>40.0 %</td></tr>\n"
           "<tr><td>1-1.2</td><td>6</td><td>5</td><td>0</td><td>100.0 %</td></tr>"
        << "<tr><td>LD-A1 2.4.0</td><td>6</td><td>5</td><td>1</td><td>83.3 %</td></tr>\n"
           "<tr><td>not released</td><td>5</td><td>2</td><td>2</td><td>50.0 %</td></tr>";
}

void TestLineReport::pageShowsPortsAndReleases()
{
    QFETCH(bool, currentFile);
    QFETCH(QString, ports);
    QFETCH(QString, releases);
    ScopedWorkingDir dir;
    const QString path = dir.filePath("history.sqlite");
    // StationHistory creates the database with the current fields, and its own block ends its life
    // before the fixture opens the same file.
    if (currentFile) {
        { StationHistory made(path); }
        HistoryFixture file(path);
        writeShift(file);
        // Traced by id: the even rows 2 and 4 passed while 6, 8 and 10 failed, giving 2 of 5 on
        // 1-1.1. The odd rows 1 to 9 passed and 11 never started, giving 5 of 5 on 1-1.2 despite
        // its 6 attempts. Rows 1 to 6 hold five passes and the first failure, hence 83.3 % for the
        // release.
        file.exec("UPDATE attempts SET port_position = '1-1.' || (id % 2 + 1),"
                  " release_label = CASE WHEN id <= 6 THEN 'LD-A1 2.4.0' ELSE '' END");
    } else {
        HistoryFixture file(path, HistoryFixture::FirstVersion);
        writeShift(file);
    }
    QCOMPARE(runReport(QStringList{"report", "--html", "report.html"} + kShiftPeriod), 0);
    QFile page("report.html");
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    const int portTable = html.indexOf("<h2>Yield by port</h2>");
    const int releaseTable = html.indexOf("<h2>Attempts by release</h2>");
    QVERIFY(portTable > 0 && releaseTable > portTable);
    // The search starts at the table's heading, so equal rows earlier in the page cannot satisfy
    // it. On failure the message shows the start of the table as written.
    QVERIFY2(html.indexOf(ports, portTable) > portTable, qPrintable(html.mid(portTable, 600)));
    QVERIFY2(html.indexOf(releases, releaseTable) > releaseTable, qPrintable(html.mid(releaseTable, 600)));
}

// Opens the page in headless Chromium: its screenshot shows the charts' colours, and every
// image of the page has loaded.
void TestLineReport::pageShowsItsChartsInABrowser()
{
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        QSKIP("chromium is not installed (scripts/install-deps installs it)");
    ScopedWorkingDir dir;
    HistoryFixture file(dir.filePath("history.sqlite"), HistoryFixture::FirstVersion);
    writeShift(file);
    writeLog("26-12-16 03-00-02log.txt", kWrongModelLog);
    QCOMPARE(runReport(QStringList{"report", "--html", "report.html"} + kShiftPeriod), 0);

    // The virtual time budget lets Chromium run the page's clock ahead by 5 s before it captures,
    // so loading and scripts can finish. Hidden scrollbars keep their pixels out of the
    // screenshot.
    const QStringList common{"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                             "--disable-background-networking", "--disable-component-update", "--disable-sync",
                             "--hide-scrollbars", "--virtual-time-budget=5000"};
    // Each run gets its own profile directory, so the two runs share no state. The result is true
    // when the browser ended by itself within 90 s, whatever its exit code, which is why the
    // caller also checks that the screenshot exists. Both output streams are collected for the
    // messages.
    const auto browse = [&](const QString &profile, const QStringList &arguments, QByteArray *out) {
        QProcess browser;
        browser.start(chromium, common + QStringList{"--user-data-dir=" + dir.filePath(profile)} + arguments);
        const bool done = browser.waitForFinished(90000);
        if (!done)
            browser.kill();
        *out = browser.readAllStandardOutput() + browser.readAllStandardError();
        return done && browser.exitStatus() == QProcess::NormalExit;
    };

    QByteArray output;
    const QString url = QUrl::fromLocalFile(dir.filePath("report.html")).toString();
    const QString shot = dir.filePath("report.png");
    // A browser that cannot run here says nothing about the report, so the test is skipped, not
    // failed. Once this run has worked, a failure of the second one does fail the test.
    if (!browse("profile-shot", {"--window-size=1000,1500", "--screenshot=" + shot, url}, &output)
        || !QFile::exists(shot))
        QSKIP(qPrintable("chromium could not start or take a screenshot: " + QString::fromUtf8(output.right(400))));
    const QImage screenshot(shot);
    QCOMPARE(screenshot.size(), QSize(1000, 1500));
    QVERIFY2(colourCount(screenshot) > 50, "the screenshot is blank");
    // the bars of the charts: green (yield) and red (failures) in the browser's drawing
    int green = 0, red = 0;
    for (int y = 0; y < screenshot.height(); ++y) {
        for (int x = 0; x < screenshot.width(); ++x) {
            const QColor colour = screenshot.pixelColor(x, y);
            green += near(colour, QColor(0x2e, 0x9e, 0x4f));
            red += near(colour, QColor(0xc8, 0x3b, 0x3b));
        }
    }
    // The limits ask for areas the size of bars, well above what legend markers alone would give.
    QVERIFY2(green > 2000 && red > 1000, qPrintable(QStringLiteral("green %1, red %2").arg(green).arg(red)));

    // the images decoded in the browser at their size: a copy of the page that reports them
    QFile page(dir.filePath("report.html"));
    QVERIFY(page.open(QIODevice::ReadOnly));
    QByteArray probe = page.readAll();
    // After the load event the script counts the images that have the chart's natural size and
    // stores the number on the body, where the dumped DOM shows it as data-loaded. The size is
    // needed because a broken image also reports complete. The script itself never spells
    // data-loaded, so its own text in the dump cannot match.
    probe.replace("</body>", QStringLiteral("<script>window.addEventListener('load', () => { "
                                            "document.body.dataset.loaded = Array.from(document.images).filter("
                                            "i => i.complete && i.naturalWidth == %1 && i.naturalHeight == %2)"
                                            ".length; });</script></body>")
                                 .arg(kChartSize.width())
                                 .arg(kChartSize.height())
                                 .toUtf8());
    QFile probePage(dir.filePath("probe.html"));
    QVERIFY(probePage.open(QIODevice::WriteOnly));
    probePage.write(probe);
    // Closing writes the buffered page to disk before the browser opens it.
    probePage.close();
    QVERIFY(browse("profile-dom", {"--dump-dom", QUrl::fromLocalFile(probePage.fileName()).toString()}, &output));
    QVERIFY2(output.contains("data-loaded=\"3\""), output.right(400).constData());
}

// Supplies main with the application object that drawing the charts needs. The moc file is
// included below because the Q_OBJECT class is declared in this source file, not in a header.
QTEST_MAIN(TestLineReport)
#include "test_line_report.moc"
