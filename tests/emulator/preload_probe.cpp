// Starts the emulated bus the way the demo does, and tells what it runs under: the preload,
// TMPDIR, whether the bus works, and its arguments.

#include "emulator/preload.h"
#include "emulator/usb_bus.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    if (!emu::relaunchUnderPreload(argv))
        return 2;
    QCoreApplication app(argc, argv);
    emu::UsbBus bus;
    QTextStream out(stdout);
    out << "LD_PRELOAD=" << qEnvironmentVariable("LD_PRELOAD") << '\n'
        << "TMPDIR=" << qEnvironmentVariable("TMPDIR") << '\n'
        << "active=" << bus.isActive() << '\n'
        << "arguments=" << QCoreApplication::arguments().mid(1).join(QLatin1Char('|')) << '\n';
    return bus.isActive() ? 0 : 3;
}
