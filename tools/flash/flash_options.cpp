/*
 * Turns the argument list of firmware-line-flash into a FlashOptions, and into a FlashCommand
 * saying whether to run, print text or report a usage error. One left-to-right loop splits each
 * argument into name and value, refuses missing, unwanted or repeated values, then stores the
 * result; the first mistake ends it. Rules that span several options are checked after the loop,
 * so options may come in any order. The texts are built here but handed back through `message`,
 * with nothing printed. No file or device is touched.
 */
#include "flash_options.h"

#include "hid/port_pattern.h"

#include <limits>

namespace {

// The limits and defaults are written out by hand here: 60 and 86400 seconds, history.sqlite, Log
// and the exit codes. Nothing ties them to the constants and initialisers they repeat, so a change
// to one has to be made in both places.
const char kHelp[] =
    "Usage: firmware-line-flash --image FILE [OPTION]...\n"
    "Writes a firmware image into devices of the family, without a window.\n"
    "\n"
    "  --image FILE           the image to flash (required)\n"
    "  --port POSITION        flash only devices on this USB port position, e.g. 1-1.3, or a\n"
    "                         pattern such as 1-1.* (repeatable)\n"
    "  --serial SN            flash only the device with this USB serial number\n"
    "                         (without --port or --serial: the first device of the family)\n"
    "  --wait                 keep taking devices as they arrive, until --count devices or a\n"
    "                         signal\n"
    "  --count N              with --wait: end after N devices\n"
    "  --timeout SECONDS      the longest wait for a device, 1 to 86400 (default: 60, and\n"
    "                         with --wait no limit)\n"
    "  --again                also flash units whose newest record at their port is a pass\n"
    "                         of this image (left alone without it)\n"
    "  --fast                 the fast line timing (also FastLine=true in the settings)\n"
    "  --history FILE         the station history (default: history.sqlite)\n"
    "  --history-service NAME also send the records to the line's central history\n"
    "  --log-dir DIR          where failure logs go (default: Log)\n"
    "  --release-list FILE    flash only images on this signed release list ...\n"
    "  --release-keys DIR     ... signed by a key in this folder; with ReleaseList or\n"
    "                         ReleaseKeys in the settings file, the image must pass both\n"
    "  --all-erase            send the image filled to its whole region, as the window's\n"
    "                         All Erase box does (the default)\n"
    "  --no-all-erase         send the image file as it is\n"
    "  --json                 one JSON event per line on standard output\n"
    "  --factory-broker URL   tell the factory each unit's work as CFX messages, through\n"
    "                         this AMQP 1.0 broker (amqp://host:5672 or amqps://...)\n"
    "  --factory-target ADDR  the broker address the messages go to, e.g. /queue/line-7\n"
    "  --factory-handle NAME  this station's CFX handle, e.g. acme.flasher.station-7\n"
    "  --factory-credentials FILE\n"
    "                         the broker's user name and password on two lines; the file\n"
    "                         must not be readable by others\n"
    "  --help                 this text\n"
    "  --version              the program's version\n"
    "\n"
    "Exit codes:\n"
    "  0    every device passed\n"
    "  1    at least one device failed\n"
    "  2    a usage error, or the image was refused\n"
    "  3    a station fault: no device within the time-out, a device on a port that is not\n"
    "       allowed, or a history that cannot be written\n"
    "  130  stopped by a signal: SIGINT, SIGTERM or SIGHUP\n";

// the longest wait for a device: a day; a timer takes no more than 24 days in milliseconds
constexpr int kMaxTimeoutSeconds = 86400;

// Accepts a decimal whole number within both bounds, the bounds included. Empty text, letters and
// numbers too large for an int fail in toInt. `value` is written even on failure: "86401" against
// a limit of 86400 returns false but leaves 86401 behind, so callers use it only after true.
bool numberIn(const QString &text, int low, int high, int &value)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= low && value <= high;
}

} // namespace

QString flashHelpText()
{
    // Read as Latin-1, one byte to a character: a character typed as UTF-8 in the text above would
    // come out as several wrong ones.
    return QString::fromLatin1(kHelp);
}

// `options` is expected to arrive with its defaults, since only the fields named on the line are
// written. After Help or Usage it may be half filled and is not meant for a run. `message` is set
// for those two results and left untouched for Run.
FlashCommand parseFlashOptions(const QStringList &arguments, FlashOptions &options, QString &message)
{
    // A new option that takes a value must be listed here as well as in the chain below; otherwise
    // its value stays empty and the word after it is read as an argument of its own.
    const QStringList withValue = {"--image", "--port", "--serial", "--count", "--timeout", "--history",
                                   "--history-service", "--log-dir", "--release-list", "--release-keys",
                                   "--factory-broker", "--factory-target", "--factory-handle",
                                   "--factory-credentials"};
    const QStringList repeatable = {"--port"};
    QStringList given;
    bool countGiven = false;
    // Needed because the default cannot be told from the same number typed in: --wait --timeout 60
    // keeps its 60 seconds, while --wait alone ends up with no limit.
    bool timeoutGiven = false;
    for (int i = 0; i < arguments.size(); ++i) {
        QString name = arguments.at(i);
        QString value;
        // The split is at the first equals sign, so a value may hold more of them: --log-dir=a=b
        // gives the name --log-dir and the value a=b.
        const int equals = name.indexOf(QLatin1Char('='));
        const bool valueInline = name.startsWith(QLatin1String("--")) && equals > 0;
        if (valueInline) {
            value = name.mid(equals + 1);
            name = name.left(equals);
        }
        if (withValue.contains(name)) {
            if (!valueInline) {
                if (i + 1 >= arguments.size()) {
                    message = QStringLiteral("option %1 needs a value").arg(name);
                    return FlashCommand::Usage;
                }
                // The next argument is taken whatever it looks like, even with a leading dash, and
                // the index moves past it so that it is not parsed again.
                value = arguments.at(++i);
            }
            // An empty string means "not given" in FlashOptions. Without this check, --serial ""
            // from an unset shell variable would lift the restriction and let any device be
            // flashed.
            if (value.isEmpty()) {
                message = QStringLiteral("option %1 needs a value").arg(name);
                return FlashCommand::Usage;
            }
        } else if (valueInline) {
            message = QStringLiteral("option %1 takes no value").arg(name);
            return FlashCommand::Usage;
        }
        // a second value would silently replace the first
        if (withValue.contains(name) && !repeatable.contains(name)) {
            // Names are compared after the split, so --count=1 followed by --count 2 is caught
            // too.
            if (given.contains(name)) {
                message = QStringLiteral("option %1 is given more than once").arg(name);
                return FlashCommand::Usage;
            }
            given << name;
        }

        int number = 0;
        // Help and version return at once, without needing --image. A mistake further left is
        // still reported first.
        if (name == QLatin1String("--help") || name == QLatin1String("-h")) {
            message = flashHelpText();
            return FlashCommand::Help;
        } else if (name == QLatin1String("--version")) {
            // Ends in a newline as the help text does; the usage messages carry none.
            message = QStringLiteral("firmware-line-flash %1\n").arg(QStringLiteral(BOOT_TOOL_VERSION));
            return FlashCommand::Help;
        } else if (name == QLatin1String("--image")) {
            options.image = value;
        } else if (name == QLatin1String("--port")) {
            // Parsed here only to refuse a bad pattern while the command line is being read; the
            // text itself is kept, and FlashRun::start parses the whole list again.
            const PortPattern pattern = PortPattern::parse({value});
            if (!pattern.errors().isEmpty()) {
                message = QStringLiteral("--port: %1").arg(pattern.errors().join(QStringLiteral("; ")));
                return FlashCommand::Usage;
            }
            options.ports << value;
        } else if (name == QLatin1String("--serial")) {
            options.serial = value;
        } else if (name == QLatin1String("--wait")) {
            options.wait = true;
        } else if (name == QLatin1String("--count")) {
            // Zero is refused because a count of 0 stands for no limit in FlashOptions.
            if (!numberIn(value, 1, std::numeric_limits<int>::max(), number)) {
                message = QStringLiteral("--count: expected a whole number above 0 and got \"%1\"").arg(value);
                return FlashCommand::Usage;
            }
            options.count = number;
            countGiven = true;
        } else if (name == QLatin1String("--timeout")) {
            if (!numberIn(value, 1, kMaxTimeoutSeconds, number)) {
                // The typed value is filled in last, so a percent sign and digit inside it are not
                // taken for a placeholder.
                message = QStringLiteral("--timeout: expected a whole number of seconds from 1 to %1 and got \"%2\"")
                              .arg(kMaxTimeoutSeconds)
                              .arg(value);
                return FlashCommand::Usage;
            }
            options.timeout = std::chrono::seconds{number};
            timeoutGiven = true;
        } else if (name == QLatin1String("--again")) {
            options.again = true;
        } else if (name == QLatin1String("--fast")) {
            options.fast = true;
        } else if (name == QLatin1String("--history")) {
            options.history = value;
        } else if (name == QLatin1String("--history-service")) {
            options.historyService = value;
        } else if (name == QLatin1String("--log-dir")) {
            options.logDir = value;
        } else if (name == QLatin1String("--release-list")) {
            options.releaseList = value;
        } else if (name == QLatin1String("--release-keys")) {
            options.releaseKeys = value;
        } else if (name == QLatin1String("--factory-broker")) {
            options.factoryBroker = value;
        } else if (name == QLatin1String("--factory-target")) {
            options.factoryTarget = value;
        } else if (name == QLatin1String("--factory-handle")) {
            options.factoryHandle = value;
        } else if (name == QLatin1String("--factory-credentials")) {
            options.factoryCredentials = value;
        } else if (name == QLatin1String("--all-erase")) {
            // With both erase options on the line the last one wins; with neither, the field stays
            // unset and the settings file decides.
            options.allErase = true;
        } else if (name == QLatin1String("--no-all-erase")) {
            options.allErase = false;
        } else if (name == QLatin1String("--json")) {
            options.json = true;
        } else {
            message = name.startsWith(QLatin1Char('-')) ? QStringLiteral("unknown option %1").arg(name)
                                                        : QStringLiteral("unexpected argument \"%1\"").arg(name);
            return FlashCommand::Usage;
        }
    }
    if (options.image.isEmpty()) {
        message = QStringLiteral("--image FILE is required");
        return FlashCommand::Usage;
    }
    // Checked after the loop because --wait may follow --count on the line.
    if (countGiven && !options.wait) {
        message = QStringLiteral("--count goes with --wait");
        return FlashCommand::Usage;
    }
    // a line that waits for unit after unit waits as long as it is asked to
    if (options.wait && !timeoutGiven)
        options.timeout = std::chrono::seconds{0};
    return FlashCommand::Run;
}
