/*
 * Connects a station's finished ports to standard output when no one can see a window, deciding
 * once, at the call, whether there is a screen.
 */
#include "verdict_lines.h"

#include "text/shown_text.h"
#include "station/line_station.h"
#include "station/verdict_event.h"

#include <QGuiApplication>

#include <cstdio>

void printVerdictsWithoutScreen(LineStation &station)
{
    const QString platform = QGuiApplication::platformName();
    const bool screen = platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")
                        && qEnvironmentVariableIsEmpty("INVOCATION_ID");
    if (screen)
        return;
    QObject::connect(&station, &LineStation::portFinished, &station, [](const PortResult &result) {
        // no attempt number is shown in these lines
        const QString line = shownText(unit_events::attemptEndLine(attemptEndOf(result, 1)));
        std::fprintf(stdout, "%s\n", line.toUtf8().constData());
        // Output to a pipe or file is buffered in blocks; without the flush a verdict could appear
        // long after its unit.
        std::fflush(stdout);
    });
}
