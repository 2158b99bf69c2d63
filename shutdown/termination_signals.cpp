/*
 * Carries a signal out of handler context into the event loop, through a socket pair whose write
 * end is a process-wide atomic. The constructor makes the pair, publishes the write end, connects
 * the notifier, installs the handlers and unblocks the signals last, so that each step finds the
 * earlier ones ready. The destructor withdraws the write end before closing it.
 */
#include "termination_signals.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP};

// the write end, or -1 while no object watches
std::atomic<int> writeEnd{-1};

// only async-signal-safe work here
void onSignal(int number)
{
    // Loaded once, so that the test and the write use the same descriptor.
    const int fd = writeEnd.load();
    if (fd < 0)
        return;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
}

sigset_t terminationSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int number : kTerminationSignals)
        sigaddset(&set, number);
    return set;
}

} // namespace

void holdTerminationSignals()
{
    const sigset_t set = terminationSet();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
{
    int pair[2] = {-1, -1};
    // A second object, or a failed socketpair(), leaves `notifier` null: isWatching() is then
    // false.
    if (writeEnd.load() >= 0 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        return;
    writeEnd.store(pair[0]);
    notifier = new QSocketNotifier(pair[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        if (::read(notifier->socket(), &number, 1) == 1)
            emit received(number, ++count);
    });

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Slow system calls that a signal interrupts, such as a read, are resumed where the system
    // allows it.
    action.sa_flags = SA_RESTART;
    for (const int number : kTerminationSignals)
        ::sigaction(number, &action, nullptr);
    // what came while they were held reaches the handler now
    const sigset_t set = terminationSet();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    if (!notifier)
        return;
    const int fd = writeEnd.exchange(-1);
    ::close(fd);
    ::close(int(notifier->socket()));
}
