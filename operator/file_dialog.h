#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>

class QObject;

// what the file dialog showed when it came up
struct DialogSeen {
    QString title;
    QStringList filters;
    QString directory;
    QStringList preselected;
};

struct DialogAnswer {
    QString path;                       // picked; empty: the dialog is cancelled
    DialogSeen *seen = nullptr;         // filled when the dialog comes up
    std::chrono::milliseconds patience{0}; // 0: waits as long as the owner lives
    std::function<void()> noDialog;     // called when the patience runs out first
};

// Answers the next modal file dialog as soon as it is up, looking for it every few
// milliseconds from whatever event loop runs (the dialog's own included). The wait ends
// with the answer, with the patience, or with `owner`; deleting the returned object ends it
// at once.
QPointer<QObject> answerFileDialog(QObject *owner, const DialogAnswer &answer);
QPointer<QObject> answerFileDialog(QObject *owner, const QString &path, DialogSeen *seen = nullptr);

// cancels a file dialog that is still open, whose event loop would otherwise keep running
void cancelFileDialog();
