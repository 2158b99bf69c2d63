#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

// The release list: the images a line may flash, one line each. The file is signed as it is,
// byte for byte, so there is exactly one way to write a list, and a reader takes nothing else:
//
//   firmware-line-release list 1
//   <sha-256>\t<model>\t<label>\t<released by>\t<released at>
//   ...
//
// - UTF-8, every line ends with a line feed (the last one too), no carriage returns, no empty
//   lines, at most kMaxReleaseListBytes in all;
// - the first line names the format and its version; each further line is one image;
// - SHA-256: of the image file as picked (before any fill), 64 lower-case hexadecimal digits,
//   each image listed once;
// - model: the chip model the image carries (bytes 16 to 23 up to the first zero byte,
//   trimmed), possibly empty;
// - label: the release's name, e.g. "LD-A1 2.4.0", not empty, at most kMaxReleaseLabelLength
//   characters (every record of the image keeps it);
// - released by: the login name of who added it, not empty;
// - released at: when it was added, UTC to the second, e.g. 2026-12-16T04:22:06Z;
// - no text field holds a tab, a line break or another control character, nor starts or
//   ends with a space.
// Entries keep the order in which they were added.

inline const QByteArray kReleaseListHeader = QByteArrayLiteral("firmware-line-release list 1");
constexpr qint64 kMaxReleaseListBytes = 1024 * 1024;
constexpr int kMaxReleaseLabelLength = 256;

struct ReleaseEntry
{
    QString sha256;       // lower-case hex
    QString model;
    QString label;
    QString releasedBy;
    QDateTime releasedAt; // UTC, whole seconds

    bool operator==(const ReleaseEntry &other) const;
};

struct ParsedReleaseList
{
    bool ok = false;
    QVector<ReleaseEntry> entries;
    QString error; // where and what, e.g. "line 3: expected 5 fields separated by tabs, got 4"
};

// the list's bytes checked against every rule above
ParsedReleaseList parseReleaseList(const QByteArray &bytes);

// the one way to write the entries; each must pass releaseEntryProblem
QByteArray serializeReleaseList(const QVector<ReleaseEntry> &entries);

// why the entry cannot go into a list, or an empty text
QString releaseEntryProblem(const ReleaseEntry &entry);

// the entry of this SHA-256 (lower-case hex), or null
const ReleaseEntry *findReleaseEntry(const QVector<ReleaseEntry> &entries, const QString &sha256);

// SHA-256 in lower-case hex, as the list and the history write it
QString sha256Hex(const QByteArray &bytes);
