/*
 * Restarts the process once with the umockdev library in LD_PRELOAD, since the loader reads that
 * variable only at program start. The environment carries the state over the exec: one variable
 * marks the second run, another names the private directory, which the second run takes over and
 * removes at exit.
 */
#include "preload.h"

#include <QByteArray>
#include <QDir>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace emu {

namespace {

constexpr char kPreloadLibrary[] = "libumockdev-preload.so.0";
constexpr char kPrivateTmpVariable[] = "BOOT_EMU_PRIVATE_TMPDIR";
constexpr int kLongestTmpDirBase = 40; // leaves room for the testbed and a socket name
constexpr char kRelaunchedVariable[] = "BOOT_EMU_RELAUNCHED";

QByteArray privateTmpDir;

void removePrivateTmpDir()
{
    if (!privateTmpDir.isEmpty())
        QDir(QString::fromLocal8Bit(privateTmpDir)).removeRecursively();
}

bool underPreload()
{
    return qgetenv("LD_PRELOAD").contains("libumockdev-preload");
}

} // namespace

bool relaunchUnderPreload(char **argv)
{
    if (underPreload()) {
        const QByteArray mine = qgetenv(kPrivateTmpVariable);
        if (!mine.isEmpty() && mine == qgetenv("TMPDIR") && privateTmpDir.isEmpty()) {
            privateTmpDir = mine;
            // Registered once at most, as `privateTmpDir` is set by then. It runs on a normal
            // exit, not when a signal's default action ends the process.
            std::atexit(removePrivateTmpDir);
        }
        return true;
    }
    // Restarted already and still without the library in LD_PRELOAD: another exec could go on in a
    // loop.
    if (qEnvironmentVariableIsSet(kRelaunchedVariable)) {
        std::fprintf(stderr, "cannot run under the umockdev preload: %s did not load\n", kPreloadLibrary);
        return false;
    }

    // umockdev's unix sockets live below TMPDIR and their paths may not exceed 107 bytes
    QByteArray base = qgetenv("TMPDIR");
    if (base.isEmpty() || base.size() > kLongestTmpDirBase)
        base = "/tmp";
    QByteArray dir = base + "/boot-emulator.XXXXXX";
    // mkdtemp() fills in the X's in place. The template adds 21 bytes, so with a base of 40 the
    // path takes 61 of the 107.
    if (!mkdtemp(dir.data())) {
        std::fprintf(stderr, "cannot make a private TMPDIR in %s: %s\n", base.constData(), std::strerror(errno));
        return false;
    }

    QByteArray preload = qgetenv("LD_PRELOAD");
    preload = preload.isEmpty() ? QByteArray(kPreloadLibrary) : preload + ':' + kPreloadLibrary;
    // AddressSanitizer refuses to start when another library is loaded ahead of its runtime, as a
    // preloaded one can be.
    QByteArray asanOptions = qgetenv("ASAN_OPTIONS");
    if (!asanOptions.contains("verify_asan_link_order"))
        asanOptions += asanOptions.isEmpty() ? "verify_asan_link_order=0" : ":verify_asan_link_order=0";
    qputenv("LD_PRELOAD", preload);
    qputenv("ASAN_OPTIONS", asanOptions);
    qputenv("TMPDIR", dir);
    qputenv(kPrivateTmpVariable, dir);
    qputenv(kRelaunchedVariable, "1");

    ::execv("/proc/self/exe", argv);
    // Reached only when execv() failed; the directory is still empty, so rmdir() is enough.
    std::fprintf(stderr, "cannot re-execute /proc/self/exe under the preload: %s\n", std::strerror(errno));
    ::rmdir(dir.constData());
    return false;
}

} // namespace emu
