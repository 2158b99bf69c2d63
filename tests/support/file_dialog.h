#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// what the file dialog showed when it came up
struct DialogSeen {
    QString title;
    QStringList filters;
    QString directory;
    QStringList preselected;
};

// Answers the next modal file dialog as soon as it is up (polled from the event loop the
// dialog runs): picks `path`, or cancels when `path` is empty. A dialog that never comes
// leaves the poll to die with `owner`.
void answerFileDialog(QWidget *owner, const QString &path, DialogSeen *seen = nullptr);
