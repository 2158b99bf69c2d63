#pragma once

#include "attempt_row.h"
#include "summary_figures.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVector>

// The line report as one self-contained HTML page: the charts are embedded as data: URIs,
// the explanations of the last failures as sections the failure table links to.

struct ReportFailure {
    AttemptRow row;
    QString explanation; // the explanation of its log; empty when the log is not at hand
    QString missing;     // why there is no explanation
};

struct ReportPage {
    QString source;      // where the records come from
    QDateTime since;
    QDateTime until;
    QDateTime writtenUtc;
    SummaryFigures summary;
    QByteArray yieldPng;
    QByteArray paretoPng;
    QByteArray durationPng;
    QVector<ReportFailure> lastFailures; // newest first
};

QString reportHtml(const ReportPage &page);

// the anchor of a failure's explanation in the page
QString explanationAnchor(const AttemptRow &row);
