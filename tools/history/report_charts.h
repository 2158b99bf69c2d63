#pragma once

#include "report_figures.h"

#include <QByteArray>
#include <QSize>

// The report's charts, drawn by Qt Charts offscreen and returned as PNG images. Needs a
// QApplication (the charts are graphics widgets).

inline constexpr QSize kChartSize{860, 380};

QByteArray yieldChartPng(const ReportFigures &figures);
QByteArray paretoChartPng(const ReportFigures &figures);
QByteArray durationChartPng(const ReportFigures &figures);
