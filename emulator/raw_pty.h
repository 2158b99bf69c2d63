#pragma once

#include <QString>
#include <sys/types.h>

namespace emu {

// A pseudo terminal in raw mode that stands behind an emulated device node: the host opens
// the slave side (through a symlink in the testbed's /dev), the bus works the master side.
// The bus keeps its own slave descriptor open for the pty's lifetime, so the master never
// sees a hang-up while the host has the node closed. Closing the master (destruction) is
// what the host sees as the device going away.
class RawPty
{
public:
    RawPty();
    ~RawPty();
    RawPty(const RawPty &) = delete;
    RawPty &operator=(const RawPty &) = delete;

    bool isOpen() const { return master >= 0; }
    QString errorString() const { return error; }

    int masterFd() const { return master; } // non-blocking
    // bytes written to the master that the host has not read yet
    int unreadByHost() const;
    QString slavePath() const { return path; } // /dev/pts/N
    unsigned deviceMajor() const;
    unsigned deviceMinor() const;

private:
    int master = -1;
    int slave = -1;
    dev_t device = 0;
    QString path;
    QString error;
};

} // namespace emu
