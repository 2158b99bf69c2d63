#pragma once

#include "history/attempt_record.h"

#include <QString>

// The fields of an AttemptRecord that the history itself knows. The image and verdict fields,
// which need the engine's names, are filled in upgrade/record_fill.h.

// the station's name in the records: the host name
QString stationName();
