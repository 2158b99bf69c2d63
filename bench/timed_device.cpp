/*
 * Forwards calls to the wrapped device and, for serial bytes that draw a reply, records the time
 * and the process's CPU time.
 */
#include "timed_device.h"

#include "process_usage.h"

TimedDevice::TimedDevice(std::shared_ptr<emu::FamilyDevice> device, Clock clock)
    : inner(std::move(device))
    , clock(std::move(clock))
{
}

emu::Reaction TimedDevice::hidOutputReport(const QByteArray &report)
{
    return inner->hidOutputReport(report);
}

emu::Reaction TimedDevice::serialBytes(const QByteArray &bytes)
{
    // Read before the device works on the bytes, so it marks their arrival, not the finished
    // reply.
    const qint64 at = clock();
    emu::Reaction reaction = inner->serialBytes(bytes);
    if (!reaction.replies.isEmpty()) {
        answers.append(at);
        answersCpu.append(processCpuTimes().total());
    }
    return reaction;
}

void TimedDevice::eventDone(emu::BusEvent event)
{
    inner->eventDone(event);
}
