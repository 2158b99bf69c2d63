#include "device_verdict.h"

bool endedAsExpected(const DeviceVerdict &verdict)
{
    const DeviceExpectation &expected = verdict.expected;
    if (expected.pass)
        return verdict.passed && verdict.flashHoldsImage;
    return !verdict.passed && verdict.message == expected.failureMessage
        && verdict.stepText.contains(expected.failureLabelPart);
}

QString verdictLine(const DeviceVerdict &verdict)
{
    QString line = QStringLiteral("device %1/%2: %3 after %4 s")
                       .arg(verdict.position)
                       .arg(verdict.lineLength)
                       .arg(verdict.passed ? QStringLiteral("passed") : QStringLiteral("FAILED"))
                       .arg(verdict.seconds, 0, 'f', 1);
    if (!verdict.passed) {
        line += QStringLiteral(" | status \"%1\" | step \"%2\"").arg(verdict.message, verdict.stepText);
        if (!verdict.logFile.isEmpty())
            line += QStringLiteral(" | log %1").arg(verdict.logFile);
    } else if (!verdict.flashHoldsImage) {
        line += QStringLiteral(" | but its flash does not hold the image");
    }
    if (endedAsExpected(verdict))
        line += verdict.expected.pass ? QString() : QStringLiteral(" (as expected)");
    else
        line += QStringLiteral(" (NOT what the line expected)");
    return line;
}

QString summaryLine(const QList<DeviceVerdict> &verdicts)
{
    int passed = 0;
    for (const DeviceVerdict &verdict : verdicts)
        passed += verdict.passed ? 1 : 0;
    return QStringLiteral("%1 passed, %2 failed").arg(passed).arg(verdicts.size() - passed);
}
