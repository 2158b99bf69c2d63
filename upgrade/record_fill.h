#pragma once

#include "history/attempt_record.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

// Filling in an AttemptRecord's image and verdict fields with the engine's names (the chip
// model read from the image, the step names). Pure functions.

// the image fields: `fileSha256` names the image file (lower-case hex), `sent` is the bytes
// as the data frames carry them (after the fill)
void setImageFields(AttemptRecord &record, const QString &path, const QString &fileSha256, const QByteArray &sent,
                    bool bootImage, bool allErase, int blockTotal);

// the verdict fields: the end time, the duration, the result, and for a failure the step it
// failed in and that step's name (none for a success or a start that stopped before the port
// search). durationMs is the attempt's duration as a monotonic clock measured it (e.g. a
// QElapsedTimer started with the attempt), which a step of the wall clock cannot change; when
// it is negative (not measured), the duration is the difference of the start and end times.
void setVerdictFields(AttemptRecord &record, const QDateTime &endedUtc, const QString &result, int step,
                      const QString &statusMessage, const QString &stepLabel, const QString &logFile,
                      qint64 durationMs = -1);
