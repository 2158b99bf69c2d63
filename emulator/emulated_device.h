#pragma once

#include "device.h"

#include <QByteArray>
#include <QList>

namespace emu {

// One device of the family: its normal firmware (a HID device) and its boot loader (behind
// the CDC port), sharing one flash that survives the restarts between them. Pure: the bus
// feeds it what the host sent and carries out the Reaction it returns.
//
// This is the interface the bus relies on; the models behind it (and their fault knobs)
// are declared in their own headers.
class EmulatedDevice
{
public:
    virtual ~EmulatedDevice() = default;

    virtual Mode mode() const = 0;
    virtual HidIdentity hidIdentity() const = 0;
    virtual CdcIdentity cdcIdentity() const = 0;

    // in Firmware mode: one output report written by the host, report ID first
    virtual Reaction hidOutputReport(const QByteArray &report) = 0;
    // in BootLoader mode: bytes written by the host to the CDC port, split anywhere
    virtual Reaction serialBytes(const QByteArray &bytes) = 0;
    // the bus has carried out `event` (the device has left, and come back where it comes back)
    virtual void eventDone(BusEvent event) = 0;
};

} // namespace emu
