#pragma once

#include "station/port_result.h"

#include <QElapsedTimer>

class QTimer;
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
    void showProgress(int value, int maximum);
    void showStep(const QString &text);
    void showVerdict(const PortResult &result, int passed, int failed);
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
    // the bar repaints at once on each new value: at most one a kProgressPeriodMs, the last
    // one shown at the period's end
    static constexpr int kProgressPeriodMs = 100;
    QTimer *progressPacer;
    int pendingValue = -1;
    int pendingMaximum = 0;
    PortResult result;
    bool hasResult = false;
};
