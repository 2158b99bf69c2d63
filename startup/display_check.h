#pragma once

// Whether a program with a window can start here: Qt's default platform aborts without a
// display, with a message that suggests reinstalling. A platform chosen in QT_QPA_PLATFORM
// (offscreen, say) counts as a display.
bool hasDisplay();

// Says so in one line on standard error, e.g. "firmware-line-station: no display (neither
// DISPLAY nor WAYLAND_DISPLAY is set); without a screen, run it with QT_QPA_PLATFORM=offscreen",
// and returns the exit code for it, 1.
int noDisplay(const char *program);
