#pragma once

#include "operator/window_operator.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

class DemoLine;
class QMainWindow;
struct DeviceVerdict;

// Operates the window as a person at the line would, through its buttons and its file
// dialog only: loads the image, turns repeat mode on and presses Scan; when the repeat loop
// stops at a failure, presses Scan again once the next device has arrived. Ends with an
// exit code: 0 when every device ended as the line expected, 1 otherwise or after the time-out.
class UnattendedOperator : public QObject
{
    Q_OBJECT

public:
    static constexpr std::chrono::seconds kDialogPatience{10}; // for the file dialog to come up
    static constexpr int kRescanDelayMs = 500;      // from the next device's arrival to Scan

    // the window and the line must outlive the operator
    UnattendedOperator(QMainWindow *window, DemoLine *line, const QString &imagePath,
                       std::chrono::seconds timeout, QObject *parent = nullptr);

    // starts from the event loop
    void start();
    bool hasFinished() const { return done; }
    int exitCode() const { return code; }

signals:
    void finished(int exitCode);

private:
    void loadImage();
    void onJudged(const DeviceVerdict &verdict);
    void onArrived(int position);
    void press(const QString &buttonName);
    void finish(int exitCode);
    void giveUp(const QString &reason);

    WindowOperator window;
    DemoLine *line;
    QString imagePath;
    QTimer deadline;
    bool scanAtNextArrival = false;
    bool done = false;
    int code = 1;
};
