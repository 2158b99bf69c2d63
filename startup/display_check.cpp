/*
 * Judges from the environment alone whether a window can open: no connection is tried, so a stale
 * DISPLAY still counts.
 */
#include "display_check.h"

#include <cstdio>
#include <cstdlib>

namespace {

bool isSet(const char *name)
{
    const char *value = std::getenv(name);
    // DISPLAY= (set but empty) counts as unset.
    return value && *value;
}

} // namespace

bool hasDisplay()
{
    return isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY");
}

int noDisplay(const char *program)
{
    std::fprintf(stderr,
                 "%s: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); without a screen, run it with "
                 "QT_QPA_PLATFORM=offscreen\n",
                 program);
    return 1;
}
