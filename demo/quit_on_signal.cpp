/*
 * Turns a termination signal into an exit code of the event loop, such as 130 for SIGINT.
 */
#include "quit_on_signal.h"

#include "termination_signals.h"

#include <QCoreApplication>

void quitOnTerminationSignals()
{
    auto *watch = new TerminationSignals(QCoreApplication::instance());
    QObject::connect(watch, &TerminationSignals::received,
                     [](int number, int) { QCoreApplication::exit(128 + number); });
}
