/*
 * Turns results, counts and job facts into finished strings and colours, each function working
 * from its arguments and keeping no state between calls. Serial numbers, outcome messages, the
 * image path and the release label pass through shownText on the way.
 */
#include "station_look.h"

#include "text/shown_text.h"
#include "upgrade/record_fill.h"

namespace station_look {

QString serialText(const QString &serial)
{
    return serial.isEmpty() ? kWithoutSerialText : shownText(serial);
}

QString countsText(int passed, int failed)
{
    return QStringLiteral("pass %1 / fail %2").arg(passed).arg(failed);
}

QString secondsText(qint64 ms)
{
    // Divided as a double to keep the tenths: 12345 ms gives "12.3 s".
    return QStringLiteral("%1 s").arg(double(ms) / 1000.0, 0, 'f', 1);
}

Verdict verdictLook(const PortResult &result)
{
    // The three verdicts that follow a successful flash fill the progress bar, even when the
    // restart was not seen. The other two show the outcome's message, so it must be set before the
    // result gets here.
    switch (result.verdict) {
    case PortVerdict::Passed:
        return {portVerdictText(result.verdict), QStringLiteral("#00ff00"), true};
    case PortVerdict::NotRestarted:
        return {portVerdictText(result.verdict), QStringLiteral("#ffa500"), true};
    case PortVerdict::RestartUnseen:
        return {portVerdictText(result.verdict), QStringLiteral("#cceecc"), true};
    case PortVerdict::Failed:
        return {shownText(result.outcome.message) + QStringLiteral(" (click to explain)"), QStringLiteral("#ff0000"),
                false};
    case PortVerdict::Refused:
        // the factory's reason; there is no attempt to explain
        return {shownText(result.outcome.message), QStringLiteral("#ff0000"), false};
    }
    return {};
}

QString imageText(const StationJob &job)
{
    // A scratch record, filled only to read back the model and the hash.
    AttemptRecord facts;
    // named by its file's hash, as the records and the release list name it
    setImageFields(facts, job.imagePath, job.admitted.fileSha256, job.image.bytes, job.image.bootImage, job.allErase,
                   job.image.blockTotal);
    QString text = QStringLiteral("Image: %1  model %2  SHA-256 %3  (%4 bytes, %5 blocks)")
                       .arg(shownText(job.imagePath), shownText(facts.chipModel), facts.imageSha256)
                       .arg(job.image.bytes.size())
                       .arg(job.image.blockTotal);
    if (!job.releaseLabel.isEmpty())
        text += QStringLiteral("  release %1").arg(shownText(job.releaseLabel));
    return text;
}

QString totalsText(int passed, int failed, qint64 runningMs)
{
    // Both rates show "-" while no unit has ended, which also keeps the division from a zero
    // total. With 5 passed and 1 failed in 180000 ms, the yield is 500.0 / 6 = 83.3 % and the
    // hourly figure 6 * 3600000 / 180000 = 120.
    const int total = passed + failed;
    const QString yield = total ? QStringLiteral("%1 %").arg(100.0 * passed / total, 0, 'f', 1) : QStringLiteral("-");
    const QString perHour =
        runningMs > 0 && total ? QString::number(qRound64(total * 3600000.0 / runningMs)) : QStringLiteral("-");
    return QStringLiteral("Passed %1   Failed %2   Yield %3   Devices per hour %4")
        .arg(passed)
        .arg(failed)
        .arg(yield, perHour);
}

QString leftAloneText(const QStringList &positions, int unknownPositions)
{
    // Only parts with something to say are joined, so the text is empty when both are missing.
    QStringList parts;
    if (!positions.isEmpty())
        parts << QStringLiteral("left alone (not in Ports): %1").arg(positions.join(QStringLiteral(", ")));
    if (unknownPositions > 0)
        parts << QStringLiteral("%1 device(s) whose port cannot be read: not started").arg(unknownPositions);
    return parts.join(QStringLiteral("   "));
}

} // namespace station_look
