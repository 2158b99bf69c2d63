/*
 * Starts an emulated line and the station as two child processes, lets them work for the measuring
 * time and turns what they leave behind into one StationFigures. The line comes first because the
 * directory it prints goes into the station's environment. Its output is gathered in LineOutput,
 * and the helpers above measureStation derive pace and waiting times from those lines, while
 * verdicts come from the station's history database. CPU, time and state are read before the first
 * process is stopped, since stopping changes them.
 */
#include "station_run.h"

#include "process_cpu.h"

#include "demo/sample_image.h"
#include "emulator/boot_loader_model.h"
#include "history/attempt_record.h"
#include "history/record_columns.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <memory>

namespace {

constexpr int kStartMs = 30000;
constexpr int kStopMs = 15000;
// a station counted by strace is joined this long after its start, when it is at work
constexpr int kSyscallWarmUpMs = 8000;
// a unit the station failed is taken off after this long and a new one put on
constexpr int kTakeOffSeconds = 20;

// the emulated line's process and its output lines so far
class LineOutput
{
public:
    explicit LineOutput(QProcess *process)
        : process(process)
    {
    }
    // Takes what has arrived without waiting. A piece without its newline stays in pending, so
    // "rea" and then "dy: x\n" become the one line "ready: x", and UTF-8 is decoded only once a
    // line is whole.
    void read()
    {
        pending += process->readAllStandardOutput();
        int end;
        while ((end = pending.indexOf('\n')) >= 0) {
            lines << QString::fromUtf8(pending.left(end));
            pending.remove(0, end + 1);
        }
    }
    // waits for a line that starts with `start`; its text, or empty
    QString waitFor(const QString &start, int timeoutMs)
    {
        // The search goes on where the last call stopped, so lines it passed over are not found
        // later: ask for them in the order the process prints them.
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            read();
            for (; searched < lines.size(); ++searched) {
                if (lines.at(searched).startsWith(start))
                    return lines.at(searched++);
            }
            // Checked after reading and searching, so the last lines of a process that has ended
            // are still found.
            if (clock.elapsed() > timeoutMs || process->state() == QProcess::NotRunning)
                return QString();
            process->waitForReadyRead(100);
        }
    }

    QProcess *process;
    QStringList lines;
    QByteArray pending;
    int searched = 0;
};

// the figures of a "turnarounds replies=N longest_ms=L p99_ms=P median_ms=M" line
QMap<QString, double> turnaroundFields(const QString &line)
{
    QMap<QString, double> fields;
    for (const QString &word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The leading word has no '=' and is dropped; "p99_ms=4.5" is stored as 4.5 under p99_ms.
        // Text that is no number gives 0.
        if (word.contains(QLatin1Char('=')))
            fields.insert(word.section(QLatin1Char('='), 0, 0), word.section(QLatin1Char('='), 1).toDouble());
    }
    return fields;
}

int portOfSerial(const QString &serial)
{
    // "A-3-17" gives 3. A serial without a second part, or with one that is no number, gives 0,
    // which flashesPerMinute() takes as no port.
    return serial.section(QLatin1Char('-'), 1, 1).toInt();
}

// healthy units flashed a minute: each port's own pace from its first flash to its last,
// summed over the ports (a port with fewer than two flashes gives none)
double flashesPerMinute(const QStringList &lines, int floodPort)
{
    static const QRegularExpression flashed(QStringLiteral("^(\\S+) s  flashed \\S+ (\\S+)$"));
    QMap<int, QList<double>> times;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = flashed.match(line);
        const int port = match.hasMatch() ? portOfSerial(match.captured(2)) : 0;
        if (port > 0 && port != floodPort)
            times[port] << match.captured(1).toDouble();
    }
    double perMinute = 0;
    // n flashes span n - 1 intervals: at 10, 20 and 40 s a port has made 2 in 30 s, so 4 a minute.
    // Equal first and last times would divide by zero and are left out.
    for (const QList<double> &port : qAsConst(times)) {
        if (port.size() >= 2 && port.last() > port.first())
            perMinute += (port.size() - 1) * 60.0 / (port.last() - port.first());
    }
    return perMinute;
}

void stop(QProcess &process, int signalNumber)
{
    // processId() is 0 for a process that is not running, and kill() with 0 would signal the
    // benchmark's own process group. The check also lets the caller stop viewers that were never
    // started.
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), signalNumber);
    if (!process.waitForFinished(kStopMs)) {
        process.kill();
        process.waitForFinished(kStopMs);
    }
}

// the station's verdicts on healthy units that ended before `stoppedAt` (the stop itself
// ends the attempts in progress, which says nothing of the units)
void countVerdicts(const QString &historyFile, const QDateTime &stoppedAt, int floodPort, StationFigures *figures)
{
    const QString connection = QStringLiteral("bench-%1").arg(historyFile);
    {
        // db and query must be gone before removeDatabase() drops the connection, hence the block
        // around them.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(historyFile);
        // Read-only, so a missing history is not created as an empty file: open() fails and both
        // counts stay as they were.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery query(db);
            query.exec(QStringLiteral("SELECT result, ended_at, device_serial FROM attempts"));
            while (query.next()) {
                const QDateTime ended = timeFromHistoryTimestamp(query.value(1).toString());
                if (portOfSerial(query.value(2).toString()) == floodPort || !ended.isValid() || ended >= stoppedAt)
                    continue;
                ++figures->verdicts;
                if (query.value(0).toString() != kResultSuccess)
                    ++figures->notPassed;
            }
        }
    }
    QSqlDatabase::removeDatabase(connection);
}

// the median time from a unit put on its port to its switch report, by the line's clock
double plugToSwitchMs(const QStringList &lines)
{
    static const QRegularExpression event(QStringLiteral("^(\\S+) s  (plugged|switch) \\S+ (\\S+)$"));
    QMap<QString, double> pluggedAt;
    QList<double> waits;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = event.match(line);
        if (!match.hasMatch())
            continue;
        const double at = match.captured(1).toDouble();
        // The serial is the key, and take() removes the entry, so only the first switch after a
        // plug counts: plugged at 12.50 s and switch at 12.75 s give 250 ms. A switch with no plug
        // before it is ignored.
        if (match.captured(2) == QLatin1String("plugged"))
            pluggedAt.insert(match.captured(3), at);
        else if (pluggedAt.contains(match.captured(3)))
            waits << 1000.0 * (at - pluggedAt.take(match.captured(3)));
    }
    if (waits.isEmpty())
        return 0;
    std::sort(waits.begin(), waits.end());
    // For an even number this is the upper of the two middle waits: of 4, the third.
    return waits.at(waits.size() / 2);
}

// the calls of strace -c's "total" line
qint64 straceTotalCalls(const QString &file)
{
    QFile summary(file);
    if (!summary.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : summary.readAll().split('\n')) {
        // simplified() closes up the padding between columns so each printed value is one field;
        // "100.00 0.5 20 25000 12 total" gives 25000.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields.last() == "total")
            return fields.at(3).toLongLong();
    }
    return 0;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

StationFigures measureStation(const StationSetup &setup)
{
    StationFigures figures;
    figures.loadBefore = loadAverage();
    // Removed with everything in it on return. Declared before the processes, it outlives them,
    // and the history must be read before the function ends.
    QTemporaryDir work;
    const QString image = work.filePath(QStringLiteral("image.bin"));
    const QByteArray settings = QStringLiteral("[STATION]\nPorts=1-1.*\nBinPath=%1\nFastLine=%2\n")
                                    .arg(image, setup.fast ? QStringLiteral("true") : QStringLiteral("false"))
                                    .toUtf8();
    if (!work.isValid() || !writeFile(image, sampleImage(emu::kDefaultChipModel))
        || !writeFile(work.filePath(QStringLiteral("firmware-line-station.ini")), settings)) {
        figures.error = QStringLiteral("cannot set up a working directory");
        return figures;
    }

    QProcess line;
    QStringList arguments{"--ports", QString::number(setup.ports), "--profile", "realistic"};
    if (!setup.resting)
        arguments << "--next-unit" << "--take-off-after" << QString::number(kTakeOffSeconds);
    if (setup.floodPort > 0)
        arguments << "--fault" << QStringLiteral("%1:flood").arg(setup.floodPort);
    QProcessEnvironment lineEnvironment = QProcessEnvironment::systemEnvironment();
    // A library preloaded into the benchmark would otherwise be inherited by the line and the
    // viewers; only the station gets one, set below.
    lineEnvironment.remove(QStringLiteral("LD_PRELOAD"));
    line.setProcessEnvironment(lineEnvironment);
    line.start(QStringLiteral(LINE_PROGRAM), arguments);
    LineOutput output(&line);
    // Searched before "ready:", as waitFor() does not go back. section() from 1 keeps later '='
    // signs, so a path that contains one stays whole.
    const QString root = output.waitFor(QStringLiteral("UMOCKDEV_DIR="), kStartMs).section(QLatin1Char('='), 1);
    if (root.isEmpty() || output.waitFor(QStringLiteral("ready:"), kStartMs).isEmpty()) {
        figures.error = QStringLiteral("the emulated line did not start: ") + QString::fromUtf8(line.readAllStandardError());
        stop(line, SIGTERM);
        return figures;
    }

    QProcess station;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("UMOCKDEV_DIR"), root);
    environment.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral("libumockdev-preload.so.0"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    station.setProcessEnvironment(environment);
    // The station's settings file was written here, and its history.sqlite is read from here after
    // the run.
    station.setWorkingDirectory(work.path());
    // the offscreen platform's warnings would bury the table; with the web face its address is
    // read from the station's first line
    const QString stationOutput = work.filePath(QStringLiteral("station.out"));
    station.setStandardOutputFile(setup.webViewers > 0 ? stationOutput : QProcess::nullDevice());
    station.setStandardErrorFile(QProcess::nullDevice());
    const double lineCpuStart = otherProcessCpuSeconds(line.processId());
    QElapsedTimer wall;
    wall.start();
    const QString program = setup.program.isEmpty() ? QStringLiteral(STATION_PROGRAM) : setup.program;
    const QString straceFile = work.filePath(QStringLiteral("strace.txt"));
    station.start(program, setup.webViewers > 0 ? QStringList{"--web", "127.0.0.1:0"} : QStringList());
    if (!station.waitForStarted(kStartMs)) {
        figures.error = QStringLiteral("firmware-line-station did not start: ") + station.errorString();
        stop(line, SIGTERM);
        return figures;
    }
    QProcess viewers;
    if (setup.webViewers > 0) {
        // The closing slash must be there, so an address caught half-written, with part of its
        // port missing, does not match.
        static const QRegularExpression address(QStringLiteral("at (http://127\\.0\\.0\\.1:\\d+/)"));
        QString url;
        for (int i = 0; i < 300 && url.isEmpty(); ++i) {
            QThread::msleep(100);
            QFile out(stationOutput);
            if (out.open(QIODevice::ReadOnly))
                url = address.match(QString::fromUtf8(out.readAll())).captured(1);
        }
        viewers.setProcessEnvironment(lineEnvironment);
        viewers.start(QStringLiteral("/usr/bin/python3"),
                      {QStringLiteral(WEB_VIEWERS), url, QString::number(setup.webViewers)});
        if (url.isEmpty() || !viewers.waitForStarted(kStartMs)) {
            figures.error = QStringLiteral("the station's web face or its viewers did not start");
            stop(station, SIGTERM);
            stop(line, SIGTERM);
            return figures;
        }
    }
    // Kept now because processId() returns 0 once the process has ended.
    const qint64 stationPid = station.processId();
    // the system calls of the station at work, not of its start: strace joins it once it runs
    QProcess strace;
    int flashedBefore = 0;
    if (setup.countSyscalls) {
        while (wall.elapsed() < kSyscallWarmUpMs) {
            line.waitForReadyRead(100);
            output.read();
        }
        static const QRegularExpression flashedLine(QStringLiteral(" s  flashed "));
        flashedBefore = output.lines.filter(flashedLine).size();
        strace.start(QStringLiteral("strace"), {"-f", "-c", "-o", straceFile, "-p", QString::number(stationPid)});
        strace.waitForStarted(kStartMs);
        wall.start();
    }
    double restStart = 0;
    if (setup.resting) {
        // every port's unit passed and back in its firmware: the rest is measured from then
        static const QRegularExpression flashedLine(QStringLiteral(" s  flashed "));
        // One flashed line per port is awaited, as no new units are put on: 4 ports need 4 lines.
        // The wait ends after 120 s at the latest.
        while (wall.elapsed() < 120000 && output.lines.filter(flashedLine).size() < setup.ports
               && station.state() == QProcess::Running) {
            line.waitForReadyRead(100);
            output.read();
        }
        QThread::msleep(1000);
        restStart = otherProcessCpuSeconds(stationPid);
        wall.start();
    }
    while (wall.elapsed() < setup.seconds * 1000 && station.state() == QProcess::Running) {
        line.waitForReadyRead(100);
        output.read();
    }
    const double toolCpu = otherProcessCpuSeconds(stationPid) - restStart;
    const double lineCpu = otherProcessCpuSeconds(line.processId()) - lineCpuStart;
    const double seconds = wall.elapsed() / 1000.0;
    const bool ranThrough = station.state() == QProcess::Running;
    // Set before any signal is sent: countVerdicts() leaves out what ended at or after this
    // moment, and so the attempts the stop cuts off.
    const QDateTime stoppedAt = QDateTime::currentDateTimeUtc();
    stop(viewers, SIGTERM);
    if (setup.countSyscalls) {
        // strace leaves the station and writes its summary
        stop(strace, SIGINT);
        figures.syscalls = straceTotalCalls(straceFile);
    }
    // Stopped after strace, whose count would otherwise take in the shutdown.
    stop(station, SIGTERM);
    output.read();
    // A copy, so lines that arrive after this point do not enter the figures; waitFor() below goes
    // on adding to output.lines.
    const QStringList seen = output.lines;
    // The turnarounds line is awaited after "quit", so the signal may come only once it is read or
    // the wait is over.
    line.write("quit\n");
    const QString turnarounds = output.waitFor(QStringLiteral("turnarounds "), kStopMs);
    stop(line, SIGTERM);
    if (!ranThrough) {
        figures.error = QStringLiteral("firmware-line-station ended after %1 s with exit code %2")
                            .arg(seconds, 0, 'f', 1).arg(station.exitCode());
        return figures;
    }

    static const QRegularExpression flashedLine(QStringLiteral(" s  flashed "));
    // All units since the line's start, as cpuPerUnit divides by them; the ones from before strace
    // joined are taken off only after that.
    figures.flashed = seen.filter(flashedLine).size();
    figures.perMinute = flashesPerMinute(seen, setup.floodPort);
    figures.toolCpuPerPort = toolCpu / seconds / setup.ports;
    figures.cpuSeconds = toolCpu;
    figures.plugToSwitchMs = plugToSwitchMs(seen);
    figures.lineCpu = lineCpu / seconds;
    const QMap<QString, double> turn = turnaroundFields(turnarounds);
    figures.replies = int(turn.value(QStringLiteral("replies")));
    figures.medianTurnaroundMs = turn.value(QStringLiteral("median_ms"));
    // The median stands for the normal round trip: longest 12.5 and median 2.0 give 10.5 ms.
    // Without a turnarounds line the values are 0, and so is the result.
    figures.longestHoldUpMs = qMax(0.0, turn.value(QStringLiteral("longest_ms")) - figures.medianTurnaroundMs);
    figures.p99HoldUpMs = qMax(0.0, turn.value(QStringLiteral("p99_ms")) - figures.medianTurnaroundMs);
    // The station has been stopped by now, and the working directory with its history still
    // exists.
    countVerdicts(work.filePath(QStringLiteral("history.sqlite")), stoppedAt, setup.floodPort, &figures);
    // the flooding port's units are never flashed: every unit counted is a healthy one
    figures.cpuPerUnit = figures.flashed > 0 ? toolCpu / figures.flashed : 0;
    // counted: the units flashed while strace was with the station
    if (setup.countSyscalls)
        figures.flashed -= flashedBefore;
    figures.loadAfter = loadAverage();
    figures.ok = true;
    return figures;
}
