#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// what an image hash of a record is of
inline const QString kImageHashOfFile = QStringLiteral("file");
inline const QString kImageHashOfSent = QStringLiteral("sent");

// What the station keeps of one UpGrade: an attempt that reached the port search, from its
// start to its verdict, or a start that stopped before ("not started").
struct AttemptRecord
{
    QDateTime startedUtc;
    QDateTime endedUtc;
    qint64 durationMs = 0;   // see isKnownDuration()

    QString result;          // kResultSuccess, kResultFailure, kResultNotStarted or kResultRefused
    int failedStep = -1;     // the step that failed; -1 when none
    QString failedStepName;  // its name (upgradeStepName); empty when none
    QString statusMessage;   // the status bar's message at the verdict
    QString stepLabel;       // the step label's text at the verdict
    QString logFile;         // the failure log's file name; empty when none

    QString deviceRow;       // the device list row's text
    quint16 vendorId = 0;    // 0 for a port row
    quint16 productId = 0;
    QString deviceSerial;    // the USB serial number
    QString portName;        // the boot-mode port, once found
    QString position;        // the device's USB port position (e.g. 1-1.3); empty when unknown

    // the image: its file, and what the data frames carried of it (after the fill)
    QString imagePath;
    qint64 imageSize = 0;    // of the bytes sent
    QString imageSha256;     // lower-case hex; what it is of: imageSha256Of
    QString sentSha256;      // of the bytes sent, lower-case hex; empty in older records
    // kImageHashOfFile: imageSha256 is the image file's hash, the name the release lists and
    // firmware-line-flash use. kImageHashOfSent: a record of an older version, whose
    // imageSha256 is the hash of the bytes sent (the filled bytes with all erase)
    QString imageSha256Of = kImageHashOfFile;
    QString chipModel;       // the image's 8-byte model text, trimmed
    bool bootImage = false;
    bool allErase = false;
    int blockTotal = 0;
    bool imageInfoChecked = false;

    int successCount = 0;    // the counters after the verdict
    int failCount = 0;
    QString station;         // host name
    QString toolVersion;
    QString frontEnd;        // kFrontEndWindow, kFrontEndStation or kFrontEndFlash

    // the release list the image was checked against: the image's label on it and the list
    // file's SHA-256 (lower-case hex); both empty when no release list is set
    QString releaseLabel;
    QString releaseListSha256;
};

inline const QString kResultSuccess = QStringLiteral("success");
inline const QString kResultFailure = QStringLiteral("failure");
inline const QString kResultNotStarted = QStringLiteral("not started");
// the factory refused the unit before it was flashed
inline const QString kResultRefused = QStringLiteral("refused");

// the front-end that made a record
inline const QString kFrontEndWindow = QStringLiteral("window");
inline const QString kFrontEndStation = QStringLiteral("station");
inline const QString kFrontEndFlash = QStringLiteral("flash");

// An attempt ends within minutes (every step has its time-out); a stored duration below 0 or
// above an hour came from a wall clock stepped during the attempt, or from a hand-edited file.
// Such a duration is unknown: figures of durations leave it out and say how many there were.
constexpr qint64 kLongestKnownDurationMs = 3600 * 1000;

constexpr bool isKnownDuration(qint64 durationMs)
{
    return durationMs >= 0 && durationMs <= kLongestKnownDurationMs;
}
