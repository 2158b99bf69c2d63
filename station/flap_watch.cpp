/*
 * Counts events per position in a window that starts at an event and begins anew more than kWindow
 * later. The flapping mark outlives the window: only settle() removes it, with the whole entry.
 */
#include "flap_watch.h"

#include <algorithm>

bool FlapWatch::count(const QString &position, int events, qint64 nowMs)
{
    Position &at = state[position];
    if (nowMs - at.windowStartMs > kWindow.count()) {
        at.windowStartMs = nowMs;
        at.events = 0;
    }
    at.events += events;
    at.lastEventMs = nowMs;
    // 16 events pass; the 17th marks.
    if (at.events > kFlapEvents)
        at.flapping = true;
    return at.flapping;
}

bool FlapWatch::anyFlapping() const
{
    return std::any_of(state.cbegin(), state.cend(), [](const Position &at) { return at.flapping; });
}

QStringList FlapWatch::settle(qint64 nowMs)
{
    QStringList settled;
    for (auto it = state.begin(); it != state.end();) {
        if (nowMs - it->lastEventMs < kSettle.count()) {
            ++it;
            continue;
        }
        if (it->flapping)
            settled << it.key();
        it = state.erase(it);
    }
    return settled;
}
