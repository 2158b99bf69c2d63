// firmware-line-history: reads the history of firmware upgrades of a station or of a line

#include "reader_commands.h"
#include "tools/arguments_text.h"
#include "startup/standard_descriptors.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Qt SQL's own warnings (a driver's complaints, a connection still in use) would add lines
// to the one message a failed command gives; fatal messages still get through.
void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg || type == QtCriticalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int main(int argc, char *argv[])
{
    // before anything opens a descriptor: none takes the place of a closed standard one
    openStandardDescriptors();
    if (const int index = firstArgumentNotUtf8(argc, argv)) {
        std::fprintf(stderr, "firmware-line-history: argument %d is not UTF-8 text; a file name in another "
                             "encoding cannot be used: rename the file\n", index);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("FIRMWARE_LINE_HISTORY_DEBUG"))
        qInstallMessageHandler(quietMessages);

    // the report draws its charts with Qt Charts, which needs a GUI application; it never shows
    // a window, so it needs no display either
    const bool drawsCharts = argc > 1 && std::strcmp(argv[1], "report") == 0;
    if (drawsCharts)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::unique_ptr<QCoreApplication> app = drawsCharts
        ? std::make_unique<QApplication>(argc, argv)
        : std::make_unique<QCoreApplication>(argc, argv);

    QTextStream out(stdout);
    QTextStream err(stderr);
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");
    const int status = runReader(QCoreApplication::arguments().mid(1), out, err);
    out.flush();
    err.flush();
    return status;
}
