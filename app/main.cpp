/*
 * Starts the program in a fixed order: the standard descriptors, the options answered on standard
 * output, the display check, and then the application with its one window, whose event loop gives
 * the exit code.
 */
#include "boot.h"
#include "startup/display_check.h"
#include "window_title.h"
#include "startup/standard_descriptors.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

namespace {

const char kHelp[] =
    "Usage: firmware-line-upgrade [Qt options]\n"
    "The firmware upgrade window: switches a device of the family into its boot loader and\n"
    "writes the image chosen with File into it. Reads its settings file and writes its failure\n"
    "logs (Log/) and its history (history.sqlite) in the working directory. Installed, start it as\n"
    "firmware-line-upgrade, which works in the user's data directory (the program itself is boot).\n"
    "\n"
    "  --help     this text\n"
    "  --version  the program's version\n";

} // namespace

int main(int argc, char *argv[])
{
    // before anything opens a descriptor: none takes the place of a closed standard one
    openStandardDescriptors();
    // answered without a window, and so without a display
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    // Like --help, this counts only as the sole argument; other command lines go on to
    // QApplication.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("boot %s\n", BOOT_TOOL_VERSION);
        return 0;
    }
    if (!hasDisplay())
        return noDisplay("firmware-line-upgrade");
    QApplication app(argc, argv);
    // Declared after `app` and so destroyed before it: the window's destructor still uses widgets
    // to record a running attempt.
    Boot window;
    window.setWindowTitle(kWindowTitle);
    window.show();
    return app.exec();
}
