#pragma once

#include "upgrade/attempt.h"

#include <QMap>
#include <QString>

// The restart rule of every front-end that keeps a history (the station and
// firmware-line-flash): a unit whose newest record at its position is a pass with the same
// serial number and the same bytes sent is not taken again; it passed before, and is left
// alone while it stays. A later record at the position, of any unit, means it had left. A
// unit without a serial number cannot be told from the next one at its position, and is
// taken.
class PassedBefore
{
public:
    PassedBefore() = default;
    // the passes of `sent` in the history at `historyPath`, read without writing (a missing
    // file gives none, and is not created)
    PassedBefore(const QString &historyPath, const AttemptImage &sent);

    // the serial number of the unit that passed last at `position`, once: the rule holds for
    // the unit the history names, until it is seen or another unit is; empty when none
    QString take(const QString &position) { return serials.take(position); }
    bool isEmpty() const { return serials.isEmpty(); }

private:
    QMap<QString, QString> serials; // position: the serial number of its last pass
};
