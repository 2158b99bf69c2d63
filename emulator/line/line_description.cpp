/*
 * Reads the options of the emulated line, from the command line and from option files, into a
 * LineDescription, and translates between faults and their names. Parsing goes in two passes: the
 * first replaces each --file by the options in that file, the second reads the flat list with a
 * parallel list that says where each argument came from. Checks that depend on several options
 * wait until the end. The result is handed over only when everything is right, so a failed parse
 * leaves the caller's description as it was. parseUnitFault serves both the --fault option and the
 * plug command.
 */
#include "line_description.h"

#include "emulator/usb_bus.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

namespace emu {

namespace {

constexpr int kLongestTakeOffSeconds = 3600;

struct FaultName {
    UnitFault fault;
    const char *name;
};

// The names accepted in options and commands, and printed by the status. Replay is not among them
// because it needs a log, so parseUnitFault and unitFaultName treat it apart.
constexpr FaultName kFaultNames[] = {
    {UnitFault::None, "none"},
    {UnitFault::WrongChipModel, "wrong-model"},
    {UnitFault::Silent, "silent"},
    {UnitFault::Flood, "flood"},
    {UnitFault::NoRestart, "no-restart"},
    {UnitFault::RejectedBlock, "rejected-block"},
    {UnitFault::SilentData, "silent-data"},
};

// Has to be the same prefix that parseLineCommand looks for when it lets a path with spaces
// through.
const QString kReplayPrefix = QStringLiteral("replay=");
const QString kFaultKinds = QStringLiteral("wrong-model, silent, flood, no-restart, rejected-block, silent-data, "
                                           "replay=LOGFILE");

// Both bounds are included, and `value` keeps its old content on failure, so a default in the
// description is not spoiled by bad input.
bool wholeNumber(const QString &text, int low, int high, int *value)
{
    bool ok = false;
    const int number = text.toInt(&ok);
    if (!ok || number < low || number > high)
        return false;
    *value = number;
    return true;
}

// the options of one file, as arguments; `where` names each option's file and line
bool fileArguments(const QString &path, QStringList *arguments, QStringList *where, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        *error = QStringLiteral("--file: cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    QTextStream in(&file);
    int number = 0;
    while (!in.atEnd()) {
        // Counts blank and comment lines as well, so the number in an error is the one an editor
        // shows.
        ++number;
        QString line = in.readLine();
        // Without a '#' indexOf gives -1, and left(-1) returns the whole line. A '#' starts a
        // comment anywhere in the line, even inside a value.
        line = line.left(line.indexOf(QLatin1Char('#'))).trimmed();
        if (line.isEmpty())
            continue;
        const QStringList words = line.split(QRegularExpression(QStringLiteral("\\s+")));
        // "ports 4" and "--ports 4" both become the two arguments --ports and 4.
        const QString name = words.first().startsWith(QLatin1String("--")) ? words.first()
                                                                          : QStringLiteral("--") + words.first();
        // Refusing nested files also rules out a file that includes itself.
        if (name == QLatin1String("--file")) {
            *error = QStringLiteral("%1:%2: --file cannot be used inside a file").arg(path).arg(number);
            return false;
        }
        *arguments << name << words.mid(1);
        // One entry for each word, the name included, keeps `where` as long as `arguments`; the
        // second pass reads both with the same index.
        for (int i = 0; i < words.size(); ++i)
            *where << QStringLiteral("%1:%2: ").arg(path).arg(number);
    }
    return true;
}

} // namespace

// The match is exact, case included, and `fault` is left alone when the name is unknown. "replay"
// is not found here.
bool unitFaultFromName(const QString &name, UnitFault *fault)
{
    for (const FaultName &known : kFaultNames) {
        if (name == QLatin1String(known.name)) {
            *fault = known.fault;
            return true;
        }
    }
    return false;
}

QString unitFaultName(UnitFault fault)
{
    // Gives the bare word without the log; the status line adds the path itself.
    if (fault == UnitFault::Replay)
        return QStringLiteral("replay");
    for (const FaultName &known : kFaultNames) {
        if (known.fault == fault)
            return QLatin1String(known.name);
    }
    // An empty name means a fault that is missing from the table, so a new UnitFault needs an
    // entry there.
    return QString();
}

// Handles the text after the port, such as "silent" or "replay=/logs/a.log". The choice is built
// in a local and copied out at the end, so on failure the caller's choice is unchanged and `error`
// has the reason.
bool parseUnitFault(const QString &text, UnitFaultChoice *choice, QString *error)
{
    UnitFaultChoice chosen;
    if (text.startsWith(kReplayPrefix)) {
        chosen.fault = UnitFault::Replay;
        // Everything after the prefix is the path, colons and spaces included.
        chosen.replayLog = text.mid(kReplayPrefix.size());
        if (chosen.replayLog.isEmpty()) {
            *error = QStringLiteral("replay= needs the failure log to replay");
            return false;
        }
        // The log is read now, so an unusable one is reported with the option or command that
        // names it and not when a unit is made.
        if (!loadReplayScript(chosen.replayLog, &chosen.replay, error))
            return false;
    } else if (!unitFaultFromName(text, &chosen.fault)) {
        *error = QStringLiteral("expected a fault (%1) and got \"%2\"").arg(kFaultKinds, text);
        return false;
    }
    *choice = chosen;
    return true;
}

bool parseLineDescription(const QStringList &given, LineDescription *description, QString *error)
{
    QStringList arguments;
    QStringList where; // for each argument, where it came from ("" from the command line)
    for (int i = 0; i < given.size(); ++i) {
        // The file's options take the place of --file in the list. For an option that sets a
        // single value the later one wins, so what follows --file on the command line overrides
        // the file.
        if (given.at(i) == QLatin1String("--file")) {
            if (i + 1 >= given.size()) {
                *error = QStringLiteral("--file needs a file name");
                return false;
            }
            if (!fileArguments(given.at(++i), &arguments, &where, error))
                return false;
            continue;
        }
        arguments << given.at(i);
        where << QString();
    }

    LineDescription line;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString name = arguments.at(i);
        // Taken before value() moves the index on, so errors point to the option's own line. It is
        // empty for the command line, which leaves those messages without a prefix.
        const QString place = where.at(i);
        // Fetches the option's value and moves the loop's own index past it, so the loop does not
        // take the value for an option. A next argument that begins with "--" counts as a missing
        // value: "--ports --empty" fails with "--ports needs a value".
        const auto value = [&](QString *text) {
            if (i + 1 >= arguments.size() || arguments.at(i + 1).startsWith(QLatin1String("--"))) {
                *error = place + QStringLiteral("%1 needs a value").arg(name);
                return false;
            }
            *text = arguments.at(++i);
            return true;
        };
        QString text;
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            // Only sets the flag; the remaining arguments are still checked, and a mistake among
            // them still fails the parse.
            line.help = true;
        } else if (name == QLatin1String("--ports")) {
            if (!value(&text))
                return false;
            if (!wholeNumber(text, 1, UsbBus::kMaxHubPorts, &line.ports)) {
                *error = place + QStringLiteral("--ports: expected 1 to %1 and got \"%2\"").arg(UsbBus::kMaxHubPorts).arg(text);
                return false;
            }
        } else if (name == QLatin1String("--hubs")) {
            if (!value(&text))
                return false;
            const QStringList sizes = text.split(QLatin1Char('x'));
            int hubs = 0;
            int each = 0;
            // "2x4" gives 2 hubs of 4 ports, 8 in all. Each factor is held to the size of one hub
            // before the product is compared with the line's limit.
            if (sizes.size() != 2 || !wholeNumber(sizes.at(0), 1, UsbBus::kMaxHubPorts, &hubs)
                || !wholeNumber(sizes.at(1), 1, UsbBus::kMaxHubPorts, &each) || hubs * each > LineDescription::kMostPorts) {
                *error = place + QStringLiteral("--hubs: expected HUBSxPORTS, at most %1 ports in all, and got \"%2\"")
                                     .arg(LineDescription::kMostPorts).arg(text);
                return false;
            }
            line.hubs = hubs;
            line.ports = hubs * each;
        } else if (name == QLatin1String("--profile")) {
            if (!value(&text))
                return false;
            if (text == profileName(DeviceProfile::Instant)) {
                line.profile = DeviceProfile::Instant;
            } else if (text == profileName(DeviceProfile::Realistic)) {
                line.profile = DeviceProfile::Realistic;
            } else {
                *error = place + QStringLiteral("--profile: expected instant or realistic and got \"%1\"").arg(text);
                return false;
            }
        } else if (name == QLatin1String("--fault")) {
            if (!value(&text))
                return false;
            // the port, then the kind; a log's path may hold colons of its own
            const int colon = text.indexOf(QLatin1Char(':'));
            // Held only to the largest line possible here, because a --ports or --hubs may still
            // follow; the real size is compared after the loop.
            int port = 0;
            if (colon < 0 || !wholeNumber(text.left(colon), 1, LineDescription::kMostPorts, &port)) {
                *error = place + QStringLiteral("--fault: expected PORT:KIND (KIND one of %1) and got \"%2\"")
                                     .arg(kFaultKinds, text);
                return false;
            }
            UnitFaultChoice choice;
            QString why;
            // For a replay the reason from the log is passed on, since a list of the kinds would
            // not help there; other mistakes get the expected form with the whole value.
            if (!parseUnitFault(text.mid(colon + 1), &choice, &why)) {
                *error = place + (text.mid(colon + 1).startsWith(kReplayPrefix)
                                      ? QStringLiteral("--fault: ") + why
                                      : QStringLiteral("--fault: expected PORT:KIND (KIND one of %1) and got \"%2\"")
                                            .arg(kFaultKinds, text));
                return false;
            }
            // A later --fault for the same port replaces the earlier one. The replay entry has to
            // go with it, because HubLine::start prefers `replays`: after "2:replay=a.log" and
            // then "2:silent", a leftover entry would still put the replayed unit on port 2.
            line.faults.insert(port, choice.fault);
            if (choice.fault == UnitFault::Replay)
                line.replays.insert(port, choice);
            else
                line.replays.remove(port);
        } else if (name == QLatin1String("--empty")) {
            line.emptyAtStart = true;
        } else if (name == QLatin1String("--next-unit")) {
            line.nextUnit = true;
        } else if (name == QLatin1String("--take-off-after")) {
            if (!value(&text))
                return false;
            if (!wholeNumber(text, 1, kLongestTakeOffSeconds, &line.takeOffAfterSeconds)) {
                *error = place + QStringLiteral("--take-off-after: expected 1 to %1 seconds and got \"%2\"")
                                     .arg(kLongestTakeOffSeconds).arg(text);
                return false;
            }
        } else {
            *error = place + QStringLiteral("unknown option \"%1\" (see --help)").arg(name);
            return false;
        }
    }
    // Runs once the number of ports is final: "--fault 5:silent --ports 4" passes the loop above
    // and is refused here. Each port in `replays` is in `faults` too, so this one check covers
    // both.
    for (auto it = line.faults.cbegin(); it != line.faults.cend(); ++it) {
        if (it.key() > line.ports) {
            *error = QStringLiteral("--fault: port %1 is not on a hub of %2 ports").arg(it.key()).arg(line.ports);
            return false;
        }
    }
    *description = line;
    return true;
}

// The limits and defaults in this text, such as 1 to 31 ports, are typed by hand and not taken
// from the constants, so a changed limit or a new fault kind has to be entered here as well.
QString lineDescriptionUsage()
{
    return QStringLiteral(
        "Usage: boot-emulated-line [OPTION]...\n"
        "An emulated production line of the device family on a USB hub, for other programs: run\n"
        "them with the environment line this program prints (UMOCKDEV_DIR and the umockdev\n"
        "preload) and they find the hub's units as real devices.\n"
        "\n"
        "  --ports N              ports of the hub, 1 to 31 (4); positions 1-1.1 ... 1-1.N\n"
        "  --hubs AxB             a hub of A ports with a hub of B ports on each, at most 32 ports in\n"
        "                         all; positions 1-1.1.1 ... 1-1.A.B, ports 1 to A*B in that order\n"
        "  --profile NAME         realistic (USB turnaround, programming, erase and re-enumeration\n"
        "                         times of a real unit; the default) or instant\n"
        "  --fault PORT:KIND      units put on PORT have the fault KIND: wrong-model, silent (from\n"
        "                         the start-boot command on), flood (garbage instead of the\n"
        "                         handshake's answer), no-restart (gone after the reset),\n"
        "                         rejected-block (block 2 answered 0x03), silent-data (silent from\n"
        "                         block 2 on), replay=LOGFILE (answers as the device of that failure\n"
        "                         log did); repeatable\n"
        "  --empty                no unit on any port at the start\n"
        "  --next-unit            a flashed unit is taken off once it is back in its firmware, and\n"
        "                         a new one is put on its port\n"
        "  --take-off-after S     a unit not flashed S seconds after it was put on is taken off\n"
        "                         (and replaced with --next-unit)\n"
        "  --file FILE            options from FILE, one a line (\"--\" may be left out, # comments)\n"
        "  --help                 this text\n"
        "\n"
        "Commands on standard input, one a line:\n"
        "  plug PORT [KIND]       puts a new unit on PORT (with fault KIND, replay=LOGFILE too)\n"
        "  unplug PORT            takes the unit on PORT off\n"
        "  flap PORT EVENTS       the unit on PORT flaps: EVENTS remove and add events of its nodes\n"
        "  status                 what is on each port\n"
        "  stats                  how long the host took to act on the units' replies\n"
        "  quit                   takes every unit off and ends (as SIGTERM and SIGINT do)\n"
        "\n"
        "Standard output says what happens, a line each, the seconds since the start first; a\n"
        "replayed unit says \"replay diverged at step N: sent X, the log has Y\" where the host\n"
        "leaves the log, and answers as a healthy unit from then on.\n");
}

} // namespace emu
