/*
 * Answers a modal file dialog from a timer, since the code that opens one is blocked until it
 * closes; the call therefore comes before the dialog is opened.
 */
#include "file_dialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QTimer>

void answerFileDialog(QWidget *owner, const QString &path, DialogSeen *seen)
{
    auto *poll = new QTimer(owner);
    poll->setInterval(5);
    QObject::connect(poll, &QTimer::timeout, [poll, path, seen] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped first, so that one call answers one dialog only.
        poll->stop();
        poll->deleteLater();
        // `seen` has to outlive the poll, and is filled before selectFile() changes the selection.
        if (seen)
            *seen = {dialog->windowTitle(), dialog->nameFilters(),
                     dialog->directory().absolutePath(), dialog->selectedFiles()};
        if (path.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(path);
            // done() rather than accept(), so that a path that does not exist gets through
            static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
        }
    });
    poll->start();
}
