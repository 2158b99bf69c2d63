/*
 * Reads and works a window through its widgets, each asked for by name with need(). The accessors
 * for single widgets serve the methods that return plain values, and nothing read is stored here,
 * so each call gives the window's present state.
 */
#include "window_operator.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSpinBox>
#include <QStatusBar>

void WindowOperator::missing(const QString &name)
{
    // qFatal() ends the program, so stepLabel() can use its label after this check without another
    // way out.
    qFatal("the window has no widget %s", qPrintable(name));
}

void WindowOperator::press(const QString &buttonName) const
{
    // click() runs directly connected slots before it returns, and does nothing on a disabled
    // button.
    need<QAbstractButton>(buttonName)->click();
}

QComboBox *WindowOperator::deviceList() const
{
    return need<QComboBox>(QStringLiteral("comboBox_hid"));
}

QSpinBox *WindowOperator::successCounter() const
{
    return need<QSpinBox>(QStringLiteral("spinBox_sucess"));
}

QSpinBox *WindowOperator::failureCounter() const
{
    return need<QSpinBox>(QStringLiteral("spinBox_fail"));
}

QProgressBar *WindowOperator::progressBar() const
{
    return need<QProgressBar>(QStringLiteral("progressBar"));
}

QStringList WindowOperator::rows() const
{
    const QComboBox *list = deviceList();
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->itemText(i);
    return texts;
}

QString WindowOperator::status() const
{
    return need<QStatusBar>(QStringLiteral("statusBar"))->currentMessage();
}

QString WindowOperator::stepLabel() const
{
    // Found by type alone: a second QLabel inside the status bar could be taken in its place.
    const auto *label = need<QStatusBar>(QStringLiteral("statusBar"))->findChild<QLabel *>();
    if (!label)
        missing(QStringLiteral("the status bar's step label"));
    return label->text();
}

QColor WindowOperator::background() const
{
    const QWidget *central = need<QWidget>(QStringLiteral("centralWidget"));
    // Without autoFillBackground the palette's colour is not painted by the widget, so an invalid
    // QColor is returned for it.
    return central->autoFillBackground() ? central->palette().color(QPalette::Window) : QColor();
}

int WindowOperator::successes() const
{
    return successCounter()->value();
}

int WindowOperator::failures() const
{
    return failureCounter()->value();
}

QString WindowOperator::imagePath() const
{
    return need<QLineEdit>(QStringLiteral("lineEdit"))->text();
}
