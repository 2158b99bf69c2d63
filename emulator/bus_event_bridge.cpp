/*
 * Hands bus events raised on another thread to the receiver's Qt event loop. The bridge and its
 * sinks share one Link, whose mutex guards the receiver pointer that the destructor clears.
 */
#include "bus_event_bridge.h"

#include <QMetaObject>
#include <QObject>

#include <mutex>

namespace emu {

struct BusEventBridge::Link {
    std::mutex mutex;
    QObject *receiver = nullptr;
};

BusEventBridge::BusEventBridge(QObject *receiver)
    : link(std::make_shared<Link>())
{
    link->receiver = receiver;
}

BusEventBridge::~BusEventBridge()
{
    std::lock_guard<std::mutex> lock(link->mutex);
    link->receiver = nullptr;
}

BusEventBridge::Handler BusEventBridge::sink(Handler handler) const
{
    // the link outlives the bridge in every sink handed out
    return [link = link, handler = std::move(handler)](BusEvent event, int delayMs) {
        // Held across the post as well, so the destructor cannot clear the receiver between the
        // check and invokeMethod.
        std::lock_guard<std::mutex> lock(link->mutex);
        if (!link->receiver)
            return;
        QMetaObject::invokeMethod(
            link->receiver, [handler, event, delayMs] { handler(event, delayMs); }, Qt::QueuedConnection);
    };
}

} // namespace emu
