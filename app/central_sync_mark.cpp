/*
 * Shows the central sync's trouble as a mark in the status bar, made at the first problem and from
 * then on only updated, shown or hidden.
 */
#include "app/central_sync_mark.h"

#include "app/status_mark.h"
#include "history/central_sync.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QStatusBar>

void showCentralSyncProblems(CentralSync *sync, QStatusBar *statusBar)
{
    // The lambda keeps its own copy of this pointer between signals, hence `mutable`; a label
    // destroyed meanwhile reads as null.
    QPointer<QLabel> mark;
    QObject::connect(sync, &CentralSync::problemChanged, statusBar,
                     [statusBar, mark](const QString &problem) mutable {
                         if (!mark && problem.isEmpty())
                             return;
                         if (!mark)
                             mark = addStatusMark(statusBar, QStringLiteral("label_historyNotSent"),
                                                  QCoreApplication::translate("Boot", "history not sent"));
                         mark->setToolTip(problem);
                         mark->setVisible(!problem.isEmpty());
                     });
}
