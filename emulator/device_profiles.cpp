#include "device_profiles.h"

namespace emu {

FamilyDeviceOptions profiledDevice(DeviceProfile profile, const QString &serial)
{
    FamilyDeviceOptions options;
    options.hid.serial = serial;
    options.cdc.serial = serial;
    options.firmware.replyDelayMs = 0;
    options.bootLoader.replyDelayMs = 0;
    switch (profile) {
    case DeviceProfile::Instant:
        options.firmware.reEnumerationDelayMs = 0;
        // the restart after the reset keeps the model's delay: the device leaves the bus
        // while the standard timing waits for its verdict anyway
        break;
    case DeviceProfile::Realistic:
        options.firmware.reEnumerationDelayMs = kReEnumerationMs;
        options.bootLoader.resetDelayMs = kReEnumerationMs;
        options.bootLoader.replyDelayMs = kUsbTurnaroundMs;
        options.bootLoader.programMsPerKiB = kProgramMsPerKiB;
        options.bootLoader.faults.eraseDelayMs = kEraseMs;
        break;
    }
    return options;
}

QString profileName(DeviceProfile profile)
{
    return profile == DeviceProfile::Instant ? QStringLiteral("instant") : QStringLiteral("realistic");
}

} // namespace emu
