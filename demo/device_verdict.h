#pragma once

#include <QList>
#include <QString>

// What became of one device of the demo's line, and whether that is what the line expected.
// Pure: no widgets, no I/O.

// what the line expects of a device
struct DeviceExpectation {
    bool pass = true;
    // for a device that must fail: the status text of its failure, and a text its step
    // label must show (the model the device reported)
    QString failureMessage;
    QString failureLabelPart;
};

// what the window showed for the device
struct DeviceVerdict {
    int position = 0;          // 1 for the first device on the line
    int lineLength = 0;
    bool passed = false;       // green, success counter up; otherwise red, failure counter up
    bool cutOff = false;       // the demo ended before its verdict: neither passed nor failed
    bool flashHoldsImage = false; // the device's flash starts with the image
    QString message;           // status bar at the verdict
    QString stepText;          // step label at the verdict
    QString logFile;           // the failure log, empty when none appeared
    double seconds = 0;        // from the device's arrival to the verdict (or to the cut)
    DeviceExpectation expected;
};

// a pass counts only with the image in the device's flash; a failure only with the
// expected message and step label
bool endedAsExpected(const DeviceVerdict &verdict);

// one line per device: position, result, seconds, and for a failure or a cut its texts and log file
QString verdictLine(const DeviceVerdict &verdict);

// "N passed, M failed", and when the line did not run to its end, how many devices were cut off
// before their verdict and how many never arrived, of a line of `lineLength` devices
QString summaryLine(const QList<DeviceVerdict> &verdicts, int lineLength);
