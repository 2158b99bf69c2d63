#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

namespace emu {

// How long the host took to act on the units' replies: from a reply's last byte going out to
// the host's next bytes. Its floor is the host's own wait after a reply; what lies above that
// is the time the reply waited for the host (and for this process to read what came).
class ReplyTurnarounds
{
public:
    void add(qint64 microseconds) { samples.push_back(microseconds); }
    int count() const { return int(samples.size()); }

    // one line for people and scripts alike:
    // "turnarounds replies=N longest_ms=L p99_ms=P median_ms=M" (the times 0 without replies)
    QString summary() const;

private:
    std::vector<qint64> samples;
};

} // namespace emu
