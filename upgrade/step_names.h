#pragma once

#include <QString>

// The short English name of a step of an attempt (0 "port search" to 13 "done"), as the
// station history and its readers show it; an empty text for a number outside 0 to 13.
QString upgradeStepName(int step);
