/*
 * Takes an output report through the device model and passes the reaction to the reply writer and
 * the event sink. One mutex covers a whole report, so disconnect waits for it and later reports
 * are refused.
 */
#include "hidraw_endpoint.h"

namespace emu {

HidrawEndpoint::HidrawEndpoint(std::shared_ptr<EmulatedDevice> device, std::shared_ptr<std::mutex> modelLock,
                               std::shared_ptr<HidReplyWriter> writer, int masterFd, EventSink events)
    : device(std::move(device))
    , modelLock(std::move(modelLock))
    , writer(std::move(writer))
    , masterFd(masterFd)
    , events(std::move(events))
{
    // The parameters of these names have been moved from, hence this->.
    std::lock_guard<std::mutex> lock(*this->modelLock);
    hid = this->device->hidIdentity();
}

bool HidrawEndpoint::outputReport(const QByteArray &report)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (!connected)
        return false;
    Reaction reaction;
    {
        std::lock_guard<std::mutex> model(*modelLock);
        reaction = device->hidOutputReport(report);
    }
    writer->schedule(this, masterFd, reaction.replies);
    if (reaction.event != BusEvent::None) {
        // The model counts the event delay from the last reply, the sink from now: replies after 5
        // and 10 ms and an event delay of 300 give 315.
        int delayMs = qMax(0, reaction.eventDelayMs);
        for (const TimedBytes &piece : qAsConst(reaction.replies))
            delayMs += qMax(0, piece.delayMs);
        events(reaction.event, delayMs);
    }
    return true;
}

void HidrawEndpoint::disconnect()
{
    std::lock_guard<std::mutex> lock(mutex);
    connected = false;
    writer->cancel(this);
}

} // namespace emu
