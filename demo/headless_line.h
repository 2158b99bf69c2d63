#pragma once

#include <QString>

struct DemoOptions;

namespace emu {
class UsbBus;
}

// The demo's line run through firmware-line-flash's command instead of the window: the
// devices come one after another on `bus`, the command takes them with --wait --count, and a
// failed device is taken off a moment after its failure log appears, as an operator would.
// Prints what the command prints; returns the command's exit code.
int runHeadlessLine(emu::UsbBus &bus, const DemoOptions &options, const QString &imagePath);
