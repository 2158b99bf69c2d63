#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>

// Which positions flap: a connector that makes and breaks contact sends its devices' add and
// remove events many times a second. A unit re-enumerating sends a few; a position with more
// than kFlapEvents events within kWindow flaps until it has been quiet for kSettle.
class FlapWatch
{
public:
    static constexpr int kFlapEvents = 16;
    static constexpr std::chrono::milliseconds kWindow{1000};
    static constexpr std::chrono::milliseconds kSettle{2000};

    // `events` at `position` at `nowMs`; true when the position flaps now
    bool count(const QString &position, int events, qint64 nowMs);
    bool isFlapping(const QString &position) const { return state.value(position).flapping; }
    bool anyFlapping() const;
    // the positions that flapped and have been quiet for kSettle at `nowMs`: they flap no more
    // (and every position quiet that long is forgotten: the table holds the bus's positions
    // at most)
    QStringList settle(qint64 nowMs);

private:
    struct Position {
        qint64 windowStartMs = 0;
        int events = 0;
        qint64 lastEventMs = 0;
        bool flapping = false;
    };
    QHash<QString, Position> state;
};
