#pragma once

#include "line_description.h"

#include <QString>

namespace emu {

// one command of boot-emulated-line's standard input
struct LineCommand {
    enum class Kind { Plug, Unplug, Flap, Status, Stats, Quit, Invalid };
    static constexpr int kMostFlapEvents = 100000;
    Kind kind = Kind::Invalid;
    int port = 0;
    UnitFault fault = UnitFault::None; // plug only
    UnitFaultChoice faultChoice;       // plug only: the fault with its replayed log
    int events = 0;                    // flap only: how many add and remove events
    QString error;                     // Invalid: why
};

// `text` is one line; ports are checked against a hub of `ports` ports
LineCommand parseLineCommand(const QString &text, int ports);

} // namespace emu
