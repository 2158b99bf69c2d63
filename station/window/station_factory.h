#pragma once

#include "factory/factory_settings.h"

#include <memory>

class FactoryLink;
class LineStation;
class StationWindow;

// The station's factory link, from its settings: its spool in the working directory (the
// station's data folder), told each unit of `station` (may be null), its mark shown in
// `window`. Null when the settings leave it off, or when they or the credentials are refused;
// the window then says why.
std::unique_ptr<FactoryLink> startStationFactory(const FactorySettings &settings, LineStation *station,
                                                 StationWindow &window);
