#pragma once

#include "events/unit_events.h"
#include "station/port_result.h"
#include "station/web/published_station.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QPointer>

class FactoryLink;
class LineStation;
class QTimer;

// Follows a station on its own thread and publishes what its window shows, for the web face:
// each port's tile (state, serial number, step text, progress, counts, colour), the lines above
// the tiles, the figures of /metrics, and the events of its units (device_seen, attempt_begin,
// progress, attempt_end, in firmware-line-flash's vocabulary, and "port" and "station" for the
// tiles and the lines), numbered by one EventSequence. It only copies what the station's
// signals say into a PublishedStation; a viewer never reaches the station itself.
class StationPublisher : public QObject
{
    Q_OBJECT

public:
    // `fixed`: what does not change while the station runs (its name, version, image and
    // settings), as /api/v1/station gives it
    StationPublisher(LineStation *station, const QJsonObject &fixed, const QMap<QString, QString> &portNames,
                     PublishedStation &board, QObject *parent = nullptr);

    // the factory link's state and spool file, in /metrics and the factory line
    void setFactory(FactoryLink *link, const QString &spoolFile);

    // the states a port can be in, as /api/v1/ports and /metrics name them
    static const QStringList kStates;

private:
    struct Port {
        QString name;
        QString state = QStringLiteral("idle");
        QString serial;
        bool hasUnit = false;
        QString serialText;
        QString text;
        QString colour;
        int value = 0;
        int total = 0;
        QElapsedTimer running;  // valid while a unit is being flashed
        qint64 elapsedMs = -1;  // of the last verdict; -1 before one
        int attempt = 0;        // of the unit on the port; 0 when none began
        QString lastVerdict;
        QString lastMessage;
        QString lastLogFile;
    };

    void addPort(const QString &position);
    void follow(const QString &position);
    void portFinished(const PortResult &result);
    void leftAlone(const QStringList &positions, int unknownPositions);
    void tick();
    // the port's state from its pipeline and what it showed last
    void updateState(const QString &position);
    QJsonObject portJson(const QString &position) const;
    QJsonObject stationJson() const;
    // publishes the port (and the station's lines when `withStation`), after `events`
    void publish(const QString &position, const QVector<QPair<QString, QJsonObject>> &events, bool withStation = false);

    LineStation *station;
    PublishedStation &board;
    QMap<QString, QString> names;
    QMap<QString, Port> ports;
    EventSequence sequence;
    ProgressPacing pacing;
    int attempts = 0;
    QString leftAloneText;
    QPointer<FactoryLink> factory;
    QString spoolFile;
    QTimer *clock;
};
