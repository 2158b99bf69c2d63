#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

// The exit codes of firmware-line-flash: a failed device, a wrong command and a broken
// station are told apart, and a failed flash never exits 0.
constexpr int kExitPassed = 0;      // every device passed
constexpr int kExitDeviceFailed = 1; // at least one device failed
constexpr int kExitUsage = 2;       // a usage error, or an image refused
constexpr int kExitStation = 3;     // no device in time, a port not allowed, a history not written
constexpr int kExitSignal = 130;    // stopped by SIGINT, SIGTERM or SIGHUP

// the longest wait for a device of a run without --wait and without --timeout: a missing
// device is never an endless, silent wait
constexpr std::chrono::seconds kDefaultTimeout{60};

// the command line of firmware-line-flash
struct FlashOptions {
    QString image;
    QStringList ports;                  // allowed positions or patterns (port_pattern.h); empty: any
    QString serial;                     // empty: any
    bool wait = false;
    int count = 0;                      // with wait: devices to take before the run ends; 0: no limit
    // the longest wait for a device; 0: no limit (with --wait and no --timeout)
    std::chrono::seconds timeout{kDefaultTimeout};
    bool fast = false;
    bool again = false;                 // also the units that passed before with this image
    QString history = QStringLiteral("history.sqlite");
    QString historyService;
    QString logDir = QStringLiteral("Log");
    QString releaseList;
    QString releaseKeys;
    // --all-erase / --no-all-erase; none: the settings file's AllErase, all erase when missing
    std::optional<bool> allErase;
    bool json = false;
    // the factory link; each given one takes the place of the settings file's key
    QString factoryBroker;
    QString factoryTarget;
    QString factoryHandle;
    QString factoryCredentials;
};

enum class FlashCommand {
    Run,
    Help,    // `message` holds the help text or the version, for standard output
    Usage,   // `message` holds one line saying what is wrong, for standard error
};

// parses the arguments, without the program name
FlashCommand parseFlashOptions(const QStringList &arguments, FlashOptions &options, QString &message);

// the help text: the options and the exit codes
QString flashHelpText();
