// firmware-line-history: reads the history of firmware upgrades of a station or of a line

#include "reader_commands.h"

#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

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
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("FIRMWARE_LINE_HISTORY_DEBUG"))
        qInstallMessageHandler(quietMessages);

    QTextStream out(stdout);
    QTextStream err(stderr);
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");
    const int status = runReader(app.arguments().mid(1), out, err);
    out.flush();
    err.flush();
    return status;
}
