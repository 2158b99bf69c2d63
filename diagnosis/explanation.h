#pragma once

#include "diagnosis/logged_image.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

// A failure log explained: what happened at each step of the attempt, in plain English, and
// why it failed. Built by replaying the log through the tool's step rules.

struct ExplainedStep {
    int step = 0;      // the step the sentence is about
    QString kind;      // "handshakes", "command", "blocks", "end frame"
    QString text;      // one or two sentences
    QJsonObject data;  // the same as values: bytes in hex, names, numbers, the outcome
};

struct Explanation {
    bool ok = false;
    QString error;                // why the content could not be explained
    QString message;              // the failure message the log ends with
    int failedStep = -1;
    QString failedStepName;
    QString cause;                // why the attempt failed, one sentence
    QString awaited;              // what the tool waited for when it gave up
    qint64 waitedMs = -1;         // how long it waited for it; -1 when not known
    QList<ExplainedStep> steps;
    QStringList unknown;          // what the log cannot tell
    QStringList notes;            // a truncated log, a full log, a disagreement with the rules
    bool truncated = false;
    bool agreesWithTool = true;
    qint64 omittedBytes = 0;
    // the image as the log shows it
    std::optional<bool> bootImage;
    QString imageChipModel;
    QString deviceChipModel;
    std::optional<int> blockTotal;
    std::optional<qint64> imageSize;
    std::optional<quint32> imageCrc;
};

// explains the content of a failure log; facts from `known` fill in what the log cannot tell
Explanation explainFailureLog(const QByteArray &content, const KnownAttempt &known = {});

