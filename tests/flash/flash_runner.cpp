/*
 * Runs the flash command inside the test process with memory buffers in place of its output
 * streams, then lets a test read the kept output as JSON events.
 */
#include "flash_runner.h"

#include "flash_command.h"

#include <QBuffer>
#include <QJsonDocument>
#include <QTimer>
#include <QtTest>

QList<QJsonObject> FlashRunResult::events() const
{
    QList<QJsonObject> parsed;
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        if (!document.isObject()) {
            // qFail records the failure but does not leave this function, so the return below
            // drops the events parsed so far.
            QTest::qFail(qPrintable(QStringLiteral("not a JSON object: %1 (%2)").arg(line, error.errorString())),
                         __FILE__, __LINE__);
            return {};
        }
        parsed << document.object();
    }
    return parsed;
}

QList<QJsonObject> FlashRunResult::events(const QString &name) const
{
    QList<QJsonObject> named;
    for (const QJsonObject &event : events()) {
        if (event.value(QLatin1String("event")).toString() == name)
            named << event;
    }
    return named;
}

FlashRunResult runFlash(const QStringList &arguments, const std::function<void(const QString &)> &whenOut)
{
    QBuffer out;
    QBuffer err;
    out.open(QIODevice::WriteOnly);
    err.open(QIODevice::WriteOnly);
    QTimer watch;
    // The timer can fire only while the command runs an event loop; each call gets the whole
    // output from the start, not just what is new.
    if (whenOut) {
        QObject::connect(&watch, &QTimer::timeout, [&] { whenOut(QString::fromUtf8(out.data())); });
        watch.start(10);
    }
    FlashRunResult result;
    result.exitCode = runFlashCommand(arguments, out, err, false);
    result.out = QString::fromUtf8(out.data());
    result.err = QString::fromUtf8(err.data());
    return result;
}
