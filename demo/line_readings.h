#pragma once

#include "device_verdict.h"

#include <QList>
#include <QString>

// What the demo prints once its line is done, read back from its working directory through
// firmware-line-history, in-process: the summary of the line's history, the line report written
// beside it, and the explanation of the failing device's log.

inline const QString kLineReportName = QStringLiteral("line-report.html");

// the summary of history.sqlite in the current directory, under a heading
QString historySummary();

// writes kLineReportName into the current directory and says where it is, under a heading
QString lineReport();

// the explanation of the log of the device at `position`, under a heading; a line saying why
// when that device left no log (it passed, was cut off before its verdict, or never arrived)
QString failureExplanation(const QList<DeviceVerdict> &verdicts, int position);
