/*
 * Answers modal file dialogs from a timer, because the code that opens one is blocked in the
 * dialog's own event loop until it closes. The poll is started beforehand, finds the dialog as the
 * active modal widget, notes what it shows, then picks the path or rejects it. The timer is both
 * the owner's child and the returned handle, so deleting either ends the wait.
 */
#include "file_dialog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QTimer>

namespace {

constexpr std::chrono::milliseconds kPollPeriod{5};

QFileDialog *openFileDialog()
{
    return qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
}

} // namespace

QPointer<QObject> answerFileDialog(QObject *owner, const DialogAnswer &answer)
{
    auto *poll = new QTimer(owner);
    poll->setInterval(kPollPeriod);
    QElapsedTimer waited;
    waited.start();
    // The answer and the clock are copied in, but what answer.seen points to must outlive the
    // wait.
    QObject::connect(poll, &QTimer::timeout, [poll, answer, waited] {
        QFileDialog *dialog = openFileDialog();
        if (!dialog) {
            if (answer.patience.count() > 0 && waited.hasExpired(answer.patience.count())) {
                poll->deleteLater();
                poll->stop();
                if (answer.noDialog)
                    answer.noDialog();
            }
            return;
        }
        // Stopped before the dialog is answered, so that no later tick answers another one.
        poll->stop();
        poll->deleteLater();
        if (answer.seen)
            *answer.seen = {dialog->windowTitle(), dialog->nameFilters(),
                            dialog->directory().absolutePath(), dialog->selectedFiles()};
        if (answer.path.isEmpty()) {
            dialog->reject();
        } else {
            dialog->selectFile(answer.path);
            // done() rather than accept(), so that a path that does not exist gets through
            static_cast<QDialog *>(dialog)->done(QDialog::Accepted);
        }
    });
    poll->start();
    return poll;
}

QPointer<QObject> answerFileDialog(QObject *owner, const QString &path, DialogSeen *seen)
{
    DialogAnswer answer;
    answer.path = path;
    answer.seen = seen;
    return answerFileDialog(owner, answer);
}

void cancelFileDialog()
{
    if (QFileDialog *dialog = openFileDialog())
        dialog->reject();
}
