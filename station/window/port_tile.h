#pragma once

#include "station/port_result.h"

#include <QElapsedTimer>
#include <QFrame>

class QLabel;
class QProgressBar;

// One port of the station window: position and name, the unit's serial number, its step and
// progress, the time since it started, the verdict as the tile's colour, the port's counts.
// A failed tile, clicked, asks for its explanation.
class PortTile : public QFrame
{
    Q_OBJECT

public:
    PortTile(const QString &position, const QString &name, QWidget *parent = nullptr);

    void unitStarted(const QString &serial);
    // kept until the window's next pass (showPendingProgress()); the last one counts
    void showProgress(int value, int maximum);
    void showStep(const QString &text);
    // the progress value still kept is shown first: no pass shows one after the verdict
    void showVerdict(const PortResult &result, int passed, int failed);
    // at the window's pass: the bar takes the last value kept, if any, and is painted with the
    // rest of the window's changes of that pass, not at once on its own
    void showPendingProgress();
    // refreshes the running time
    void tick();

    const PortResult &lastResult() const { return result; }

signals:
    void failedTileClicked(const PortResult &result);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void setColour(const QColor &colour);

    QLabel *serialLabel;
    QLabel *stepLabel;
    QProgressBar *progress;
    QLabel *timeLabel;
    QLabel *countLabel;
    QElapsedTimer sinceStart;
    int pendingValue = -1;
    int pendingMaximum = 0;
    PortResult result;
    bool hasResult = false;
};
