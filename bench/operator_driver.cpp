/*
 * Presses the window's buttons by object name and records a verdict when one of its two counters
 * changes. Slots connected in the constructor append to seen, the event filter later fills in the
 * paint time of the newest entry, and waitForVerdicts runs an event loop until seen is long
 * enough, a failure arrives or time runs out.
 */
#include "operator_driver.h"

#include "app/boot.h"
#include "operator/file_dialog.h"

#include <QComboBox>
#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

OperatorDriver::OperatorDriver(Boot *window, QObject *parent)
    : QObject(parent)
    , window(window)
{
    clock.start();
    // The parameter window hides the member of the same name, hence this->.
    connect(this->window.successCounter(), qOverload<int>(&QSpinBox::valueChanged), this,
            [this] { noteVerdict(true); });
    connect(this->window.failureCounter(), qOverload<int>(&QSpinBox::valueChanged), this,
            [this] { noteVerdict(false); });
    window->centralWidget()->installEventFilter(this);
}

bool OperatorDriver::eventFilter(QObject *watched, QEvent *event)
{
    // Only the newest success is stamped, and only once, as 0 means not yet painted; returning
    // false lets the paint go on.
    if (event->type() == QEvent::Paint && !seen.isEmpty() && seen.last().success && seen.last().greenPaintedNs == 0
        && static_cast<QWidget *>(watched)->palette().color(QPalette::Window) == QColor(Qt::green))
        seen.last().greenPaintedNs = nowNs();
    return false;
}

void OperatorDriver::noteVerdict(bool success)
{
    // the CPU first: it is what the attempt had cost when the operator saw the verdict
    const CpuTimes cpu = processCpuTimes();
    const CpuTimes guiCpu = threadCpuTimes();
    seen.append({success, nowNs(), cpu, guiCpu});
}

QString OperatorDriver::chooseImage(const QString &path)
{
    // Arranged before the press that brings the dialog up.
    answerFileDialog(this, path);
    window.press(QStringLiteral("pushButton_File"));
    return statusMessage();
}

int OperatorDriver::scan()
{
    window.press(QStringLiteral("pushButton_scan"));
    return window.deviceList()->count();
}

void OperatorDriver::upgrade()
{
    window.press(QStringLiteral("pushButton_UpGrade"));
}

void OperatorDriver::setRepeat(bool on)
{
    auto *repeat = window.need<QPushButton>(QStringLiteral("pushButton_repeat"));
    if (repeat->isChecked() != on)
        repeat->click();
}

bool OperatorDriver::waitForVerdicts(int count, int timeoutMs)
{
    // The count is a total since construction: with 3 verdicts seen, waiting for 2 more takes 5.
    if (seen.size() >= count)
        return true;
    // The loop is also the receiver of the queued checks, so one still pending at return is
    // dropped with it and never touches the dead locals.
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    // a failure ends an attempt and the repeat loop: nothing more will come
    const auto check = [&] {
        if (seen.size() >= count || (!seen.isEmpty() && !seen.last().success))
            loop.quit();
    };
    // queued, so that the window finishes the verdict before the loop returns
    connect(window.successCounter(), qOverload<int>(&QSpinBox::valueChanged), &loop, check, Qt::QueuedConnection);
    connect(window.failureCounter(), qOverload<int>(&QSpinBox::valueChanged), &loop, check, Qt::QueuedConnection);
    limit.start(timeoutMs);
    loop.exec();
    return seen.size() >= count;
}

QString OperatorDriver::statusMessage() const
{
    return window.status();
}

void pumpEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
