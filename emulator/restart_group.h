#pragma once

#include "device.h"

#include <QtGlobal>
#include <vector>

namespace emu {

class EmulatedDevice;

// Devices whose next restarts the bus carries out together (UsbBus::restartTogether): it
// holds each member's restart until every member still in the group has asked for its own.
class RestartGroup
{
public:
    struct Member {
        EmulatedDevice *device = nullptr;
        bool asked = false; // its restart is held: the event, and the plug it came from
        BusEvent event = BusEvent::None;
        quint64 generation = 0;
    };

    // the members in the order their restarts are to be carried out
    explicit RestartGroup(const std::vector<EmulatedDevice *> &devices);

    // the member asks for its restart; true when the group waits for nobody any more
    bool hold(EmulatedDevice *device, BusEvent event, quint64 generation);
    // the member leaves the bus before it asks; true when the group waits for nobody any more
    // and holds a restart
    bool drop(EmulatedDevice *device);

    const std::vector<Member> &members() const { return all; }

private:
    bool allAsked() const;

    std::vector<Member> all;
};

} // namespace emu
