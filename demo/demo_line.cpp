/*
 * Runs emulated devices past the upgrade window and turns what the window shows into one verdict
 * per device. A rise of the success or failure counter leads to judge, which pairs it with the
 * oldest device that has arrived but has no verdict, reads the status bar, step label and Log
 * directory, and emits the result. devices, expectations and arrivals share one index, position -
 * 1, and the length of judged is the index of the next device to judge.
 */
#include "demo_line.h"

#include "emulator/usb_bus.h"
#include "operator/window_operator.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>

#include <cstdio>

namespace {

// what the odd device's boot loader reports instead of the image's model
const QByteArray kWrongChipModel("LD-B7\0\0\0", 8);
const QString kWrongChipModelText = QStringLiteral("LD-B7");
const QString kChipModelFailure = QStringLiteral("upgrade fail 4");

const QString kLogDir = QStringLiteral("Log");

QSet<QString> logFiles()
{
    const QStringList names = QDir(kLogDir).entryList(QDir::Files);
    return QSet<QString>(names.begin(), names.end());
}

} // namespace

emu::FamilyDeviceOptions demoDeviceOptions(int position, bool wrongModel)
{
    emu::FamilyDeviceOptions options;
    const QString serial = QStringLiteral("%1").arg(position, 4, 10, QLatin1Char('0'));
    options.hid.serial = serial;
    options.cdc.serial = serial;
    options.hid.product = QStringLiteral("Line Device %1").arg(position);
    if (wrongModel)
        options.bootLoader.chipModel = kWrongChipModel;
    return options;
}

DemoLine::DemoLine(emu::UsbBus *bus, QMainWindow *window, int deviceCount, int wrongModelPosition,
                   const QByteArray &image, QObject *parent)
    : QObject(parent)
    , successCounter(WindowOperator(window).find<QSpinBox>(QStringLiteral("spinBox_sucess")))
    , failureCounter(WindowOperator(window).find<QSpinBox>(QStringLiteral("spinBox_fail")))
    , statusBar(WindowOperator(window).find<QStatusBar>(QStringLiteral("statusBar")))
    , stepLabel(statusBar ? statusBar->findChild<QLabel *>() : nullptr)
    , line(bus)
    , image(image)
{
    for (int position = 1; position <= deviceCount; ++position) {
        // A wrongModelPosition outside 1 to deviceCount gives a line with no odd device.
        const bool wrongModel = position == wrongModelPosition;
        devices.push_back(std::make_shared<emu::FamilyDevice>(demoDeviceOptions(position, wrongModel)));
        line.append(devices.back());
        DeviceExpectation expectation;
        if (wrongModel) {
            expectation.pass = false;
            expectation.failureMessage = kChipModelFailure;
            expectation.failureLabelPart = kWrongChipModelText;
        }
        expectations.push_back(expectation);
    }
    arrivals.resize(devices.size());
    // Logs that are there before the line starts must not be credited to its first device.
    knownLogFiles = logFiles();
    if (!isWatching())
        return;
    // The counters need not stand at 0 here; verdicts are read from rises above these values.
    successes = successCounter->value();
    failures = failureCounter->value();

    connect(&line, &emu::ProductionLine::deviceArrived, this, [this](int index) {
        arrivals[size_t(index)].start();
        arrived = index + 1;
        emit deviceArrived(index + 1);
    });
    connect(successCounter, qOverload<int>(&QSpinBox::valueChanged), this, &DemoLine::onSuccessCounter);
    connect(failureCounter, qOverload<int>(&QSpinBox::valueChanged), this, &DemoLine::onFailureCounter);
}

void DemoLine::start()
{
    if (isWatching())
        line.start();
}

bool DemoLine::allAsExpected() const
{
    if (!allJudged())
        return false;
    for (const DeviceVerdict &verdict : judged) {
        if (!endedAsExpected(verdict))
            return false;
    }
    return true;
}

bool DemoLine::cutShort()
{
    const int index = judged.size();
    // arrived exceeds the number of verdicts just while a device waits for one. With a widget
    // missing nothing is connected, and the pointers used below may be null.
    if (index >= arrived || !isWatching())
        return false;
    DeviceVerdict verdict;
    verdict.position = index + 1;
    verdict.lineLength = count();
    verdict.cutOff = true;
    verdict.message = statusBar->currentMessage();
    verdict.stepText = stepLabel->text();
    verdict.seconds = arrivals[size_t(index)].elapsed() / 1000.0;
    verdict.expected = expectations[size_t(index)];
    judged << verdict;
    // a verdict the window gives now comes after the line's end
    disconnect(successCounter, nullptr, this, nullptr);
    disconnect(failureCounter, nullptr, this, nullptr);
    return true;
}

void DemoLine::onSuccessCounter(int value)
{
    // A counter that falls, as on a reset, moves the base without giving a verdict: from 3 to 0
    // and then to 1, the second change counts.
    const bool up = value > successes;
    successes = value;
    if (up)
        judge(true);
}

void DemoLine::onFailureCounter(int value)
{
    const bool up = value > failures;
    failures = value;
    // the counter rises before the log file is written and the window turns red
    if (up)
        QTimer::singleShot(0, this, [this] { judge(false); });
}

void DemoLine::judge(bool passed)
{
    // devices get their verdicts in the order they came
    const int index = judged.size();
    // With two verdicts given and three devices arrived, index is 2, the third device; had just
    // two arrived, there would be none to pair the verdict with.
    if (index >= arrived) {
        std::fprintf(stderr, "demo: a %s verdict with no device waiting for one\n", passed ? "success" : "failure");
        return;
    }

    DeviceVerdict verdict;
    verdict.position = index + 1;
    verdict.lineLength = count();
    verdict.passed = passed;
    verdict.flashHoldsImage = devices[size_t(index)]->flash().startsWith(image);
    verdict.message = statusBar->currentMessage();
    verdict.stepText = stepLabel->text();
    // Called for a pass too, so that a log which appears with it is already known at the next
    // failure.
    verdict.logFile = newLogFile();
    verdict.seconds = arrivals[size_t(index)].elapsed() / 1000.0;
    verdict.expected = expectations[size_t(index)];
    judged << verdict;

    if (!passed) {
        // an operator takes a failed device off the line after a look at the verdict
        QTimer::singleShot(kTakeOffDelayMs, this, [this, index] {
            // The device may have left in the meantime; without this check its successor would be
            // taken off.
            if (line.currentIndex() == index)
                line.takeOffCurrent();
        });
    }

    // judged already holds the verdict here, so a receiver that asks verdicts or allAsExpected
    // finds it counted.
    emit deviceJudged(verdict);
    if (allJudged())
        emit finished();
}

QString DemoLine::newLogFile()
{
    const QSet<QString> now = logFiles();
    QStringList fresh = (now - knownLogFiles).values();
    knownLogFiles = now;
    if (fresh.isEmpty())
        return QString();
    // Of several new files the last by name is returned; the others are not reported later either,
    // as knownLogFiles holds them already.
    fresh.sort();
    return QFileInfo(kLogDir + QLatin1Char('/') + fresh.last()).absoluteFilePath();
}
