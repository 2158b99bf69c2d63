#pragma once

#include "family_device.h"

#include <QString>

// Devices of the family with stated costs, for the benchmarks and the demo.
//
// The instant device answers every message and re-enumerates at once: what is left of an
// attempt against it is the tool's own time and the emulation's.
//
// The realistic device has costs of the order of a boot loader that answers each command
// only when it has carried it out, on a full-speed USB link:
//   kUsbTurnaroundMs   before every reply, for the host's request and the device's answer to
//                      cross the bus (a full-speed frame is 1 ms)
//   kProgramMsPerKiB   programming the flash, per KiB of a data or end frame, before its 0xA5
//   kEraseMs           erasing the image's region when the start-boot command comes
//   kReEnumerationMs   leaving the bus and coming back in the other mode, both after the
//                      switch report (HID to CDC port) and after the reset (CDC port to HID)

namespace emu {

constexpr int kUsbTurnaroundMs = 1;
constexpr int kProgramMsPerKiB = 2;
constexpr int kEraseMs = 300;
constexpr int kReEnumerationMs = 500;

enum class DeviceProfile { Instant, Realistic };

// a device of the family with `serial` as its USB serial number in both modes
FamilyDeviceOptions profiledDevice(DeviceProfile profile, const QString &serial);

// "instant" or "realistic"
QString profileName(DeviceProfile profile);

} // namespace emu
