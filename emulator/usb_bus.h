#pragma once

#include "device.h"
#include "emulated_device.h"
#include "usb_tree.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace emu {

class BusEventBridge;
class HidReplyWriter;
class RestartGroup;
class Testbed;

// The emulated USB bus of this process: a umockdev testbed on which devices are plugged in
// the mode they are in (firmware: a HID device with one hidraw node per interface; boot
// loader: the CDC ACM port 8888:CDC0), so that the unmodified hidapi and Qt Serial Port calls
// of the same process find them. Lives in the Qt thread; the process must run under
// LD_PRELOAD=libumockdev-preload.so.0 (see preload.h). One bus per process.
//
// The bus feeds the model what the host writes and carries out what it answers: replies
// after their delays (HID input reports from a thread of their own, since the host waits for
// them with the Qt thread blocked in hid_read_timeout; serial bytes from the Qt event loop),
// and bus events (restart into the other mode, unplug) after theirs. A device keeps its USB
// port and its tty name across re-plugs.
//
// A device sits on a root port of its own (1-1, 1-2, ... in the order the bus first sees the
// devices), or on a chosen port of a hub added with addHub (1-<n>.1 ... 1-<n>.<ports>). Its
// HID tree and its boot-loader tree are written below that port's usb device, so that libudev
// finds the same position for its hidraw nodes and for its CDC port.
//
// tty names are ttyACM<n> with n = $BOOT_EMU_TTY_BASE (default: this process id × 100) plus
// the device's index on the bus, so processes that run at the same time never share Qt's
// lock file /var/lock/LCK..<name>.
class UsbBus : public QObject
{
    Q_OBJECT

public:
    explicit UsbBus(QObject *parent = nullptr);
    ~UsbBus() override; // unplugs every device and removes the testbed with its directory

    // false when the process does not run under the preload, or the testbed could not be set up
    bool isActive() const { return active; }
    QString errorString() const { return error; }

    // plugs the device in its current mode; false (see errorString) when the bus is not
    // active, the device is already plugged or its mode is Gone. The bus shares ownership
    // of the device until it leaves the bus for good (the bus is destroyed).
    bool plug(std::shared_ptr<EmulatedDevice> device);
    // plugs the device on port `hubPort` (1 ...) of the hub `hub` (as addHub gave it), in its current
    // mode: its position is 1-<hub>.<hubPort> from then on, across its restarts and re-plugs
    // (plug(device) brings it back there), until it is plugged on another port. False, besides
    // as plug(), when there is no such hub or port or another device is plugged there.
    bool plug(std::shared_ptr<EmulatedDevice> device, int hub, int hubPort);

    static constexpr int kMaxHubPorts = 31; // as many as the kernel takes below one hub
    // adds a multi-TT hub with `ports` downstream ports on the next free root port and
    // returns that root port's number n: the hub is the usb device 1-<n>, its ports are the
    // positions 1-<n>.1 ... 1-<n>.<ports>. 0 (see errorString) when the bus is not active or
    // `ports` is not within 1 and kMaxHubPorts. The hub stays until the bus goes.
    int addHub(int ports);
    // adds a hub with `ports` ports on port `hubPort` of the hub `hub` (one addHub(ports) made,
    // on a root port) and returns its number, for plug(device, number, port): its ports are
    // the positions 1-<n>.<hubPort>.1 ... 1-<n>.<hubPort>.<ports>. 0 (see errorString) when
    // there is no such port, or a device or hub is on it.
    int addHub(int ports, int hub, int hubPort);

    // the next restart of each of these devices (into the boot loader or into the firmware)
    // waits until every one of them has asked for its own; then all of them are carried out
    // together, in the order given, before any signal: they re-enumerate within the same
    // millisecond. A device that leaves the bus before it asks drops out of the group. False
    // when a device is not plugged or already waits in a group (nothing is changed then).
    bool restartTogether(const QList<EmulatedDevice *> &devices);
    // takes the device off the bus as a cable pull would: the nodes vanish, an open port sees
    // an error, pending replies and events are dropped; the model is not told (its mode stays)
    void unplug(EmulatedDevice *device);

    // a connector that makes and breaks contact: "remove" and "add" events for the device's
    // nodes, `events` in all, a few each millisecond, while the device stays plugged as it is
    // (NodeFlapper); flapDone follows, also when the device leaves first. False when the device
    // is not plugged.
    bool flap(EmulatedDevice *device, int events);

    bool isPlugged(const EmulatedDevice *device) const;
    // the mode the device is on the bus in; Gone when it is not plugged
    Mode pluggedMode(const EmulatedDevice *device) const;
    // the CDC port's name (ttyACM<n>, fixed for the device from its first plug on); empty for
    // a device the bus has never seen
    QString portName(const EmulatedDevice *device) const;
    // where the device sits, as the kernel names its usb device: 1-3 on a root port, 1-1.3 on
    // port 3 of the hub on 1-1; empty for a device the bus has never seen
    QString position(const EmulatedDevice *device) const;
    // the hidraw nodes (/dev/hidraw<n>) while the device is plugged in firmware mode
    QStringList hidrawNodes(const EmulatedDevice *device) const;

    // bytes of the device's replies that its CDC port has not taken yet because the host
    // does not read (0 when it is not plugged as a port); stays near the queue limit
    qint64 serialBacklog(const EmulatedDevice *device) const;

    // the testbed's root directory (its /dev and /sys live below)
    QString rootDir() const;
    // bytes a CDC port may hold for a host that does not read, before replies wait
    void setSerialQueueLimit(qint64 bytes) { serialQueueLimit = bytes; }
    // told, for every CDC port plugged from now on, how long the host took from a reply's last
    // byte to its next bytes (SerialPump::Turnaround), with the device that replied
    using ReplyTurnaround = std::function<void(const EmulatedDevice *device, qint64 microseconds)>;
    void setReplyTurnaroundSink(ReplyTurnaround sink) { replyTurnaround = std::move(sink); }

signals:
    void deviceArrived(emu::EmulatedDevice *device, emu::Mode mode);
    void deviceLeft(emu::EmulatedDevice *device, emu::Mode mode);
    // the bus has carried out an event the device asked for (after the device left and,
    // for a restart, came back in its new mode)
    void busEventDone(emu::EmulatedDevice *device, emu::BusEvent event);
    // a device in its firmware has asked for an event (its restart into the boot loader on the
    // switch report), which the bus carries out after its delay
    void eventAsked(emu::EmulatedDevice *device, emu::BusEvent event);
    // the events flap() sends have all gone out, or the device left
    void flapDone(emu::EmulatedDevice *device);

private:
    struct Slot;
    // a device's move to its other mode or off the bus, done before it is announced
    struct Change {
        EmulatedDevice *device = nullptr;
        BusEvent event = BusEvent::None;
        Mode before = Mode::Gone;
        bool back = false;
    };

    Slot *find(const EmulatedDevice *device) const;
    // whether the device may be plugged now; if not, says why in `error`
    bool mayPlug(const std::shared_ptr<EmulatedDevice> &device);
    // the device's slot, made when the bus sees it first
    Slot &slotOf(const std::shared_ptr<EmulatedDevice> &device);
    bool plugSlot(Slot &slot);
    // the device on that port of a hub while it is plugged; null when none is
    const Slot *occupant(const UsbPort &port) const;
    // port `hubPort` of hub `hub`, when there is one
    bool hubPortOf(int hub, int hubPort, UsbPort *port) const;
    bool addNodes(Slot &slot);
    void removeNodes(Slot &slot);
    void detachStaleTty(Slot &slot);
    bool addFirmwareNodes(Slot &slot);
    bool addBootLoaderNodes(Slot &slot);
    // an event the device asked for, carried out after its delay unless the plug has ended
    void scheduleEvent(EmulatedDevice *device, quint64 generation, BusEvent event, int delayMs);
    void carryOut(EmulatedDevice *device, quint64 generation, BusEvent event);
    Change reEnumerate(Slot &slot, BusEvent event);
    // emits what the changes did, in their order; false when a receiver has destroyed the bus
    bool announce(const std::vector<Change> &changes);
    // takes the device out of its restart group; the group when every member left in it has
    // asked for its restart now (release it then), else null
    std::shared_ptr<RestartGroup> leaveRestartGroup(Slot &slot);
    void releaseRestartGroup(const RestartGroup &group);

    std::unique_ptr<Testbed> testbed;
    bool active = false;
    QString error;
    std::shared_ptr<HidReplyWriter> hidWriter;
    std::unique_ptr<BusEventBridge> workerEvents;
    std::map<const EmulatedDevice *, std::unique_ptr<Slot>> devices; // every device the bus has seen
    struct Hub {
        UsbPort at;
        int ports = 0;
    };
    // by number: a hub on a root port has that port's number; one on a hub's port a number of
    // kHubOnHub and more
    std::map<int, Hub> hubs;
    static constexpr int kHubOnHub = 100;
    int nextPort = 1;
    int nextTtyIndex = 0;
    int hubPlugs = 0;
    int nextHidSequence = 1;
    int nextHidraw = 0;
    qint64 ttyBase = 0;
    quint64 nextGeneration = 1;
    qint64 serialQueueLimit;
    ReplyTurnaround replyTurnaround;
    static int instances;
};

} // namespace emu

Q_DECLARE_METATYPE(emu::Mode)
Q_DECLARE_METATYPE(emu::BusEvent)
Q_DECLARE_METATYPE(emu::EmulatedDevice *)
