#pragma once

#include <atomic>
#include <memory>

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;

namespace emu {

class HidrawEndpoint;

// umockdev ioctl handlers for the nodes the bus plugs in; each returns a new reference that
// the caller attaches with umockdev_testbed_attach_ioctl and releases with g_object_unref.
// Their callbacks run on umockdev's worker thread.

// a tty node backed by a real pty: every ioctl (the termios calls of QSerialPort::open among
// them) is carried out on the pty itself, reads and writes go to the pty. Once `gone` is set
// every call fails with EIO, as on a USB port whose device has left (Qt Serial Port takes
// that for a ResourceError and stops reading; a hung-up pty alone would read as end of file).
UMockdevIoctlBase *newTtyPassThrough(std::shared_ptr<std::atomic<bool>> gone);

// a hidraw node: HIDIOCGRDESCSIZE, HIDIOCGRDESC and HIDIOCGRAWINFO are answered from the
// device's identity, other ioctls fail with ENOTTY; every write is one output report for the
// endpoint (ENODEV once it is disconnected)
UMockdevIoctlBase *newHidrawHandler(std::shared_ptr<HidrawEndpoint> endpoint);

} // namespace emu
