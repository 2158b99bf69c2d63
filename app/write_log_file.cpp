#include "app/boot.h"
#include "ui_boot.h"

#include "app/status_mark.h"
#include "files/save_log_file.h"
#include "upgrade/attempt_log.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLabel>

#include <cstdio>

QString Boot::writeLogFile(QString attemptLog)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QString dirPath = QDir::currentPath() + QStringLiteral("/Log");
    if (!QFileInfo(dirPath).isDir())
        QDir().mkdir(dirPath);

    appendClosingMessage(attemptLog, ui->statusBar->currentMessage());

    QString savedPath;
    QString error;
    if (!saveLogFile(dirPath, now, attemptLog.toUtf8(), &savedPath, &error)) {
        showLogNotSaved(now, error);
        return QString();
    }
    return QFileInfo(savedPath).fileName();
}

void Boot::showLogNotSaved(const QDateTime &when, const QString &error)
{
    const QString reason = QStringLiteral("failure log of %1 not saved: %2")
                               .arg(when.toString(Qt::ISODate), error);
    std::fprintf(stderr, "%s\n", qPrintable(reason));

    // beside the step label, so that the verdict's message, label and colour stay as they are;
    // it stays for the rest of the session, since a lost log is not made good by a later one
    if (!logNotSavedMark)
        logNotSavedMark = addStatusMark(ui->statusBar, QStringLiteral("label_logNotSaved"), tr("log not saved"));
    logNotSavedMark->setToolTip(reason);
}
