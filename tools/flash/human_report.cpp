/*
 * Prints a flashing run as text lines and, on a terminal, keeps one line of progress bars below
 * them. Each text goes through writeLine, which takes the bars off, writes, and draws them again;
 * the events change the bars map first, so the redraw already shows the new state. Bytes for
 * standard output pass through writeOut, which writes nothing more once that output is lost.
 */
#include "human_report.h"

#include "text/shown_text.h"

#include <QFileDevice>
#include <QIODevice>

namespace {

constexpr int kBarWidth = 20;

bool flush(QIODevice &device)
{
    // a device that is no file, such as a buffer, has nothing to flush and counts as flushed
    auto *file = qobject_cast<QFileDevice *>(&device);
    return !file || file->flush();
}

QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

} // namespace

HumanReport::HumanReport(QIODevice &out, QIODevice &err, bool terminal)
    : out(out)
    , err(err)
    , terminal(terminal)
{
}

void HumanReport::writeLine(QIODevice &device, const QString &text)
{
    // also before a line for err: both may be the same terminal, and the line would land behind
    // the bars
    clearBars();
    // paths, serial numbers and names come from outside: one line each, and nothing in them
    // reaches the terminal as a command
    const QByteArray line = (shownText(text) + QLatin1Char('\n')).toUtf8();
    if (&device == &out) {
        if (!writeOut(line))
            return;
    } else {
        device.write(line);
        flush(device);
    }
    drawBars();
}

bool HumanReport::writeOut(const QByteArray &bytes)
{
    if (isOutputLost())
        return false;
    // wroteAll marks the loss itself; a failed flush has to be marked here
    if (!wroteAll(out.write(bytes), bytes.size()))
        return false;
    if (!flush(out)) {
        markOutputLost();
        return false;
    }
    return true;
}

void HumanReport::clearBars()
{
    if (!barsShown)
        return;
    writeOut("\r\x1b[K");
    barsShown = false;
}

void HumanReport::drawBars()
{
    if (!terminal || bars.isEmpty())
        return;
    QString line;
    for (const Bar &bar : bars) {
        // rounds down: 57 percent gives 57 * 20 / 100 = 11 marks and 9 spaces
        const int filled = bar.percent * kBarWidth / 100;
        line += QStringLiteral("%1 [%2%3] %4%  ")
                    .arg(shownText(orDash(bar.position)), QString(filled, QLatin1Char('#')),
                         QString(kBarWidth - filled, QLatin1Char(' ')))
                    .arg(bar.percent, 3);
    }
    barsShown = writeOut(("\r\x1b[K" + line.trimmed()).toUtf8());
}

void HumanReport::runBegin(const QString &imagePath, const QString &imageSha256)
{
    if (!imageSha256.isEmpty())
        writeLine(out, QStringLiteral("image %1 (sha256 %2)").arg(imagePath, imageSha256));
}

void HumanReport::passedBefore(const QString &position, const QString &serial)
{
    writeLine(out, QStringLiteral("%1  %2  passed before: left alone").arg(orDash(position), orDash(serial)));
}

void HumanReport::attemptBegin(int attempt, const QString &position, const QString &)
{
    bars.insert(attempt, Bar{position, 0});
    clearBars();
    drawBars();
}

void HumanReport::progress(int attempt, int value, int total)
{
    auto bar = bars.find(attempt);
    if (bar == bars.end() || total <= 0)
        return;
    const int percent = qBound(0, value * 100 / total, 100);
    // redrawn only when the whole percent changes: 501 and 509 of 1000 both give 50
    if (percent == bar->percent)
        return;
    bar->percent = percent;
    clearBars();
    drawBars();
}

void HumanReport::attemptEnd(const AttemptEnd &end)
{
    // removed first, or writeLine would draw the ended attempt's bar again under its result
    bars.remove(end.attempt);
    writeLine(out, unit_events::attemptEndLine(end));
}

void HumanReport::runEnd(const RunEnd &end)
{
    // nothing is drawn below the totals, even if an attempt never reported its end
    bars.clear();
    QString line = QStringLiteral("%1: %2 devices, %3 passed, %4 failed, ")
                       .arg(runStatusName(end.status))
                       .arg(end.devices)
                       .arg(end.passed)
                       .arg(end.failed);
    if (end.passedBefore > 0)
        line += QStringLiteral("%1 passed before and left alone, ").arg(end.passedBefore);
    line += QStringLiteral("exit code %1").arg(end.exitCode);
    if (!end.reason.isEmpty())
        line += QStringLiteral(" (%1)").arg(end.reason);
    writeLine(out, line);
}

void HumanReport::error(const QString &text)
{
    writeLine(err, QStringLiteral("firmware-line-flash: %1").arg(text));
}
