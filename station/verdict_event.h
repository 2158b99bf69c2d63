#pragma once

#include "events/unit_events.h"
#include "station/port_result.h"

// A port's verdict as the unit events tell it: the attempt_end of the unit's `attempt`, with its
// failure log named relative to the station's working directory ("Log/…").
AttemptEnd attemptEndOf(const PortResult &result, int attempt);
