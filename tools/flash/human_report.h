#pragma once

#include "run_report.h"

#include <QMap>

class QIODevice;

// The run for people: one line per device (position, serial, result, seconds, and for a
// failure its message and log file; or that it passed before and is left alone), a closing line with the totals, and, when standard
// output is a terminal, a progress bar of the running attempts on the line below them.
class HumanReport : public RunReport
{
public:
    HumanReport(QIODevice &out, QIODevice &err, bool terminal);

    void runBegin(const QString &imagePath, const QString &imageSha256) override;
    void deviceSeen(const QString &, const QString &) override {}
    void passedBefore(const QString &position, const QString &serial) override;
    void attemptBegin(int attempt, const QString &position, const QString &serial) override;
    void step(int, int, const QString &) override {}
    void progress(int attempt, int value, int total) override;
    void attemptEnd(const AttemptEnd &end) override;
    void runEnd(const RunEnd &end) override;
    void error(const QString &text) override;

private:
    struct Bar {
        QString position;
        int percent = 0;
    };
    void writeLine(QIODevice &device, const QString &text);
    // to standard output, flushed; false once it is lost
    bool writeOut(const QByteArray &bytes);
    void drawBars();
    void clearBars();

    QIODevice &out;
    QIODevice &err;
    const bool terminal;
    QMap<int, Bar> bars; // of the running attempts, by number
    bool barsShown = false;
};
