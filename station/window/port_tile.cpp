#include "port_tile.h"

#include "text/shown_text.h"
#include "station/station_look.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

using station_look::secondsText;

PortTile::PortTile(const QString &position, const QString &name, QWidget *parent)
    : QFrame(parent)
    , serialLabel(new QLabel(station_look::kNoSerialText, this))
    , stepLabel(new QLabel(station_look::kWaitingText, this))
    , progress(new QProgressBar(this))
    , timeLabel(new QLabel(this))
    , countLabel(new QLabel(station_look::countsText(0, 0), this))
{
    setObjectName(QStringLiteral("tile_") + position);
    setFrameShape(QFrame::Box);
    setAutoFillBackground(true);
    setMinimumWidth(220);
    auto *layout = new QVBoxLayout(this);
    // the name comes from the settings file, the serial number from the unit: plain text,
    // never markup, with what would hide or reorder the text around it escaped
    auto *title = new QLabel(shownText(name.isEmpty() ? position : QStringLiteral("%1  %2").arg(position, name)), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);
    title->setWordWrap(true);
    layout->addWidget(serialLabel);
    // a long failure message wraps within the tile rather than widening every column
    stepLabel->setWordWrap(true);
    layout->addWidget(stepLabel);
    layout->addWidget(progress);
    layout->addWidget(timeLabel);
    layout->addWidget(countLabel);
    progress->setValue(0);
    for (QLabel *label : findChildren<QLabel *>())
        label->setTextFormat(Qt::PlainText);
    setColour(QColor(station_look::kIdleColour));
}

void PortTile::unitStarted(const QString &serial)
{
    sinceStart.start();
    pendingValue = -1;
    serialLabel->setText(station_look::serialText(serial));
    stepLabel->setText(station_look::kStartingText);
    progress->setValue(0);
    setColour(QColor(station_look::kRunningColour));
}

void PortTile::showProgress(int value, int maximum)
{
    pendingValue = value;
    pendingMaximum = maximum;
}

void PortTile::showPendingProgress()
{
    if (pendingValue < 0)
        return;
    const int value = pendingValue;
    pendingValue = -1;
    if (progress->maximum() == pendingMaximum && progress->value() == value)
        return;
    // a bar repaints itself at once when its value changes; with its updates held it is
    // marked for the window's next paint instead, which takes in every tile's bar of the pass
    progress->setUpdatesEnabled(false);
    progress->setRange(0, pendingMaximum);
    progress->setValue(value);
    progress->setUpdatesEnabled(true);
}

void PortTile::showStep(const QString &text)
{
    stepLabel->setText(shownText(text));
}

void PortTile::showVerdict(const PortResult &verdict, int passed, int failed)
{
    result = verdict;
    hasResult = true;
    sinceStart.invalidate();
    // the last value the attempt reached, before the verdict: nothing kept is shown after it
    showPendingProgress();
    timeLabel->setText(secondsText(verdict.elapsedMs));
    countLabel->setText(station_look::countsText(passed, failed));
    const station_look::Verdict look = station_look::verdictLook(verdict);
    if (look.fullProgress)
        progress->setValue(progress->maximum());
    stepLabel->setText(look.text);
    setColour(QColor(look.colour));
}

void PortTile::tick()
{
    if (sinceStart.isValid())
        timeLabel->setText(secondsText(sinceStart.elapsed()));
}

void PortTile::mousePressEvent(QMouseEvent *event)
{
    QFrame::mousePressEvent(event);
    if (hasResult && result.verdict == PortVerdict::Failed && !sinceStart.isValid())
        emit failedTileClicked(result);
}

void PortTile::setColour(const QColor &colour)
{
    QPalette shade = palette();
    shade.setColor(QPalette::Window, colour);
    setPalette(shade);
}
