#pragma once

#include <QString>
#include <QStringList>
#include <QElapsedTimer>
#include <map>

typedef struct _UMockdevTestbed UMockdevTestbed;
typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace emu {

// The umockdev testbed of this process and the steps the bus takes on it: devices added from
// their text and removed, ioctl handlers on their nodes, and the nodes' links to the ptys
// behind them. The steps that can fail say why in `error`.
class Testbed
{
public:
    Testbed();  // a testbed with its /dev, or an error (see errorString)
    ~Testbed(); // removes the testbed with its directory
    Testbed(const Testbed &) = delete;
    Testbed &operator=(const Testbed &) = delete;

    bool isActive() const { return active; }
    // why the testbed could not be set up, or the process does not run under the preload
    QString errorString() const { return setupError; }
    // its root directory (its /dev and /sys live below)
    QString rootDir() const { return root; }

    // devices in umockdev's text format (umockdev_testbed_add_from_string); `what` names
    // them in the error
    bool addTree(const QString &tree, const QString &what, QString *error);
    // sysfs paths, parents first: removed bottom-up, those that are there, each with its
    // "remove" event to the listeners just before it goes (the "add" events umockdev sends
    // by itself when a tree is added)
    void removeDevices(const QStringList &sysPaths);
    // an event ("add", "remove", "change") for the device at `sysPath`, which stays as it is;
    // false when there is no such device
    bool sendEvent(const QString &sysPath, const char *action);
    // on /dev/<nodeName>; takes the reference to `handler`
    bool attachHandler(const QString &nodeName, UMockdevIoctlBase *handler, QString *error);
    void detachHandler(const QString &nodeName);
    // /dev/<name> as a link to `target`, replacing what was there
    bool makeNodeLink(const QString &name, const QString &target, QString *error);
    void removeNodeLink(const QString &name);

private:
    // waits (a bounded time) until every listener of the testbed's events has room for one
    // more: umockdev ends this process when it sends to a full listener's socket
    void waitForListeners();

    UMockdevTestbed *testbed = nullptr;
    // a socket connected to each listener's (event<N> in the root folder), which polls
    // writable only while that listener's queue is not full
    std::map<QString, int> listeners;
    QElapsedTimer sinceListenersLooked;
    bool active = false;
    QString setupError;
    QString root;
};

} // namespace emu
