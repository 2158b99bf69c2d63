// What firmware-line-flash costs while it waits for a device that does not come: the program
// run as it is, on this machine's own bus (no device of the family on it), its CPU time over
// a stretch of waiting after its start, as a share of one core. Target: under 1 %. Also says
// whether the run left anything in its working directory. Reports; never fails on speed.
//
//   bench_idle_wait [--seconds N]

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <csignal>
#include <unistd.h>

namespace {

// user + system CPU seconds of a process so far, from /proc/PID/stat; -1 when unreadable
double cpuSecondsOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // the fields after the command name, which is in parentheses and may hold spaces
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    const double ticks = double(::sysconf(_SC_CLK_TCK));
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks;
}

QByteArray sampleImage()
{
    QByteArray image(6000, '\0');
    const quint32 size = quint32(image.size());
    for (int i = 0; i < 4; ++i)
        image[28 + i] = char((size >> (8 * i)) & 0xff);
    return image;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    QCommandLineOption secondsOption(QStringLiteral("seconds"), QStringLiteral("How long to measure (default 20)."),
                                     QStringLiteral("N"), QStringLiteral("20"));
    parser.addOption(secondsOption);
    parser.process(app);
    const int seconds = qBound(1, parser.value(secondsOption).toInt(), 3600);
    QTextStream out(stdout);

    QTemporaryDir dir;
    QFile image(dir.filePath(QStringLiteral("image.bin")));
    if (!dir.isValid() || !image.open(QIODevice::WriteOnly) || image.write(sampleImage()) != 6000)
        qFatal("cannot write the sample image");
    image.close();

    QProcess program;
    program.setWorkingDirectory(dir.path());
    program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // --wait: a run for the device at hand would give up after its default time-out
    program.start(QStringLiteral(FLASH_PROGRAM), {QStringLiteral("--image"), image.fileName(), QStringLiteral("--wait")});
    if (!program.waitForStarted())
        qFatal("firmware-line-flash did not start");
    // past its start-up
    QThread::sleep(2);
    const double before = cpuSecondsOf(program.processId());
    QElapsedTimer wall;
    wall.start();
    QThread::sleep(ulong(seconds));
    const double after = cpuSecondsOf(program.processId());
    const double elapsed = double(wall.elapsed()) / 1000.0;
    ::kill(pid_t(program.processId()), SIGINT);
    program.waitForFinished(30000);

    QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    left.removeAll(QStringLiteral("image.bin"));
    if (before < 0 || after < 0) {
        out << "idle wait: the program's CPU time could not be read\n";
        return 1;
    }
    const double share = 100.0 * (after - before) / elapsed;
    out << QStringLiteral("idle wait for a device: %1 s CPU in %2 s = %3 % of a core (target < 1 %: %4)\n")
               .arg(after - before, 0, 'f', 3)
               .arg(elapsed, 0, 'f', 1)
               .arg(share, 0, 'f', 2)
               .arg(share < 1.0 ? QStringLiteral("met") : QStringLiteral("missed"));
    out << QStringLiteral("exit code after SIGINT: %1; left in the working directory: %2\n")
               .arg(program.exitCode())
               .arg(left.isEmpty() ? QStringLiteral("nothing") : left.join(QStringLiteral(", ")));
    return 0;
}
