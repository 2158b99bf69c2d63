/*
 * Shows the window for a job of eight ports at several sizes and measures where its labels and
 * tiles land. The station is built but never started, so the layout is tested without any unit or
 * verdict. Long texts in the job, a port's name and the problem line press on the width.
 */
#include "files/image_rules.h"
#include "station/line_station.h"
#include "station/window/station_window.h"

#include <QLabel>
#include <QSet>
#include <QtTest>

// The station window on small screens: its lines wrap and its tiles reflow, so that nothing
// lies beyond the window's edge.

namespace {

constexpr int kPorts = 8;

StationJob eightPortJob()
{
    StationJob job;
    QStringList setting;
    for (int port = 1; port <= kPorts; ++port)
        setting << QStringLiteral("1-1.%1").arg(port);
    job.ports = PortPattern::parse(setting);
    job.namedPorts = setting;
    QByteArray image(6000, '\x5a');
    // Eight characters replace eight bytes, trailing spaces included, so the image keeps its 6000
    // bytes; a shorter text would shrink it.
    image.replace(16, 8, "LD-A1   ");
    job.image = AttemptImage{image, blockCount(image.size()), false};
    // a path as long as the line's image folders make them
    job.imagePath = QStringLiteral("/srv/line/images/release-2026-12-17/product-family-r4ka/r4ka-1.2.0-final.bin");
    job.releaseLabel = QStringLiteral("r4ka 1.2.0 for the December build");
    return job;
}

} // namespace

class TestStationWindow : public QObject
{
    Q_OBJECT

private slots:
    void fitsTheScreen_data();
    void fitsTheScreen();
};

void TestStationWindow::fitsTheScreen_data()
{
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<int>("columns");

    QTest::newRow("1024 x 768: four columns, two rows") << QSize(1024, 768) << 4;
    QTest::newRow("1280 x 800: still four columns") << QSize(1280, 800) << 4;
    QTest::newRow("800 x 700: three columns") << QSize(800, 700) << 3;
    // Eight tiles in two columns make four rows, hence the taller size.
    QTest::newRow("520 wide: two columns") << QSize(520, 900) << 2;
}

// the image line, the totals and every tile lie within the window, and the tiles of one row
// share it
void TestStationWindow::fitsTheScreen()
{
    QFETCH(QSize, screen);
    QFETCH(int, columns);
    // Declared before the window that points to it, so it is destroyed after it.
    LineStation station(eightPortJob(), QString());
    QMap<QString, QString> names{{QStringLiteral("1-1.1"), QStringLiteral("left front, by the conveyor")}};
    StationWindow window(&station, names, {QStringLiteral("a problem that takes a long line to say, as "
                                                          "some of them do when a file cannot be read")});
    window.resize(screen);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The bounds below come from the window itself, so a window that grew to fit its contents
    // would pass them; this check rules that out.
    QCOMPARE(window.size(), screen);

    const QRect inside = window.rect();
    // geometry() is relative to a widget's parent, so comparing it with the window's rect relies
    // on the labels and tiles lying directly in the window.
    for (QLabel *label : window.findChildren<QLabel *>(QRegularExpression(QStringLiteral("^label_")))) {
        if (label->isVisible())
            QVERIFY2(inside.contains(label->geometry()), qPrintable(label->objectName()));
    }
    // Distinct left edges count the columns, even with a last row that is not full: three columns
    // hold 3, 3 and 2 tiles and still give three edges.
    QSet<int> lefts;
    for (int port = 1; port <= kPorts; ++port) {
        const QString name = QStringLiteral("tile_1-1.%1").arg(port);
        auto *tile = window.findChild<QWidget *>(name);
        QVERIFY2(tile && tile->isVisible(), qPrintable(name));
        QVERIFY2(inside.contains(tile->geometry()), qPrintable(name));
        lefts << tile->geometry().left();
    }
    QCOMPARE(lefts.size(), columns);
}

QTEST_MAIN(TestStationWindow)
#include "test_station_window.moc"
