#pragma once

#include <QString>
#include <QtGlobal>

// Keeps two warnings that Qt gives for every window run offscreen outside a desktop session
// out of the terminal while it lives: the runtime directory it falls back on when
// XDG_RUNTIME_DIR is not set, and the size hints the offscreen platform cannot pass on. Every
// other message goes on to the handler installed before, which is installed again at the end.
class HarmlessWarningFilter
{
public:
    HarmlessWarningFilter();
    ~HarmlessWarningFilter();
    HarmlessWarningFilter(const HarmlessWarningFilter &) = delete;
    HarmlessWarningFilter &operator=(const HarmlessWarningFilter &) = delete;

    // true for the messages the filter keeps out
    static bool isHarmless(QtMsgType type, const QString &message);
};
