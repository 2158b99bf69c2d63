#pragma once

#include "device.h"
#include "emulated_device.h"
#include "hid_reply_writer.h"

#include <functional>
#include <memory>
#include <mutex>

namespace emu {

// What the handler of one hidraw node works with, on umockdev's worker thread: the device
// model (behind the lock it shares with the Qt thread), where its input reports go, and
// where the events of a reaction are sent. Shared between the bus and the handler, so that
// it outlives a handler call that races an unplug.
class HidrawEndpoint
{
public:
    using EventSink = std::function<void(BusEvent event, int delayMs)>;

    HidrawEndpoint(std::shared_ptr<EmulatedDevice> device, std::shared_ptr<std::mutex> modelLock,
                   std::shared_ptr<HidReplyWriter> writer, int masterFd, EventSink events);

    // one output report written by the host: handed to the model, its replies scheduled on
    // the pty, its event sent on; false once the node is gone
    bool outputReport(const QByteArray &report);
    // stops everything: after it returns no reply is written to the pty any more
    void disconnect();

    HidIdentity identity() const { return hid; }

private:
    std::mutex mutex; // taken before the model's lock, never after it
    bool connected = true;
    std::shared_ptr<EmulatedDevice> device;
    std::shared_ptr<std::mutex> modelLock;
    std::shared_ptr<HidReplyWriter> writer;
    int masterFd;
    EventSink events;
    HidIdentity hid;
};

} // namespace emu
