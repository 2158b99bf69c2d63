#pragma once

#include "station/station_job.h"

#include <QString>

// Loads the image at `path` into the job (filled to its region when `allErase`), admitted by
// the line's rules (line/image_admission.h) with the release gates of the settings file and
// the command line. Empty when loaded; otherwise why not, and the job keeps no image.
QString loadStationImage(const QString &path, bool allErase, StationJob &job, const ReleaseGates &gates = {});

// the station's text of a refused image at `path`
QString stationRefusalText(const QString &path, const ImageAdmission &admission);
