/*
 * Installs a Qt message handler that keeps warnings and passes other messages to the previous one;
 * both the list and that handler are shared by the whole process, so only one catcher may live at
 * a time.
 */
#include "warning_catcher.h"

#include <QtGlobal>

namespace {

QStringList caught;
QtMessageHandler previousHandler = nullptr;

void catchWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg)
        caught << message;
    else if (previousHandler)
        previousHandler(type, context, message);
}

} // namespace

WarningCatcher::WarningCatcher()
{
    caught.clear();
    previousHandler = qInstallMessageHandler(catchWarning);
}

WarningCatcher::~WarningCatcher()
{
    qInstallMessageHandler(previousHandler);
}

QStringList WarningCatcher::messages() const
{
    return caught;
}
