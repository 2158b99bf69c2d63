#pragma once

#include "station/port_result.h"
#include "station/station_job.h"

#include <QString>

// What the station shows, in words and colour, for its window and its live page alike: the
// lines above the tiles, and each port's tile. No widgets here; a colour is "#rrggbb".
namespace station_look {

inline const QString kWaitingText = QStringLiteral("waiting for a unit");
inline const QString kStartingText = QStringLiteral("starting");
inline const QString kNoSerialText = QStringLiteral("-");
inline const QString kWithoutSerialText = QStringLiteral("(no serial number)");
inline const QString kIdleColour = QStringLiteral("#ffffff");
inline const QString kRunningColour = QStringLiteral("#fffacd");

// the serial number line of a unit that started
QString serialText(const QString &serial);
// "pass 3 / fail 1"
QString countsText(int passed, int failed);
// "12.3 s"
QString secondsText(qint64 ms);

struct Verdict {
    QString text;           // the step line, escaped as shown
    QString colour;         // "#rrggbb"
    bool fullProgress = false; // the progress bar shows its end
};

Verdict verdictLook(const PortResult &result);

// "Image: FILE  model M  SHA-256 H  (N bytes, B blocks)", and its release label when it has one
QString imageText(const StationJob &job);
// "Passed 5   Failed 1   Yield 83.3 %   Devices per hour 120"
QString totalsText(int passed, int failed, qint64 runningMs);
// what the last listing left alone; empty when nothing
QString leftAloneText(const QStringList &positions, int unknownPositions);

} // namespace station_look
