/*
 * Ties the station to the termination signals: the count sent with each one picks stop() for 1,
 * interrupt() for any other.
 */
#include "station_shutdown.h"

#include "shutdown/termination_signals.h"
#include "station/line_station.h"

void stopOnTerminationSignals(TerminationSignals &terminationSignals, LineStation &station)
{
    QObject::connect(&terminationSignals, &TerminationSignals::received, &station, [&station](int, int count) {
        if (count == 1)
            station.stop();
        else
            station.interrupt();
    });
}
