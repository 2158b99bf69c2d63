#pragma once

#include "emulator/emulated_device.h"
#include "emulator/family_device.h"

#include <QVector>
#include <functional>
#include <memory>

// A device of the family that notes when it answers on its CDC port: each time the host's
// bytes complete a message the device replies to, the clock's reading and the process's CPU
// time go into the record. The gaps between these moments are the tool's round trips.
class TimedDevice : public emu::EmulatedDevice
{
public:
    using Clock = std::function<qint64()>; // nanoseconds, monotonic

    TimedDevice(std::shared_ptr<emu::FamilyDevice> device, Clock clock);

    emu::Mode mode() const override { return inner->mode(); }
    emu::HidIdentity hidIdentity() const override { return inner->hidIdentity(); }
    emu::CdcIdentity cdcIdentity() const override { return inner->cdcIdentity(); }
    emu::Reaction hidOutputReport(const QByteArray &report) override;
    emu::Reaction serialBytes(const QByteArray &bytes) override;
    void eventDone(emu::BusEvent event) override;

    const emu::FamilyDevice &device() const { return *inner; }
    // the moments of the answers since the last clear
    const QVector<qint64> &answersNs() const { return answers; }
    // the process's CPU seconds (user + system) at the same moments
    const QVector<double> &answersCpuSeconds() const { return answersCpu; }
    void clearAnswers()
    {
        answers.clear();
        answersCpu.clear();
    }

private:
    std::shared_ptr<emu::FamilyDevice> inner;
    Clock clock;
    QVector<qint64> answers;
    QVector<double> answersCpu;
};
