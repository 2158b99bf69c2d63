#pragma once

#include "station/window/station_settings.h"

#include <memory>

class FactoryLink;
class LineStation;
class StationWindow;

// The station's factory link, opened from its settings before the station takes any unit, with
// its spool in the working directory (the station's data folder). Null with an empty `problem`
// when the settings ask for no link (no FactoryBroker). Null with `problem` saying why when they
// ask for one that cannot be set up (a key's value, the credentials, the spool, the broker's
// address): the station then takes no unit, for the factory would not hear of it or could not
// check it first.
std::unique_ptr<FactoryLink> openStationFactory(const StationSettings &settings, QString *problem);

// the link told each unit of `station` (null: the station cannot flash, and the factory hears
// so), its trouble shown in `window`
void followStationFactory(FactoryLink *factory, LineStation *station, StationWindow &window);
