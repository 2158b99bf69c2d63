#pragma once

#include "events/unit_events.h"

#include <QString>

#include <functional>

// What a run of firmware-line-flash tells its reader: as JSON lines (json_report.h) or as
// lines for people (human_report.h). Errors of the run itself go to standard error in both.

// how the run went, apart from each device's result
enum class RunStatus {
    Completed, // every device it took has its verdict
    Error,     // a usage error, a refused image or a station fault ended it
    Stopped,   // a signal ended it
};

struct RunEnd {
    RunStatus status = RunStatus::Completed;
    QString reason;           // why it ended in an error or was stopped; empty when completed
    int devices = 0;          // attempts that ended, passed or failed
    int passed = 0;
    int failed = 0;
    int passedBefore = 0;     // units left alone: they passed before with this image
    int exitCode = 0;
};

QString runStatusName(RunStatus status);

class RunReport
{
public:
    virtual ~RunReport() = default;

    // called once, when standard output can no longer be written (its reader went away);
    // from then on the report writes nothing there, and standard error still gets its lines
    void whenOutputLost(std::function<void()> handler) { outputLostHandler = std::move(handler); }
    bool isOutputLost() const { return outputLost; }

    virtual void runBegin(const QString &imagePath, const QString &imageSha256) = 0;
    virtual void deviceSeen(const QString &position, const QString &serial) = 0;
    // the run found nothing to take at its first look and waits: said once on standard error,
    // whatever standard output is; `what` names what it waits for, e.g. "a device on 1-1.*,
    // at most 60 s"
    void waiting(const QString &what) { error(QStringLiteral("waiting for %1").arg(what)); }
    // a unit not taken: its newest record at its position is a pass of this image
    virtual void passedBefore(const QString &position, const QString &serial) = 0;
    virtual void attemptBegin(int attempt, const QString &position, const QString &serial) = 0;
    virtual void step(int attempt, int number, const QString &name) = 0;
    // `value` of `total`, as the window's progress bar counts
    virtual void progress(int attempt, int value, int total) = 0;
    virtual void attemptEnd(const AttemptEnd &end) = 0;
    virtual void runEnd(const RunEnd &end) = 0;
    // one line on standard error
    virtual void error(const QString &text) = 0;

protected:
    // what a report does with each write to standard output: false when it failed, and the
    // output counts as lost from then on
    bool wroteAll(qint64 written, qint64 size);
    void markOutputLost();

private:
    std::function<void()> outputLostHandler;
    bool outputLost = false;
};
