#pragma once

#include <QList>
#include <QString>

// A unit the history last saw pass at a position: the newest record of that position is a
// success. A later record at the position (of any unit) means the unit had left.
struct PositionPass {
    QString position;
    QString serial;      // empty when the unit reported none
    // the SHA-256 of the bytes sent: the same file with the same all-erase choice sends the
    // same bytes, in this version's records and in older ones
    QString sentSha256;
};

// The last pass of each position in the station history at `filePath`, read without writing
// (a missing file gives none, and is not created). Positions whose newest record is no
// success are left out.
QList<PositionPass> lastPassPerPosition(const QString &filePath);
