#pragma once

#include "station/port_result.h"

#include <QMap>
#include <QStringList>
#include <QWidget>

class LineStation;
class PortTile;
class QGridLayout;
class QLabel;

// The station window: above, the image, the station's totals, yield and devices per hour, and
// what it leaves alone, each wrapped to the window's width; below, a tile per port, in as many
// columns as the width holds (from 1024 pixels on, 4), so that 8 ports fit a 1024 × 768 screen.
class StationWindow : public QWidget
{
    Q_OBJECT

public:
    // `station` may be null when it could not start; `problems` are shown above the grid
    StationWindow(LineStation *station, const QMap<QString, QString> &portNames, const QStringList &problems,
                  QWidget *parent = nullptr);

    // the explanation of a failed port's attempt, as firmware-line-history explain tells it
    static QString explanationOf(const PortResult &result, const QString &logDir);
    // the factory link's mark ("factory link down, N waiting"); empty hides it
    void showFactoryStatus(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void addTile(const QString &position);
    // puts the tiles into the grid, in as many columns as fit the width
    void placeTiles();
    void portFinished(const PortResult &result);
    void showTotals();
    void showLeftAlone(const QStringList &positions, int unknownPositions);
    void showExplanation(const PortResult &result);

    LineStation *station;
    QMap<QString, QString> names;
    QMap<QString, PortTile *> tiles;
    QStringList tileOrder;  // the positions in the order of their numbers
    int placedColumns = 0;  // how many columns the grid has now
    QGridLayout *grid;
    QLabel *totalsLabel;
    QLabel *leftAloneLabel;
    QLabel *factoryLabel;
    // the units whose record the history could not take, newest last, at most kUnrecordedShown
    QLabel *unrecordedLabel;
    QStringList unrecorded;
    static constexpr int kUnrecordedShown = 20;
};
