/*
 * Makes a label that the status bar takes over as its parent when added, so callers must not
 * delete it.
 */
#include "status_mark.h"

#include <QLabel>
#include <QStatusBar>

QLabel *addStatusMark(QStatusBar *statusBar, const QString &objectName, const QString &text)
{
    auto *mark = new QLabel(text, statusBar->window());
    mark->setObjectName(objectName);
    mark->setStyleSheet(QStringLiteral("QLabel { background-color: red; color: white; padding: 0 4px; }"));
    statusBar->addPermanentWidget(mark, 0);
    return mark;
}
