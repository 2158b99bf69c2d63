#pragma once

#include <QByteArray>

// The names of the kernel's hidraw and tty nodes (/sys/class/hidraw, /sys/class/tty), in one
// text. Reading it takes a few directory reads and no udev, where a bus listing enumerates and
// reads every node: a program that waits for a device compares it to learn whether a listing
// could show anything new. A device that comes or goes, or restarts as its boot port,
// changes it.
QByteArray usbNodeNames();
