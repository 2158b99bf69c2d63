/*
 * Collects restart requests from a set of devices in their given order: each is stored in its
 * member's place, and the answer tells the caller when nobody is left to wait for.
 */
#include "restart_group.h"

#include <algorithm>

namespace emu {

RestartGroup::RestartGroup(const std::vector<EmulatedDevice *> &devices)
{
    for (EmulatedDevice *device : devices)
        all.push_back({device});
}

bool RestartGroup::hold(EmulatedDevice *device, BusEvent event, quint64 generation)
{
    for (Member &member : all) {
        if (member.device == device)
            member = {device, true, event, generation};
    }
    return allAsked();
}

bool RestartGroup::drop(EmulatedDevice *device)
{
    all.erase(std::remove_if(all.begin(), all.end(),
                             [device](const Member &member) { return member.device == device && !member.asked; }),
              all.end());
    // all_of is true for an empty list, so a group that has lost its last member needs the extra
    // check to give false.
    return !all.empty() && allAsked();
}

bool RestartGroup::allAsked() const
{
    return std::all_of(all.begin(), all.end(), [](const Member &member) { return member.asked; });
}

} // namespace emu
