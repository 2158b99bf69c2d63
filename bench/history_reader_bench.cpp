// What firmware-line-history costs at a line's year of records (a million by default, grown
// from records the emulated line wrote): the bytes a record takes in the file and in the CSV
// export; each command run as the installed program, its wall time, CPU time and peak
// resident memory (getrusage of the child); and what a central sync round costs the station when nothing is
// left to send. Reports figures against the targets; never fails on speed.
//
//   bench_history_reader [--records N] [--runs N] [--file PATH]

#include "history/central_sync.h"
#include "year_of_records.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct ChildRun
{
    double wallSeconds = 0;
    double cpuSeconds = 0;  // user + system
    long peakKiB = 0;       // peak resident set
    int status = -1;
};

// runs the reader with its output thrown away, in dir
ChildRun runReader(const QStringList &arguments, const QString &dir)
{
    std::vector<QByteArray> storage{QByteArray(READER_PROGRAM)};
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const QByteArray workingDir = QFile::encodeName(dir);

    ChildRun run;
    QElapsedTimer wall;
    wall.start();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        if (::chdir(workingDir.constData()) == 0)
            ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.wallSeconds = wall.nsecsElapsed() / 1e9;
    run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peakKiB = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

struct Command
{
    QString name;
    QStringList arguments;
    double targetSeconds;
};

template<typename T>
T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? T() : values[values.size() / 2];
}

// waits for the sync's next caughtUp(); false after a minute without one
bool waitForCaughtUp(CentralSync &sync)
{
    QEventLoop loop;
    QObject::connect(&sync, &CentralSync::caughtUp, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, [&loop] { loop.exit(1); });
    return loop.exec() == 0;
}

// wake() to caughtUp() of a sync whose station file holds nothing unsent: the round never
// reaches for the server, so none is needed
double sendRoundMs(const QString &historyFile, int rounds)
{
    CentralSync sync(historyFile, QStringLiteral("bench-no-server"));
    waitForCaughtUp(sync);  // the round the sync starts with
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        QTimer::singleShot(0, &sync, &CentralSync::wake);
        if (!waitForCaughtUp(sync))
            return -1;
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    return median(times);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{"records", "Records in the history file (default 1000000).", "N", "1000000"},
                       {"runs", "Runs of each command; the median is shown (default 3).", "N", "3"},
                       {"file", "The generated history file, kept for later runs (default: in the build tree).",
                        "PATH"}});
    parser.addHelpOption();
    parser.process(app);
    const int records = parser.value("records").toInt();
    const int runs = std::max(1, parser.value("runs").toInt());
    const QString path = parser.isSet("file") ? parser.value("file")
                                              : QStringLiteral(BENCH_DATA_DIR "/history-bench-line-%1.sqlite").arg(records);
    QTextStream out(stdout);

    YearOfRecords year;
    QString error;
    QElapsedTimer generation;
    generation.start();
    if (!ensureYearOfRecords(path, records, &year, &error)) {
        out << "cannot write " << path << ": " << error << '\n';
        return 1;
    }
    out << records << " records in " << path << " (" << QFileInfo(path).size() / (1024 * 1024) << " MiB, "
        << QString::number(bytesPerRecord(path, records), 'f', 0) << " bytes a record with the indexes; ready in "
        << QString::number(generation.elapsed() / 1000.0, 'f', 1) << " s)\n";

    // a failure log of the last failure, for explain, beside the file
    QTemporaryDir work;
    QDir(work.path()).mkdir(QStringLiteral("Log"));
    QFile log(work.filePath(QStringLiteral("Log/") + year.logFile));
    log.open(QIODevice::WriteOnly);
    log.write("OUT:  1e 4e 51 4d\nOUT:  1e 4e 51 4d\nIN:  78\nOUT:  d2 43 48 50\n"
              "IN:  d2 43 48 50 4c 44 2d 42 37 00 00 00 78\nupgrade fail 4");
    log.close();

    const QString until = year.lastStartUtc.toString(Qt::ISODate);
    const QVector<Command> commands{
        {"list (20 rows)", {"list", "--db", path}, 0.5},
        {"summary", {"summary", "--db", path}, 2},
        {"report, last 24 h", {"report", "--db", path, "--html", work.filePath("report.html"), "--until", until}, 3},
        {"export --csv", {"export", "--db", path, "--csv", work.filePath("all.csv")}, 10},
        {"explain LOGFILE", {"explain", "--db", path, "Log/" + year.logFile}, 0.5},
    };
    constexpr long kTargetPeakKiB = 100 * 1024;

    out << "\ncommand            wall s  (target)  CPU s   peak MiB  (target 100)\n";
    for (const Command &command : commands) {
        std::vector<double> wall, cpu;
        std::vector<long> peak;
        int status = 0;
        for (int i = 0; i < runs; ++i) {
            const ChildRun run = runReader(command.arguments, work.path());
            status = std::max(status, run.status);
            wall.push_back(run.wallSeconds);
            cpu.push_back(run.cpuSeconds);
            peak.push_back(run.peakKiB);
        }
        const double wallMedian = median(wall);
        const long peakMedian = median(peak);
        out << command.name.leftJustified(18) << QString::number(wallMedian, 'f', 2).rightJustified(7)
            << QStringLiteral("  (< %1)").arg(command.targetSeconds).leftJustified(10)
            << QString::number(median(cpu), 'f', 2).rightJustified(5)
            << QString::number(peakMedian / 1024.0, 'f', 1).rightJustified(11)
            << (wallMedian < command.targetSeconds ? "  time met" : "  time missed")
            << (peakMedian < kTargetPeakKiB ? ", memory met" : ", memory missed")
            << (status != 0 ? QStringLiteral("  (exit status %1)").arg(status) : QString()) << '\n';
        out.flush();
    }

    const QString csv = work.filePath("all.csv");
    out << "\nthe CSV export: " << QFileInfo(csv).size() / (1024 * 1024) << " MiB, "
        << QString::number(double(QFileInfo(csv).size()) / std::max(records, 1), 'f', 0) << " bytes a record\n";

    const double roundMs = sendRoundMs(path, 20);
    out << "\ncentral send round, nothing to send: " << QString::number(roundMs, 'f', 2) << " ms (median of 20; "
        << "target < 5 ms: " << (roundMs >= 0 && roundMs < 5 ? "met" : "missed") << ")\n";
    return 0;
}
