/*
 * Looks a step's name up in a table that follows the order of UpgradeStep, so a change to the enum
 * needs the same change here.
 */
#include "upgrade/step_names.h"

#include "upgrade/protocol.h"

#include <array>

namespace {

// indexed by UpgradeStep
constexpr std::array<const char *, StepDone + 1> kStepNames = {
    "port search", "handshake", "boot version", "key state", "chip model",
    "set-up",      "clock",     "start boot",   "data block", "end frame",
    "stop boot",   "image info", "reset",       "done",
};

} // namespace

QString upgradeStepName(int step)
{
    // Checked before the cast, which would turn -1 into a huge index.
    if (step < StepFindPort || step > StepDone)
        return QString();
    return QString::fromLatin1(kStepNames[static_cast<std::size_t>(step)]);
}
