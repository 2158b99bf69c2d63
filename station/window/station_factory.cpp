/*
 * Opens the factory link the settings ask for, then ties it to the station and the window, which
 * must happen before the station starts.
 */
#include "station_factory.h"

#include "factory/factory_link.h"
#include "factory/factory_spool.h"
#include "station/line_station.h"
#include "station/window/station_window.h"

#include <QDir>

std::unique_ptr<FactoryLink> openStationFactory(const StationSettings &settings, QString *problem)
{
    problem->clear();
    if (!settings.factory.enabled())
        return nullptr;
    // A bad value is reported before a link is created.
    if (!settings.factoryProblem.isEmpty()) {
        *problem = settings.factoryProblem;
        return nullptr;
    }
    return std::unique_ptr<FactoryLink>(
        FactoryLink::create(settings.factory, QDir::current().absoluteFilePath(kFactorySpoolFile),
                            QStringLiteral(BOOT_TOOL_VERSION), nullptr, problem));
}

void followStationFactory(FactoryLink *factory, LineStation *station, StationWindow &window)
{
    if (!factory)
        return;
    // The link stays owned by the caller and must outlive the station.
    if (station)
        station->setFactory(factory);
    else
        factory->faultOccurred(QStringLiteral("the station cannot flash (see its window)"));
    // With the window as context, the connection ends when the window is destroyed.
    QObject::connect(factory, &FactoryLink::statusChanged, &window,
                     [&window, factory] { window.showFactoryStatus(factory->statusText()); });
}
