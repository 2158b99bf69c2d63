#pragma once

#include <QString>
#include <QStringList>

// The room a unit's record and failure log need, checked before the unit starts: a unit is
// not started when the disk could not keep what its attempt leaves. The need is an upper
// bound: a failure log holds every frame sent (about 3 characters per byte of the image sent,
// counted as 4) and at most kLogTextLimit characters of received bytes; a record with its
// indexes and journal takes a few pages, counted as kRoomForRecord.
constexpr qint64 kRoomForRecord = 256 * 1024;

// the bytes one unit's failure log and record take at most, for an image of `sentBytes`
qint64 roomForUnit(qint64 sentBytes);

// What keeps `units` more units from starting: the first of `folders` (the history's folder
// and the log folder; a folder not made yet is judged by the nearest one that exists) whose
// disk has less room than they need, e.g. "no room to keep records: 1.2 MB free in /srv/line,
// 10.6 MB needed". Empty when there is room, or when the room cannot be read.
QString recordRoomProblem(const QStringList &folders, int units, qint64 sentBytes);
