#include "station_window.h"

#include "diagnosis/explanation.h"
#include "diagnosis/explanation_output.h"
#include "diagnosis/failure_log.h"
#include "diagnosis/shown_text.h"
#include "hid/position_order.h"
#include "history/record_fields.h"
#include "station/line_station.h"
#include "station/port_pipeline.h"
#include "upgrade/attempt_log.h"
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

QString imageText(const StationJob &job)
{
    AttemptRecord facts;
    // named by its file's hash, as the records and the release list name it
    setImageFields(facts, job.imagePath, job.admitted.fileSha256, job.image.bytes, job.image.bootImage, job.allErase,
                   job.image.blockTotal);
    QString text = QStringLiteral("Image: %1  model %2  SHA-256 %3  (%4 bytes, %5 blocks)")
                       .arg(shownText(job.imagePath), shownText(facts.chipModel), facts.imageSha256)
                       .arg(job.image.bytes.size())
                       .arg(job.image.blockTotal);
    if (!job.releaseLabel.isEmpty())
        text += QStringLiteral("  release %1").arg(shownText(job.releaseLabel));
    return text;
}

} // namespace

StationWindow::StationWindow(LineStation *station, const QMap<QString, QString> &portNames,
                             const QStringList &problems, QWidget *parent)
    : QWidget(parent)
    , station(station)
    , names(portNames)
    , grid(new QGridLayout)
    , totalsLabel(new QLabel(this))
    , leftAloneLabel(new QLabel(this))
    , factoryLabel(new QLabel(this))
{
    setWindowTitle(QStringLiteral("firmware-line-station"));
    auto *layout = new QVBoxLayout(this);
    // the window may become narrower than its tiles in a row: they are then put in fewer columns
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    auto *image = new QLabel(station ? imageText(station->job()) : QStringLiteral("Image: none"), this);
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
    factoryLabel->hide();
    layout->addWidget(factoryLabel);
    // how the station learns of the bus, when it is not by udev's events
    auto *busLabel = new QLabel(this);
    busLabel->setObjectName(QStringLiteral("label_bus"));
    busLabel->setTextFormat(Qt::PlainText);
    busLabel->setWordWrap(true);
    const auto showBusNotice = [busLabel](const QString &text) {
        busLabel->setText(text);
        busLabel->setVisible(!text.isEmpty());
    };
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
    layout->addLayout(grid);
    layout->addStretch();
    showTotals();
    if (!station)
        return;
    for (const QString &position : station->positions())
        addTile(position);
    connect(station, &LineStation::portAdded, this, &StationWindow::addTile);
    connect(station, &LineStation::portFinished, this, &StationWindow::portFinished);
    connect(station, &LineStation::leftAlone, this, &StationWindow::showLeftAlone);
    auto *clock = new QTimer(this);
    connect(clock, &QTimer::timeout, this, [this] {
        for (PortTile *tile : qAsConst(tiles))
            tile->tick();
        showTotals();
    });
    clock->start(250);
}

void StationWindow::addTile(const QString &position)
{
    if (tiles.contains(position))
        return;
    auto *tile = new PortTile(position, names.value(position), this);
    tiles.insert(position, tile);
    // in the order of the positions' numbers, whatever order they were seen in
    tileOrder = tiles.keys();
    std::sort(tileOrder.begin(), tileOrder.end(), positionBefore);
    placedColumns = 0;
    placeTiles();
    PortPipeline *port = station->pipeline(position);
    connect(port, &PortPipeline::started, tile, &PortTile::unitStarted);
    connect(port, &PortPipeline::progressChanged, tile, &PortTile::showProgress);
    connect(port, &PortPipeline::stepLabelChanged, tile, &PortTile::showStep);
    connect(tile, &PortTile::failedTileClicked, this, &StationWindow::showExplanation);
}

void StationWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeTiles();
}

void StationWindow::placeTiles()
{
    if (tiles.isEmpty())
        return;
    int tileWidth = 0;
    for (PortTile *tile : qAsConst(tiles))
        tileWidth = std::max({tileWidth, tile->minimumWidth(), tile->minimumSizeHint().width()});
    const QMargins margins = layout()->contentsMargins();
    const int spacing = std::max(0, grid->horizontalSpacing());
    const int width = this->width() - margins.left() - margins.right();
    const int fit = std::max(1, (width + spacing) / std::max(1, tileWidth + spacing));
    const int columns = std::min({fit, kMostColumns, int(tileOrder.size())});
    if (columns == placedColumns)
        return;
    placedColumns = columns;
    for (PortTile *tile : qAsConst(tiles))
        grid->removeWidget(tile);
    for (int index = 0; index < tileOrder.size(); ++index)
        grid->addWidget(tiles.value(tileOrder.at(index)), index / columns, index % columns);
    // columns no longer used take no room
    for (int column = 0; column < grid->columnCount(); ++column)
        grid->setColumnStretch(column, column < columns ? 1 : 0);
}

void StationWindow::portFinished(const PortResult &result)
{
    const LineStation::PortCounts counts = station->counts(result.position);
    if (PortTile *tile = tiles.value(result.position))
        tile->showVerdict(result, counts.passed, counts.failed);
    showTotals();
}

void StationWindow::showTotals()
{
    const int passed = station ? station->passedTotal() : 0;
    const int failed = station ? station->failedTotal() : 0;
    const int total = passed + failed;
    const qint64 ms = station ? station->runningMs() : 0;
    const QString yield = total ? QStringLiteral("%1 %").arg(100.0 * passed / total, 0, 'f', 1) : QStringLiteral("-");
    const QString perHour = ms > 0 && total ? QString::number(qRound64(total * 3600000.0 / ms)) : QStringLiteral("-");
    totalsLabel->setText(QStringLiteral("Passed %1   Failed %2   Yield %3   Devices per hour %4")
                             .arg(passed)
                             .arg(failed)
                             .arg(yield, perHour));
}

void StationWindow::showLeftAlone(const QStringList &positions, int unknownPositions)
{
    QStringList parts;
    if (!positions.isEmpty())
        parts << QStringLiteral("left alone (not in Ports): %1").arg(positions.join(QStringLiteral(", ")));
    if (unknownPositions > 0)
        parts << QStringLiteral("%1 device(s) whose port cannot be read: not started").arg(unknownPositions);
    leftAloneLabel->setText(parts.join(QStringLiteral("   ")));
}

void StationWindow::showFactoryStatus(const QString &text)
{
    factoryLabel->setText(text);
    factoryLabel->setVisible(!text.isEmpty());
}

QString StationWindow::explanationOf(const PortResult &result, const QString &logDir)
{
    QByteArray content;
    QFile file(logDir + QLatin1Char('/') + result.logFile);
    if (!result.logFile.isEmpty() && file.open(QIODevice::ReadOnly))
        content = file.read(kFailureLogSizeLimit);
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
    if (!explanation.ok)
        return text + QStringLiteral("not a failure log: ") + explanation.error;
    return text + explanationText(explanation);
}

void StationWindow::showExplanation(const PortResult &result)
{
    QMessageBox box(QMessageBox::Information, QStringLiteral("Port %1").arg(result.position),
                    explanationOf(result, station->job().logDir), QMessageBox::Close, this);
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
