/*
 * Builds the station's window and keeps it current. Data comes in two ways: signals of the station
 * and its port pipelines bring new ports, progress and verdicts as they happen, while one timer
 * paints the progress the tiles have kept and rereads the totals. The map of tiles and the sorted
 * list of positions are shared by the code that adds, lays out and updates tiles, and the column
 * count last used tells whether a new layout is needed. The window also works without a station,
 * then showing zero totals and no tiles.
 */
#include "station_window.h"

#include "diagnosis/explanation.h"
#include "diagnosis/explanation_output.h"
#include "diagnosis/failure_log.h"
#include "text/shown_text.h"
#include "hid/position_order.h"
#include "station/line_station.h"
#include "station/port_pipeline.h"
#include "upgrade/attempt_log.h"
#include "station/station_look.h"
#include "station/window/port_tile.h"

#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// the most columns of tiles: more ports wrap to further rows
constexpr int kMostColumns = 4;
// The window's passes: each one shows the progress values the tiles kept since the last,
// every second one also the running times and the totals, so that what changes in the window
// is painted together, once a pass, rather than a tile at a time as each value comes.
constexpr int kPassMs = 125;
constexpr int kPassesPerClock = 2; // the running time refreshed four times a second

} // namespace

// The rows appear from top to bottom in the order they are added here. Everything up to
// showTotals() must cope with a null station, and everything after the early return may rely on
// one.
StationWindow::StationWindow(LineStation *station, const QMap<QString, QString> &portNames,
                             const QStringList &problems, QWidget *parent)
    : QWidget(parent)
    , station(station)
    , names(portNames)
    , grid(new QGridLayout)
    , totalsLabel(new QLabel(this))
    , leftAloneLabel(new QLabel(this))
    , factoryLabel(new QLabel(this))
    , unrecordedLabel(new QLabel(this))
{
    setWindowTitle(QStringLiteral("firmware-line-station"));
    auto *layout = new QVBoxLayout(this);
    // the window may become narrower than its tiles in a row: they are then put in fewer columns
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    auto *image = new QLabel(station ? station_look::imageText(station->job()) : QStringLiteral("Image: none"), this);
    image->setObjectName(QStringLiteral("label_image"));
    image->setTextFormat(Qt::PlainText);
    image->setTextInteractionFlags(Qt::TextSelectableByMouse);
    image->setWordWrap(true);
    layout->addWidget(image);
    totalsLabel->setObjectName(QStringLiteral("label_totals"));
    totalsLabel->setWordWrap(true);
    layout->addWidget(totalsLabel);
    leftAloneLabel->setObjectName(QStringLiteral("label_leftAlone"));
    leftAloneLabel->setWordWrap(true);
    leftAloneLabel->setTextFormat(Qt::PlainText);
    layout->addWidget(leftAloneLabel);
    factoryLabel->setObjectName(QStringLiteral("label_factory"));
    // Hidden until showFactoryStatus() brings a text that is not empty, so that a station without
    // a factory link has no blank row.
    factoryLabel->hide();
    layout->addWidget(factoryLabel);
    unrecordedLabel->setObjectName(QStringLiteral("label_unrecorded"));
    unrecordedLabel->setTextFormat(Qt::PlainText);
    unrecordedLabel->setStyleSheet(QStringLiteral("color: red"));
    unrecordedLabel->setWordWrap(true);
    unrecordedLabel->hide();
    layout->addWidget(unrecordedLabel);
    // how the station learns of the bus, when it is not by udev's events
    auto *busLabel = new QLabel(this);
    busLabel->setObjectName(QStringLiteral("label_bus"));
    busLabel->setTextFormat(Qt::PlainText);
    busLabel->setWordWrap(true);
    // Used both for the state at start and as the slot for later changes. The label is the
    // connection's context object, so the connection ends when the label is destroyed.
    const auto showBusNotice = [busLabel](const QString &text) {
        busLabel->setText(text);
        busLabel->setVisible(!text.isEmpty());
    };
    // Read once by hand, because a notice emitted before the connection below was made would not
    // reach the label.
    showBusNotice(station ? station->busNoticeText() : QString());
    if (station)
        connect(station, &LineStation::busNotice, busLabel, showBusNotice);
    layout->addWidget(busLabel);
    if (!problems.isEmpty()) {
        QStringList shown;
        for (const QString &problem : problems)
            shown << shownText(problem);
        auto *problemLabel = new QLabel(shown.join(QLatin1Char('\n')), this);
        problemLabel->setTextFormat(Qt::PlainText);
        problemLabel->setObjectName(QStringLiteral("label_problems"));
        problemLabel->setStyleSheet(QStringLiteral("color: red"));
        problemLabel->setWordWrap(true);
        layout->addWidget(problemLabel);
    }
    // The grid was created without a parent; adding it here hands it to the window's layout, which
    // then owns it.
    layout->addLayout(grid);
    layout->addStretch();
    // Called before the null check, so that a window without a station shows its zeros too.
    showTotals();
    if (!station)
        return;
    // Ports known already get their tiles here and later ones through portAdded. A position that
    // comes both ways does no harm, as addTile() ignores one it already has.
    for (const QString &position : station->positions())
        addTile(position);
    connect(station, &LineStation::portAdded, this, &StationWindow::addTile);
    connect(station, &LineStation::portFinished, this, &StationWindow::portFinished);
    connect(station, &LineStation::leftAlone, this, &StationWindow::showLeftAlone);
    auto *pass = new QTimer(this);
    // The counter lives in the lambda, which must be mutable to change it. It runs 1, 0, 1, 0: the
    // pass at 125 ms shows progress only, the one at 250 ms also the running times and totals.
    connect(pass, &QTimer::timeout, this, [this, passes = 0]() mutable {
        passes = (passes + 1) % kPassesPerClock;
        const bool clock = passes == 0;
        for (PortTile *tile : qAsConst(tiles)) {
            tile->showPendingProgress();
            if (clock)
                tile->tick();
        }
        if (clock)
            showTotals();
    });
    pass->start(kPassMs);
}

// Makes the tile for a position seen for the first time and wires the port's pipeline straight to
// it, so these signals do not pass through the window. It needs a station that has a pipeline for
// this position.
void StationWindow::addTile(const QString &position)
{
    if (tiles.contains(position))
        return;
    auto *tile = new PortTile(position, names.value(position), this);
    tiles.insert(position, tile);
    // in the order of the positions' numbers, whatever order they were seen in
    tileOrder = tiles.keys();
    std::sort(tileOrder.begin(), tileOrder.end(), positionBefore);
    // Zero matches no real column count, so placeTiles() must lay the grid out again. Without it a
    // fifth tile in a window four columns wide would never enter the grid, as the count stays 4.
    placedColumns = 0;
    placeTiles();
    PortPipeline *port = station->pipeline(position);
    connect(port, &PortPipeline::started, tile, &PortTile::unitStarted);
    connect(port, &PortPipeline::progressChanged, tile, &PortTile::showProgress);
    connect(port, &PortPipeline::stepLabelChanged, tile, &PortTile::showStep);
    connect(tile, &PortTile::failedTileClicked, this, &StationWindow::showExplanation);
}

// Runs at every step of a resize, which stays cheap because placeTiles() returns early while the
// number of columns is the same.
void StationWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeTiles();
}

// Takes the widest tile as the width of all, then finds how many fit: n tiles need n widths and n
// - 1 spacings, hence one spacing is added to the room. With tiles of 240 and a spacing of 6, a
// room of 978 gives 984 / 246 = 4 columns, and 977 gives 3.
void StationWindow::placeTiles()
{
    // With no tile the column count below would come out as 0; past this point it is at least 1.
    if (tiles.isEmpty())
        return;
    int tileWidth = 0;
    for (PortTile *tile : qAsConst(tiles))
        tileWidth = std::max({tileWidth, tile->minimumWidth(), tile->minimumSizeHint().width()});
    const QMargins margins = layout()->contentsMargins();
    // A layout may report a negative spacing when the style gives no single value, which would
    // spoil the sum below.
    const int spacing = std::max(0, grid->horizontalSpacing());
    const int width = this->width() - margins.left() - margins.right();
    const int fit = std::max(1, (width + spacing) / std::max(1, tileWidth + spacing));
    const int columns = std::min({fit, kMostColumns, int(tileOrder.size())});
    if (columns == placedColumns)
        return;
    placedColumns = columns;
    // Only takes the tiles out of the layout; they remain children of the window and are put back
    // just below.
    for (PortTile *tile : qAsConst(tiles))
        grid->removeWidget(tile);
    // With 6 tiles in 4 columns, index 5 goes to row 1, column 1.
    for (int index = 0; index < tileOrder.size(); ++index)
        grid->addWidget(tiles.value(tileOrder.at(index)), index / columns, index % columns);
    // columns no longer used take no room
    for (int column = 0; column < grid->columnCount(); ++column)
        grid->setColumnStretch(column, column < columns ? 1 : 0);
}

void StationWindow::portFinished(const PortResult &result)
{
    const LineStation::PortCounts counts = station->counts(result.position);
    // A position without a tile gives null here; its result still reaches the list of unrecorded
    // units and the totals.
    if (PortTile *tile = tiles.value(result.position))
        tile->showVerdict(result, counts.passed, counts.failed);
    // a unit the history does not hold yet: the line must know which one
    if (!result.recordError.isEmpty()) {
        // All four texts go into one arg() call, which fills the places in a single pass. With
        // chained calls, a "%1" inside a serial or an error text would be taken for a place to
        // fill.
        unrecorded << QStringLiteral("not recorded: port %1, serial %2, %3 (%4)")
                          .arg(result.position, result.serial.isEmpty() ? QStringLiteral("-") : shownText(result.serial),
                               portVerdictText(result.verdict), shownText(result.recordError));
        // The 21st entry pushes out the oldest, which keeps the label from growing without end.
        while (unrecorded.size() > kUnrecordedShown)
            unrecorded.removeFirst();
        unrecordedLabel->setText(unrecorded.join(QLatin1Char('\n')));
        unrecordedLabel->show();
    }
    // Refreshed at once, so that the totals agree with the tile's new verdict without waiting for
    // the timer.
    showTotals();
}

void StationWindow::showTotals()
{
    totalsLabel->setText(station ? station_look::totalsText(station->passedTotal(), station->failedTotal(),
                                                            station->runningMs())
                                 : station_look::totalsText(0, 0, 0));
}

void StationWindow::showLeftAlone(const QStringList &positions, int unknownPositions)
{
    leftAloneLabel->setText(station_look::leftAloneText(positions, unknownPositions));
}

void StationWindow::showFactoryStatus(const QString &text)
{
    factoryLabel->setText(text);
    factoryLabel->setVisible(!text.isEmpty());
}

// Prefers the saved log file and falls back on the log kept in the result. It is static and uses
// nothing of the window, so it can be called without one.
QString StationWindow::explanationOf(const PortResult &result, const QString &logDir)
{
    QByteArray content;
    QFile file(logDir + QLatin1Char('/') + result.logFile);
    // An empty name would make the path that of the directory itself. The read is capped, so a
    // file of unexpected size cannot fill the memory.
    if (!result.logFile.isEmpty() && file.open(QIODevice::ReadOnly))
        content = file.read(kFailureLogSizeLimit);
    // A file that cannot be opened, or is empty, is treated like one that was never saved.
    if (content.isEmpty()) {
        // the log was not saved: the attempt's own, closed as the file would have been
        QString log = result.outcome.log;
        appendClosingMessage(log, result.outcome.message);
        content = log.toUtf8();
    }
    const Explanation explanation = explainFailureLog(content);
    QString text = QStringLiteral("Port %1, serial number %2\nFailure log: %3\n\n")
                       .arg(result.position, result.serial.isEmpty() ? QStringLiteral("-") : shownText(result.serial),
                            result.logFile.isEmpty() ? QStringLiteral("not saved: ") + result.logError
                                                     : result.logFile);
    // The lines on port, serial and log file are kept even when the log cannot be explained.
    if (!explanation.ok)
        return text + QStringLiteral("not a failure log: ") + explanation.error;
    return text + explanationText(explanation);
}

void StationWindow::showExplanation(const PortResult &result)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Port %1").arg(result.position),
                    explanationOf(result, station->job().logDir), QMessageBox::Close, this);
    // Set explicitly, because the default guesses the format and could take text from a log for
    // markup.
    box.setTextFormat(Qt::PlainText);
    // Blocks this method until the box is closed, but runs an event loop of its own, so the timer
    // goes on updating the tiles behind it.
    box.exec();
}
