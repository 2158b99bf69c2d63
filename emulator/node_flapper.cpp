/*
 * Sends rounds of "remove" and "add" events from a 1 ms timer that starts in the constructor;
 * tick() counts the steps and the events that went out, and stops the timer before it emits
 * done().
 */
#include "node_flapper.h"

#include "testbed.h"

#include <QTimer>

namespace emu {

NodeFlapper::NodeFlapper(Testbed *testbed, Nodes nodes, int events, QObject *parent)
    : QObject(parent)
    , testbed(testbed)
    , nodes(std::move(nodes))
    , total(events)
    , timer(new QTimer(this))
{
    timer->setInterval(1);
    connect(timer, &QTimer::timeout, this, &NodeFlapper::tick);
    timer->start();
}

void NodeFlapper::tick()
{
    for (int i = 0; i < kStepsPerTick; ++i) {
        // ends after an "add" step, once enough went out
        const bool adding = steps % 2 == 1;
        const QStringList now = nodes();
        // The total is checked only before a "remove", so a round is finished first: with 2 nodes
        // and 5 events asked for, the count runs 2, 4, 6, 8 and ends there.
        if (now.isEmpty() || (!adding && count >= total)) {
            timer->stop();
            emit done();
            return;
        }
        for (const QString &node : now) {
            if (testbed->sendEvent(node, adding ? "add" : "remove"))
                ++count;
        }
        ++steps;
    }
}

} // namespace emu
