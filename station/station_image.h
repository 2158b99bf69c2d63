#pragma once

#include "station/station_job.h"

#include <QString>

// Loads the image at `path` into the job (filled to its region when `allErase`), with the
// same checks as the window's: a file that is missing, empty, too large or whose size field
// is wrong is refused, and with a release list or key folder set, an image that is not
// released on a list whose signature checks out. Empty when loaded; otherwise why not, and
// the job keeps no image.
QString loadStationImage(const QString &path, bool allErase, StationJob &job, const QString &releaseList = {},
                         const QString &releaseKeys = {});
