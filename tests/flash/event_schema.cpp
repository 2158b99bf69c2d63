/*
 * Pipes the given text through an external Python validator and turns the way it ends into a
 * string: empty for a normal exit with code 0, otherwise a reason or the validator's own output.
 */
#include "event_schema.h"

#include <QProcess>

QString eventSchemaProblems(const QString &jsonLines)
{
    QProcess validator;
    // the validator is no emulated program: without the test's preloads
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_PRELOAD"));
    validator.setProcessEnvironment(environment);
    validator.start(QStringLiteral(FLASH_EVENTS_PYTHON),
                    {QStringLiteral(FLASH_EVENTS_VALIDATOR), QStringLiteral(FLASH_EVENTS_SCHEMA)});
    if (!validator.waitForStarted())
        return QStringLiteral("the validator did not start: %1").arg(validator.errorString());
    validator.write(jsonLines.toUtf8());
    // Marks the end of the input; a validator that reads up to it would otherwise wait until the
    // limit below.
    validator.closeWriteChannel();
    if (!validator.waitForFinished(60000))
        return QStringLiteral("the validator did not finish");
    if (validator.exitStatus() == QProcess::NormalExit && validator.exitCode() == 0)
        return QString();
    return QString::fromUtf8(validator.readAllStandardOutput() + validator.readAllStandardError());
}
