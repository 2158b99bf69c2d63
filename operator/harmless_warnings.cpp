/*
 * Puts filter() in front of Qt's message handler and passes on what isHarmless() does not name.
 * The replaced handler is kept in one pointer for the whole program, so only one filter may live
 * at a time.
 */
#include "harmless_warnings.h"

namespace {

QtMessageHandler previous = nullptr;

void filter(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (HarmlessWarningFilter::isHarmless(type, message))
        return;
    if (previous)
        previous(type, context, message);
}

} // namespace

HarmlessWarningFilter::HarmlessWarningFilter()
{
    previous = qInstallMessageHandler(filter);
}

HarmlessWarningFilter::~HarmlessWarningFilter()
{
    // Reinstalled before the pointer is cleared, since filter() drops messages while it is null.
    qInstallMessageHandler(previous);
    previous = nullptr;
}

bool HarmlessWarningFilter::isHarmless(QtMsgType type, const QString &message)
{
    return type == QtWarningMsg
        && ((message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set, defaulting to '"))
             && message.endsWith(QLatin1Char('\'')))
            || message == QLatin1String("This plugin does not support propagateSizeHints()"));
}
