#pragma once

#include "emulator/device_profiles.h"
#include "emulator/replay/replay_script.h"

#include <QMap>
#include <QString>
#include <QStringList>

namespace emu {

// what a unit on a port of the emulated line does wrong, if anything
enum class UnitFault {
    None,
    WrongChipModel, // its boot loader reports "LD-B7"
    Silent,         // its boot loader answers nothing from the start-boot command on
    Flood,          // its boot loader floods garbage in place of the handshake's answer
    NoRestart,      // after the reset it leaves the bus and does not come back
    RejectedBlock,  // its boot loader answers block 2 with 0x03
    SilentData,     // its boot loader answers nothing from block 2 on
    Replay,         // it answers as the device of a failure log did (replay=LOGFILE)
};

// a unit's fault as the command line and the stdin commands give it: a name, or replay=LOGFILE
// with the log read and checked
struct UnitFaultChoice {
    UnitFault fault = UnitFault::None;
    std::shared_ptr<const ReplayScript> replay; // Replay only
    QString replayLog;                          // Replay only: the log's path
};

// reads "wrong-model", "replay=LOGFILE", ...; false with the reason in `error`
bool parseUnitFault(const QString &text, UnitFaultChoice *choice, QString *error);

// The emulated line of boot-emulated-line: a hub of `ports` ports on root port 1 (positions
// 1-1.1 ... 1-1.<ports>) or a hub of hubs (--hubs 3x8: 1-1.1.1 ... 1-1.3.8, ports 1 to 24 in
// that order), units of one profile, the faults of some ports, and what the
// operator does.
struct LineDescription {
    static constexpr int kMostPorts = 32; // of a hub of hubs
    int ports = 4;
    // > 0: a hub of this many ports on root port 1, and on each of its ports a hub of
    // ports / hubs ports (positions 1-1.1.1 ...); 0: one hub of `ports` ports
    int hubs = 0;
    DeviceProfile profile = DeviceProfile::Realistic;
    QMap<int, UnitFault> faults; // by hub port; a unit put on that port has that fault
    QMap<int, UnitFaultChoice> replays; // by hub port, for the ports whose fault is Replay
    bool emptyAtStart = false;   // no unit on any port until one is plugged by command
    // the operator takes a flashed unit off once it is back in its firmware and puts a new
    // one on the same port
    bool nextUnit = false;
    int takeOffAfterSeconds = 0; // > 0: a unit not flashed after this long is taken off
    bool help = false;
};

// fault names as the command line and the stdin commands take them: wrong-model, silent,
// flood, no-restart, rejected-block, silent-data ("replay" is named only with its log, so
// unitFaultFromName does not take it); false when `name` is none of them
bool unitFaultFromName(const QString &name, UnitFault *fault);
QString unitFaultName(UnitFault fault);

// the options after the program's name; a --file FILE is read in place, one option per line
// (the leading "--" may be left out, "#" starts a comment). On a bad option, says why in
// `error` (naming the file and line where it came from one).
bool parseLineDescription(const QStringList &arguments, LineDescription *description, QString *error);

// the --help text
QString lineDescriptionUsage();

} // namespace emu
