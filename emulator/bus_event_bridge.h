#pragma once

#include "device.h"

#include <functional>
#include <memory>

class QObject;

namespace emu {

// Carries the bus events a device asks for on umockdev's worker thread (its hidraw writes
// are handled there) over to the Qt thread of the bus, for as long as the bus lives.
class BusEventBridge
{
public:
    using Handler = std::function<void(BusEvent event, int delayMs)>;

    // events go to `receiver`'s thread
    explicit BusEventBridge(QObject *receiver);
    // events raised from now on are dropped; those already on their way are dropped with the
    // receiver, if it goes
    ~BusEventBridge();
    BusEventBridge(const BusEventBridge &) = delete;
    BusEventBridge &operator=(const BusEventBridge &) = delete;

    // a sink to call from any thread: `handler` then runs in the receiver's thread
    Handler sink(Handler handler) const;

private:
    struct Link;
    std::shared_ptr<Link> link;
};

} // namespace emu
