/*
 * Opens a pty pair already in raw mode and keeps both ends until destruction. The descriptors are
 * stored only when the setup has worked; after a failure they stay at -1 with the reason in
 * `error`, so isOpen() has to be asked first.
 */
#include "raw_pty.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

namespace emu {

RawPty::RawPty()
{
    termios raw{};
    cfmakeraw(&raw);
    char name[64] = {};
    int m = -1;
    int s = -1;
    if (openpty(&m, &s, name, &raw, nullptr) != 0) {
        error = QStringLiteral("openpty failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    struct stat st{};
    if (fstat(s, &st) != 0) {
        error = QStringLiteral("fstat of %1 failed: %2").arg(QString::fromLocal8Bit(name),
                                                             QString::fromLocal8Bit(std::strerror(errno)));
        ::close(m);
        ::close(s);
        return;
    }
    // A child program that inherited the master would keep the device alive after this object is
    // gone.
    fcntl(m, F_SETFD, FD_CLOEXEC);
    fcntl(s, F_SETFD, FD_CLOEXEC);
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    master = m;
    slave = s;
    // st_rdev is the number of the terminal node itself; st_dev would be that of the file system
    // it lies on.
    device = st.st_rdev;
    path = QString::fromLocal8Bit(name);
}

RawPty::~RawPty()
{
    if (master >= 0)
        ::close(master);
    if (slave >= 0)
        ::close(slave);
}

int RawPty::unreadByHost() const
{
    int pending = 0;
    return slave >= 0 && ::ioctl(slave, TIOCINQ, &pending) == 0 ? pending : 0;
}

unsigned RawPty::deviceMajor() const
{
    return major(device);
}

unsigned RawPty::deviceMinor() const
{
    return minor(device);
}

} // namespace emu
