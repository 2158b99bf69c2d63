/*
 * Drives a window through a whole demo run from timers and signals, ending once with an exit code.
 * start() arms the deadline and queues loadImage(), which answers the file dialog, checks the
 * result, turns Repeat on and presses Scan. From then on the line's signals lead: a failed verdict
 * sets scanAtNextArrival, and the next arrival uses it up to press Scan again. Line end, time-out
 * and missing widgets all meet in finish(), where done lets only the first of them set the code.
 */
#include "unattended_operator.h"

#include "demo_line.h"

#include "operator/file_dialog.h"

#include <QAbstractButton>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QStatusBar>

#include <cstdio>

namespace {

// Flushes after each line so that progress shows at once even when stdout is a pipe, which is
// otherwise buffered in blocks.
void say(const QString &text)
{
    std::fprintf(stdout, "%s\n", text.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

UnattendedOperator::UnattendedOperator(QMainWindow *window, DemoLine *line, const QString &imagePath,
                                       std::chrono::seconds timeout, QObject *parent)
    : QObject(parent)
    , window(window)
    , line(line)
    , imagePath(QFileInfo(imagePath).absoluteFilePath())
{
    deadline.setSingleShot(true);
    deadline.setInterval(timeout);
    // The lambdas capture only this, so they need this->line: a bare line would name the
    // constructor's parameter. interval() is in milliseconds, so a 90 s time-out is stored as
    // 90000 and printed as 90.
    connect(&deadline, &QTimer::timeout, this, [this] {
        giveUp(QStringLiteral("timed out after %1 s with %2 of %3 devices judged")
                   .arg(deadline.interval() / 1000)
                   .arg(this->line->verdicts().size())
                   .arg(this->line->count()));
    });
    connect(line, &DemoLine::deviceJudged, this, &UnattendedOperator::onJudged);
    connect(line, &DemoLine::deviceArrived, this, &UnattendedOperator::onArrived);
    connect(line, &DemoLine::finished, this, [this] { finish(this->line->allAsExpected() ? 0 : 1); });
}

void UnattendedOperator::start()
{
    deadline.start();
    QTimer::singleShot(0, this, &UnattendedOperator::loadImage);
}

void UnattendedOperator::loadImage()
{
    // the dialog runs its own event loop inside the click; it is answered from there
    DialogAnswer answer;
    answer.path = imagePath;
    answer.patience = kDialogPatience;
    answer.noDialog = [this] { giveUp(QStringLiteral("no file dialog came up after File was pressed")); };
    // QPointer turns null if the waiting object is already gone, which makes the delete after the
    // click harmless in both cases.
    QPointer<QObject> waiting = answerFileDialog(this, answer);
    press(QStringLiteral("pushButton_File"));
    // the click is over: the dialog was answered, or there was none to wait for
    delete waiting;
    // The deadline can also fire inside the dialog's event loop, so the run may already be over
    // here.
    if (done)
        return;

    auto *path = window.find<QLineEdit>(QStringLiteral("lineEdit"));
    if (!path || path->text() != imagePath) {
        auto *status = window.find<QStatusBar>(QStringLiteral("statusBar"));
        giveUp(QStringLiteral("the image did not load (status \"%1\")")
                   .arg(status ? status->currentMessage() : QString()));
        return;
    }
    say(QStringLiteral("operator: loaded %1").arg(imagePath));

    auto *repeat = window.find<QAbstractButton>(QStringLiteral("pushButton_repeat"));
    // click() toggles the button, so pressing one that is already on would switch repeat mode off.
    if (!repeat || repeat->isChecked()) {
        giveUp(QStringLiteral("the Repeat button is missing or already on"));
        return;
    }
    press(QStringLiteral("pushButton_repeat"));
    say(QStringLiteral("operator: repeat mode on, Scan"));
    press(QStringLiteral("pushButton_scan"));
}

void UnattendedOperator::onJudged(const DeviceVerdict &verdict)
{
    // the repeat loop stops at a failure: scan again once the next device is there
    if (!verdict.passed && verdict.position < line->count())
        scanAtNextArrival = true;
}

void UnattendedOperator::onArrived(int position)
{
    if (!scanAtNextArrival || done)
        return;
    // Cleared before the delay, so one failure leads to one Scan.
    scanAtNextArrival = false;
    QTimer::singleShot(kRescanDelayMs, this, [this, position] {
        if (done)
            return;
        say(QStringLiteral("operator: device %1 is on the line, Scan").arg(position));
        press(QStringLiteral("pushButton_scan"));
    });
}

void UnattendedOperator::press(const QString &buttonName)
{
    auto *button = window.find<QAbstractButton>(buttonName);
    if (!button) {
        giveUp(QStringLiteral("the window has no button %1").arg(buttonName));
        return;
    }
    button->click();
}

void UnattendedOperator::giveUp(const QString &reason)
{
    if (done)
        return;
    std::fprintf(stderr, "demo: %s\n", reason.toUtf8().constData());
    finish(1);
}

void UnattendedOperator::finish(int exitCode)
{
    if (done)
        return;
    // Set before the dialog is cancelled, so a giveUp() or finish() called as a result returns at
    // once and cannot change the code.
    done = true;
    code = exitCode;
    deadline.stop();
    // a file dialog still open would keep its own event loop running
    cancelFileDialog();
    emit finished(exitCode);
}
