#pragma once

#include "hid/boot_port.h"

#include <QList>
#include <QSerialPortInfo>
#include <QString>

#include <functional>

class QThreadPool;

// the boot port an attempt opens: the first port listed that this accepts
using BootPortFilter = std::function<bool(const QSerialPortInfo &)>;
// the serial ports as the system lists them now
using PortListing = std::function<QList<QSerialPortInfo>()>;

// One look of the port search as a whole: the boot ports found now, in the order they are
// tried. From a listing (findBootPorts), or from what the front-end already knows of the bus.
using PortLook = std::function<QList<FoundBootPort>()>;

// One look of the port search: the ports `listing` gives (QSerialPortInfo::availablePorts()
// when empty) that `accepts` takes (any with the boot-mode port's USB IDs when empty), in the
// listing's order, each with its USB position read then. Blocks for the listing and a few sysfs
// reads per port taken: 1 to 2 ms usually, more on a busy host. Safe on any thread as long as `listing` and `accepts` are.
QList<FoundBootPort> findBootPorts(const PortListing &listing, const BootPortFilter &accepts);

// where the looks of attempts that search off their own thread run: shared by all attempts,
// apart from the pool that HID switches and bus listings use, so that a slow switch never
// delays a search
QThreadPool *portSearchPool();
