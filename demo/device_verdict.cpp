/*
 * Judges what became of a device against what was expected of it, and words the result for the
 * console. verdictLine asks endedAsExpected for its closing remark, while summaryLine counts
 * without looking at expectations. In all three a cut-off outweighs the passed flag.
 */
#include "device_verdict.h"

bool endedAsExpected(const DeviceVerdict &verdict)
{
    const DeviceExpectation &expected = verdict.expected;
    if (verdict.cutOff)
        return false;
    if (expected.pass)
        return verdict.passed && verdict.flashHoldsImage;
    // The status text must match exactly, the step label need only contain its part; an empty part
    // matches any label.
    return !verdict.passed && verdict.message == expected.failureMessage
        && verdict.stepText.contains(expected.failureLabelPart);
}

QString verdictLine(const DeviceVerdict &verdict)
{
    const QString result = verdict.cutOff ? QStringLiteral("CUT OFF")
        : verdict.passed                  ? QStringLiteral("passed")
                                          : QStringLiteral("FAILED");
    QString line = QStringLiteral("device %1/%2: %3 after %4 s")
                       .arg(verdict.position)
                       .arg(verdict.lineLength)
                       .arg(result)
                       .arg(verdict.seconds, 0, 'f', 1);
    if (verdict.cutOff)
        line += QStringLiteral(", before its verdict");
    // Both texts go in through one arg call, so a %1 inside a device's message is not taken for a
    // placeholder.
    if (verdict.cutOff || !verdict.passed)
        line += QStringLiteral(" | status \"%1\" | step \"%2\"").arg(verdict.message, verdict.stepText);
    if (verdict.cutOff)
        return line + QStringLiteral(" (the demo ended first)");
    if (!verdict.passed) {
        if (!verdict.logFile.isEmpty())
            line += QStringLiteral(" | log %1").arg(verdict.logFile);
    } else if (!verdict.flashHoldsImage) {
        line += QStringLiteral(" | but its flash does not hold the image");
    }
    // An expected pass needs no remark. A cut-off device has already returned above.
    if (endedAsExpected(verdict))
        line += verdict.expected.pass ? QString() : QStringLiteral(" (as expected)");
    else
        line += QStringLiteral(" (NOT what the line expected)");
    return line;
}

QString summaryLine(const QList<DeviceVerdict> &verdicts, int lineLength)
{
    int passed = 0;
    int cutOff = 0;
    for (const DeviceVerdict &verdict : verdicts) {
        passed += verdict.passed && !verdict.cutOff ? 1 : 0;
        cutOff += verdict.cutOff ? 1 : 0;
    }
    // Failures are the remainder: 5 verdicts with 3 passed and 1 cut off leave 1 failed.
    QString line = QStringLiteral("%1 passed, %2 failed").arg(passed).arg(verdicts.size() - passed - cutOff);
    if (cutOff > 0)
        line += QStringLiteral(", %1 cut off before %2 verdict").arg(cutOff).arg(cutOff == 1 ? "its" : "their");
    if (lineLength > verdicts.size())
        line += QStringLiteral(", %1 never arrived").arg(lineLength - verdicts.size());
    return line;
}
