#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// One run of firmware-line-flash's command in this process (which hosts the emulated bus, so
// that the bus is pumped by the same event loop as the run), its output kept.
struct FlashRunResult {
    int exitCode = -1;
    QString out;
    QString err;

    // the JSON events of --json, one per line; a line that is not an object fails the test
    QList<QJsonObject> events() const;
    QList<QJsonObject> events(const QString &name) const;
};

// `whenOut`: called every 10 ms with the output so far, while the run goes on (e.g. to send a
// signal once an attempt has begun)
FlashRunResult runFlash(const QStringList &arguments, const std::function<void(const QString &)> &whenOut = {});
