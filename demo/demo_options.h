#pragma once

#include <QString>
#include <QStringList>
#include <chrono>

// The demo's command line. The tool itself takes no options; these belong to the demo.
struct DemoOptions {
    int devices = 5;
    QString dir;               // empty: a fresh directory under the cache directory
    bool unattended = false;
    bool headless = false;     // the line through firmware-line-flash, with no window
    bool fastLine = false;     // the settings file asks for the fast line timing
    std::chrono::seconds timeout{0}; // unattended only; 0: worked out from the line length
    QString historyService;    // HistoryService of the settings file; empty: the history stays here

    // the position (from 1) of the device with the wrong chip model: the third, or the last
    // one on a shorter line
    int wrongModelPosition() const { return devices < 3 ? devices : 3; }
    std::chrono::seconds effectiveTimeout() const;
};

// parses the arguments (the program name first); on a bad or help request returns false
// with the text to print in `message` and whether it is an error in `isError`
bool parseDemoOptions(const QStringList &arguments, DemoOptions &options, QString &message, bool &isError);
