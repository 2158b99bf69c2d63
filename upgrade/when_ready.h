#pragma once

#include <QObject>
#include <chrono>
#include <functional>

// A call that waits until the host and the device are ready for it, instead of a fixed time.
struct ReadyWait {
    std::chrono::milliseconds guard{0}; // the least wait; `ready` is first asked then
    std::chrono::milliseconds poll{0};  // how often `ready` is asked again
    std::chrono::milliseconds limit{0}; // the call comes then at the latest, ready or not
};

// Arranges `call` on the event loop for the moment `ready` first gives true, asked from
// wait.guard on every wait.poll, or for wait.limit, whichever comes first. Like a single-shot
// call, each arrangement is its own: nothing cancels it, and it ends with `owner`.
void callWhenReady(QObject *owner, const ReadyWait &wait, std::function<bool()> ready, std::function<void()> call);

// the time until `ready` is asked (again) or the call is due, `elapsedMs` after the
// arrangement; `asked` tells whether `ready` has been asked already
std::chrono::milliseconds nextReadyCheck(const ReadyWait &wait, qint64 elapsedMs, bool asked);
