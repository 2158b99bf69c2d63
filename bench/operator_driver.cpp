#include "operator_driver.h"

#include "app/boot.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTimer>

namespace {

template<typename W>
W *widget(Boot *window, const char *name)
{
    W *found = window->findChild<W *>(QString::fromLatin1(name));
    if (!found)
        qFatal("the window has no %s", name);
    return found;
}

} // namespace

OperatorDriver::OperatorDriver(Boot *window, QObject *parent)
    : QObject(parent)
    , window(window)
{
    clock.start();
    connect(widget<QSpinBox>(window, "spinBox_sucess"), qOverload<int>(&QSpinBox::valueChanged), this,
            [this] { noteVerdict(true); });
    connect(widget<QSpinBox>(window, "spinBox_fail"), qOverload<int>(&QSpinBox::valueChanged), this,
            [this] { noteVerdict(false); });
    window->centralWidget()->installEventFilter(this);
}

bool OperatorDriver::eventFilter(QObject *watched, QEvent *event)
{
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
    // the dialog is modal: answer it from the event loop it runs
    auto *poll = new QTimer(this);
    poll->setInterval(5);
    connect(poll, &QTimer::timeout, this, [poll, path] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll->stop();
        poll->deleteLater();
        dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept();
    });
    poll->start();
    widget<QPushButton>(window, "pushButton_File")->click();
    return statusMessage();
}

int OperatorDriver::scan()
{
    widget<QPushButton>(window, "pushButton_scan")->click();
    return widget<QComboBox>(window, "comboBox_hid")->count();
}

void OperatorDriver::upgrade()
{
    widget<QPushButton>(window, "pushButton_UpGrade")->click();
}

void OperatorDriver::setRepeat(bool on)
{
    auto *repeat = widget<QPushButton>(window, "pushButton_repeat");
    if (repeat->isChecked() != on)
        repeat->click();
}

bool OperatorDriver::waitForVerdicts(int count, int timeoutMs)
{
    if (seen.size() >= count)
        return true;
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
    connect(widget<QSpinBox>(window, "spinBox_sucess"), qOverload<int>(&QSpinBox::valueChanged), &loop,
            check, Qt::QueuedConnection);
    connect(widget<QSpinBox>(window, "spinBox_fail"), qOverload<int>(&QSpinBox::valueChanged), &loop,
            check, Qt::QueuedConnection);
    limit.start(timeoutMs);
    loop.exec();
    return seen.size() >= count;
}

QString OperatorDriver::statusMessage() const
{
    return window->statusBar()->currentMessage();
}

void pumpEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}
