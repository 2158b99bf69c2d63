#pragma once

#include <QObject>
#include <QStringList>
#include <functional>

class QTimer;

namespace emu {

class Testbed;

// A connector that makes and breaks contact: "remove" events for a device's nodes, then "add"
// events for them, again and again, while the device itself stays on the bus as it is (or
// re-enumerates as it would anyway: the nodes are asked for at each step). The last step is
// an "add", so a listener that heard them all sees the device there.
//
// The events go out a few at a time, on a timer: umockdev ends the process that sends an event
// to a listener whose socket queue is full (the kernel keeps about ten datagrams), so the
// listener is given time to read them.
class NodeFlapper : public QObject
{
    Q_OBJECT

public:
    static constexpr int kStepsPerTick = 2;
    using Nodes = std::function<QStringList()>;

    // `events` in all, at least: whole steps, ending with an "add"
    NodeFlapper(Testbed *testbed, Nodes nodes, int events, QObject *parent);
    int sent() const { return count; }

signals:
    // every event has gone out, or the device has no node left
    void done();

private:
    void tick();

    Testbed *testbed;
    const Nodes nodes;
    const int total;
    int count = 0;
    int steps = 0;
    QTimer *timer;
};

} // namespace emu
