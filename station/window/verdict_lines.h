#pragma once

class LineStation;

// A station without a screen (the offscreen or minimal platform, or run by a service manager,
// which sets INVOCATION_ID) prints one line per verdict on standard output, as
// firmware-line-flash's lines for people: "1-1.3  SN-3-1  FAIL  0.7 s  upgrade fail 4  log: …".
// Does nothing on a screen.
void printVerdictsWithoutScreen(LineStation &station);
