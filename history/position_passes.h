#pragma once

#include <QList>
#include <QString>

// A unit the history last saw pass at a position: the newest record of that position is a
// success. A later record at the position (of any unit) means the unit had left.
struct PositionPass {
    QString position;
    QString serial;      // empty when the unit reported none
    QString imageSha256; // as the record holds it
};

// The last pass of each position in the station history at `filePath`, read without writing
// (a missing file gives none, and is not created). Positions whose newest record is no
// success are left out.
QList<PositionPass> lastPassPerPosition(const QString &filePath);
