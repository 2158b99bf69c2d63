#pragma once

#include "history/attempt_record.h"  // the results: kResultSuccess, kResultFailure, kResultNotStarted

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVector>

// One attempt as the reader sees it, from a station's file or from the central database.
// localId is the station's own record number (the id column of its file); in the central
// database, fileId names the station's file that numbered it (empty for a station's own file
// and for records sent before files had identities).
struct AttemptRow
{
    QString station;
    QString fileId;
    qint64 localId = 0;
    QDateTime startedUtc;
    QDateTime endedUtc;
    qint64 durationMs = 0;
    QString result;
    int failedStep = -1;  // -1 when none
    QString failedStepName;
    QString statusMessage;
    QString stepLabel;
    QString logFile;
    QString deviceRow;
    int vendorId = 0;
    int productId = 0;
    QString deviceSerial;
    QString portName;
    QString imagePath;
    qint64 imageSize = 0;
    QString imageSha256;       // what it is of: imageSha256Of
    QString chipModel;
    bool bootImage = false;
    bool allErase = false;
    int blockTotal = 0;
    bool imageInfoChecked = false;
    int successCount = 0;
    int failCount = 0;
    QString toolVersion;
    QString position;          // the USB port position; empty when unknown
    QString frontEnd;          // "window", "station" or "flash"; empty in older records
    QString releaseLabel;      // empty when no release list was set
    QString releaseListSha256;
    QString sentSha256;        // of the bytes sent; empty in records of older tools that lack it
    // "file": imageSha256 is the image file's hash. "sent": a record of an older tool, whose
    // imageSha256 is the hash of the bytes sent (the filled bytes with all erase)
    QString imageSha256Of;
};


// UTC, milliseconds and a trailing Z, as the stores keep it; empty for an invalid time
QString isoUtc(const QDateTime &time);
// such a text (or another ISO 8601 time) as a UTC time; invalid for anything else
QDateTime timeFromIsoUtc(const QString &text);

// A column of the export and of --json, in the order they are written. Kinds say how a
// value is written: a text, a number, a number that may be absent, a USB vendor or product
// ID (0x-hex text, "0x7a3c", in JSON and CSV alike: the form the settings file and people
// use), a flag, a time.
struct RowColumn
{
    enum Kind { Text, Integer, OptionalInteger, UsbId, Flag, Time };
    const char *name;  // the stores' column name
    Kind kind;
    QVariant (*value)(const AttemptRow &row);  // null for an absent optional number
    // absent in the files and central tables of older tools, whose records read as empty
    bool addedLater = false;
};

const QVector<RowColumn> &rowColumns();

// a USB vendor or product ID as people write it: 0x7a3c
QString usbIdText(int id);

class QJsonObject;
// every column of the row, by its name; an absent optional number is null
QJsonObject rowJson(const AttemptRow &row);
