#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QProgressBar;
class QSpinBox;

// The tool's window as an operator meets it: its buttons, device list, counters, status
// texts and colour, found by their object names in the form. The tests, the benchmarks and
// the demo drive the window through this and the file dialog helper alone.
class WindowOperator
{
public:
    // the window must outlive the operator
    explicit WindowOperator(QWidget *window) : window(window) {}

    // the window's widget of this type and object name; null when it has none
    template <typename W>
    W *find(const QString &name) const
    {
        return window->findChild<W *>(name);
    }

    // the same for a widget the form must have: a missing one ends the process, naming it
    template <typename W>
    W *need(const QString &name) const
    {
        W *found = find<W>(name);
        if (!found)
            missing(name);
        return found;
    }

    // clicks the button of this object name (pushButton_File, pushButton_scan, ...)
    void press(const QString &buttonName) const;

    QComboBox *deviceList() const;
    QSpinBox *successCounter() const;
    QSpinBox *failureCounter() const;
    QProgressBar *progressBar() const;

    // the device list's rows, in order
    QStringList rows() const;
    // the status bar's message
    QString status() const;
    // the label at the right end of the status bar
    QString stepLabel() const;
    // the colour of the central area; invalid while it shows no colour of its own
    QColor background() const;
    int successes() const;
    int failures() const;
    // the image path shown next to File
    QString imagePath() const;

private:
    [[noreturn]] static void missing(const QString &name);

    QWidget *window;
};
