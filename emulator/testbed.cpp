#include "testbed.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

// GLib names struct members `signals`, which Qt defines as a keyword
#pragma push_macro("signals")
#undef signals
#include <umockdev.h>
#pragma pop_macro("signals")

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace emu {

namespace {

QString takeError(GError *error)
{
    const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    if (error)
        g_error_free(error);
    return text;
}

} // namespace

Testbed::Testbed()
{
    // umockdev makes its directory in TMPDIR, which a test run sets to a private one
    const QString tmp = qEnvironmentVariable("TMPDIR");
    if (!tmp.isEmpty()) {
        QDir().mkpath(tmp);
        // a private TMPDIR is ours alone: what is left there was left by a run that died
        if (tmp == qEnvironmentVariable("BOOT_EMU_PRIVATE_TMPDIR")) {
            const QDir dir(tmp);
            for (const QString &stale : dir.entryList({QStringLiteral("umockdev.*")}, QDir::Dirs | QDir::Hidden))
                QDir(dir.filePath(stale)).removeRecursively();
        }
    }
    testbed = umockdev_testbed_new();
    if (!testbed) {
        setupError = QStringLiteral("umockdev could not set up its testbed");
        return;
    }
    gchar *rootDir = umockdev_testbed_get_root_dir(testbed);
    root = QString::fromLocal8Bit(rootDir);
    g_free(rootDir);
    // umockdev answers ioctls through unix sockets below the root; a longer path than a
    // socket address holds leaves every device silently without its nodes
    constexpr int kSocketPathMax = 107;
    const int longestSocket = root.toLocal8Bit().size()
                              + int(qstrlen("/ioctl/dev/hidraw")) + 12;
    if (longestSocket > kSocketPathMax) {
        setupError = QStringLiteral("the testbed directory %1 is too deep for umockdev's sockets; "
                                    "set TMPDIR to a shorter directory").arg(root);
        return;
    }
    // only meaningful after the testbed exists (umockdev caches the first answer)
    if (!umockdev_in_mock_environment()) {
        setupError = QStringLiteral("not running under LD_PRELOAD=libumockdev-preload.so.0");
        return;
    }
    QDir().mkpath(root + QStringLiteral("/dev"));
    active = true;
}

Testbed::~Testbed()
{
    for (const auto &listener : listeners)
        ::close(listener.second);
    if (testbed)
        g_object_unref(testbed);
}

void Testbed::waitForListeners()
{
    // how long a listener that reads nothing may hold the bus up before the event goes anyway
    constexpr int kLongestWaitMs = 2000;
    // listeners come and go rarely: their sockets are looked for at most this often
    constexpr int kLookPeriodMs = 100;
    if (!sinceListenersLooked.isValid() || sinceListenersLooked.elapsed() >= kLookPeriodMs) {
        sinceListenersLooked.start();
        const QStringList names = QDir(root).entryList({QStringLiteral("event*")}, QDir::System);
        for (auto it = listeners.begin(); it != listeners.end();) {
            if (names.contains(it->first)) {
                ++it;
                continue;
            }
            ::close(it->second);
            it = listeners.erase(it);
        }
        for (const QString &name : names) {
            if (listeners.count(name))
                continue;
            const QByteArray path = QFile::encodeName(root + QLatin1Char('/') + name);
            sockaddr_un address = {};
            address.sun_family = AF_UNIX;
            if (size_t(path.size()) >= sizeof address.sun_path)
                continue;
            std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
            const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                continue;
            if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
                ::close(fd);
                continue;
            }
            listeners.emplace(name, fd);
        }
    }
    if (listeners.empty())
        return;
    QElapsedTimer waited;
    waited.start();
    std::vector<pollfd> fds;
    for (const auto &listener : listeners)
        fds.push_back(pollfd{listener.second, POLLOUT, 0});
    while (waited.elapsed() < kLongestWaitMs) {
        if (::poll(fds.data(), nfds_t(fds.size()), int(kLongestWaitMs - waited.elapsed())) < 0 && errno != EINTR)
            return;
        bool room = true;
        for (pollfd &fd : fds) {
            room = room && (fd.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
            // one that has room is not waited for again
            if (fd.revents & (POLLOUT | POLLERR | POLLHUP))
                fd.events = 0;
        }
        if (room)
            return;
    }
}

bool Testbed::addTree(const QString &tree, const QString &what, QString *error)
{
    GError *gerror = nullptr;
    waitForListeners();
    if (umockdev_testbed_add_from_string(testbed, tree.toUtf8().constData(), &gerror))
        return true;
    *error = QStringLiteral("umockdev refused %1: %2").arg(what, takeError(gerror));
    return false;
}

void Testbed::removeDevices(const QStringList &sysPaths)
{
    // bottom-up: removing a parent alone leaves its children's nodes behind; each device's
    // "remove" event goes out just before it goes, child before parent, as the kernel sends
    // them (umockdev's removal sends none, and an event for a device already removed fails)
    for (int i = sysPaths.size() - 1; i >= 0; --i) {
        const QByteArray path = (QStringLiteral("/sys") + sysPaths.at(i)).toUtf8();
        if (!QFileInfo::exists(root + QString::fromUtf8(path)))
            continue;
        waitForListeners();
        umockdev_testbed_uevent(testbed, path.constData(), "remove");
        umockdev_testbed_remove_device(testbed, path.constData());
    }
}

bool Testbed::sendEvent(const QString &sysPath, const char *action)
{
    const QByteArray path = (QStringLiteral("/sys") + sysPath).toUtf8();
    if (!QFileInfo::exists(root + QString::fromUtf8(path)))
        return false;
    waitForListeners();
    umockdev_testbed_uevent(testbed, path.constData(), action);
    return true;
}

bool Testbed::attachHandler(const QString &nodeName, UMockdevIoctlBase *handler, QString *error)
{
    GError *gerror = nullptr;
    const QByteArray devNode = (QStringLiteral("/dev/") + nodeName).toUtf8();
    const bool attached = umockdev_testbed_attach_ioctl(testbed, devNode.constData(), handler, &gerror);
    g_object_unref(handler);
    if (!attached) {
        *error = QStringLiteral("umockdev refused the handler of %1: %2")
                     .arg(QString::fromUtf8(devNode), takeError(gerror));
    }
    return attached;
}

void Testbed::detachHandler(const QString &nodeName)
{
    GError *gerror = nullptr;
    const QByteArray devNode = (QStringLiteral("/dev/") + nodeName).toUtf8();
    if (!umockdev_testbed_detach_ioctl(testbed, devNode.constData(), &gerror))
        qWarning("emulated bus: detaching %s: %s", devNode.constData(), qPrintable(takeError(gerror)));
}

bool Testbed::makeNodeLink(const QString &name, const QString &target, QString *error)
{
    const QByteArray linkPath = QFile::encodeName(root + QStringLiteral("/dev/") + name);
    ::unlink(linkPath.constData());
    if (::symlink(QFile::encodeName(target).constData(), linkPath.constData()) != 0) {
        *error = QStringLiteral("cannot link %1 to %2: %3")
                     .arg(QString::fromLocal8Bit(linkPath), target, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

void Testbed::removeNodeLink(const QString &name)
{
    ::unlink(QFile::encodeName(root + QStringLiteral("/dev/") + name).constData());
}

} // namespace emu
