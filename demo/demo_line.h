#pragma once

#include "device_verdict.h"

#include "emulator/family_device.h"
#include "emulator/production_line.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <memory>
#include <vector>

class QLabel;
class QMainWindow;
class QSpinBox;
class QStatusBar;

namespace emu {
class UsbBus;
}

// a device of the demo's line at `position` (from 1): serial number 0001, 0002, ...
emu::FamilyDeviceOptions demoDeviceOptions(int position, bool wrongModel);

// The demo's production line: devices of the family, put on the emulated bus one after
// another, one of them with a wrong chip model. It watches the window as an operator would:
// the counters tell it a verdict has come, and the status bar, step label and Log directory
// what it was. A flashed device leaves by itself when it restarts; a failed one is taken off
// a moment after its verdict. The next device comes a moment after the previous one left.
class DemoLine : public QObject
{
    Q_OBJECT

public:
    static constexpr int kTakeOffDelayMs = 1500; // from a failure verdict to the device taken off

    // `wrongModelPosition` counts from 1; the window must live as long as the line
    DemoLine(emu::UsbBus *bus, QMainWindow *window, int deviceCount, int wrongModelPosition,
             const QByteArray &image, QObject *parent = nullptr);

    // plugs the first device
    void start();

    // false when the window lacks a widget the line watches (the line then stays idle)
    bool isWatching() const { return successCounter && failureCounter && statusBar && stepLabel; }
    int count() const { return int(devices.size()); }
    const QList<DeviceVerdict> &verdicts() const { return judged; }
    bool allJudged() const { return judged.size() == count(); }
    // every device judged, and each as the line expected
    bool allAsExpected() const;
    // the line ends early: the device on the bus without a verdict, if any, is added to the
    // verdicts as cut off, with what the window shows; false when there was none
    bool cutShort();

signals:
    void deviceArrived(int position);
    void deviceJudged(const DeviceVerdict &verdict);
    void finished(); // every device has its verdict

private:
    void onSuccessCounter(int value);
    void onFailureCounter(int value);
    void judge(bool passed);
    QString newLogFile();

    QSpinBox *successCounter;
    QSpinBox *failureCounter;
    QStatusBar *statusBar;
    QLabel *stepLabel;
    emu::ProductionLine line;
    std::vector<std::shared_ptr<emu::FamilyDevice>> devices;
    std::vector<DeviceExpectation> expectations;
    std::vector<QElapsedTimer> arrivals;
    QByteArray image;
    QList<DeviceVerdict> judged;
    QSet<QString> knownLogFiles;
    int arrived = 0;
    int successes = 0;
    int failures = 0;
};
