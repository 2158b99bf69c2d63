#include "station_factory.h"

#include "factory/factory_link.h"
#include "station/line_station.h"
#include "station/window/station_window.h"

#include <QDir>

std::unique_ptr<FactoryLink> startStationFactory(const FactorySettings &settings, LineStation *station,
                                                 StationWindow &window)
{
    QString problem;
    std::unique_ptr<FactoryLink> factory(
        FactoryLink::create(settings, QDir::current().absoluteFilePath(QStringLiteral("factory-spool.sqlite")),
                            QStringLiteral(BOOT_TOOL_VERSION), nullptr, &problem));
    if (!factory) {
        if (!problem.isEmpty())
            window.showFactoryStatus(problem + QStringLiteral(": the factory link is off"));
        return factory;
    }
    if (station)
        station->setFactory(factory.get());
    else
        factory->faultOccurred(QStringLiteral("the station cannot flash (see its window)"));
    QObject::connect(factory.get(), &FactoryLink::statusChanged, &window,
                     [&window, link = factory.get()] { window.showFactoryStatus(link->statusText()); });
    return factory;
}
