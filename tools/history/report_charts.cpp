/*
 * Draws the report's three charts and returns each as PNG bytes. Each public function fills its
 * series from one part of ReportFigures, adds series and axes to a new chart, attaches them to
 * each other and passes the chart to renderPng, which frees it. That order matters: an axis can be
 * attached only when both it and the series are in the chart. The drawing goes through a widget,
 * so a QApplication has to exist and the calls belong on its thread.
 */
#include "report_charts.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QBuffer>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QPixmap>
#include <QValueAxis>

using namespace QtCharts;

namespace {

const QColor kPassColour(0x2e, 0x9e, 0x4f);
const QColor kFailColour(0xc8, 0x3b, 0x3b);
const QColor kNeutralColour(0x3b, 0x6e, 0xc8);

QChart *newChart(const QString &title)
{
    auto *chart = new QChart;
    chart->setTitle(title);
    // The chart is grabbed once, as soon as it is laid out; an animation would be caught at its
    // beginning.
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setBackgroundRoundness(0);
    return chart;
}

QByteArray renderPng(QChart *chart)
{
    QChartView view(chart); // owns the chart from here on
    view.setRenderHint(QPainter::Antialiasing);
    // The view is never shown, so no window gives it a size; this one becomes the size of the
    // picture.
    view.resize(kChartSize);
    const QPixmap pixmap = view.grab();
    QByteArray png;
    // Writes straight into `png`, which therefore holds the picture once save() is done.
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    pixmap.save(&buffer, "PNG");
    return png;
}

// an axis from 0 to at least `max`, on round numbers
QValueAxis *valueAxis(const QString &title, double max)
{
    auto *axis = new QValueAxis;
    axis->setTitleText(title);
    axis->setRange(0, max);
    // Has to follow setRange, as it rounds the range that is set at that moment outward.
    axis->applyNiceNumbers();
    axis->setLabelFormat(QStringLiteral("%.0f"));
    return axis;
}

QBarCategoryAxis *categoryAxis(const QStringList &categories, const QString &title)
{
    auto *axis = new QBarCategoryAxis;
    axis->append(categories);
    axis->setTitleText(title);
    return axis;
}

// an axis of whole counts: a tick for each count up to 10, round numbers above
QValueAxis *countAxis(const QString &title, int most)
{
    if (most > 10)
        return valueAxis(title, most);
    auto *axis = new QValueAxis;
    axis->setTitleText(title);
    axis->setRange(0, most);
    // One tick more than the highest count, as 0 has one too: for 3 the ticks are 0, 1, 2 and 3.
    // Callers start `most` at 1, which keeps the tick count at the 2 or more that QValueAxis
    // needs.
    axis->setTickCount(most + 1);
    axis->setLabelFormat(QStringLiteral("%.0f"));
    return axis;
}

// The time axis of the yield chart: bucket i spans i - 0.5 to i + 0.5, and a label stands at
// the start of every few buckets, on round hours or days, few enough to be read whole. Labels
// name the date as well when the period covers more than one, as no two may be equal.
QCategoryAxis *bucketAxis(const QVector<YieldBucket> &buckets, int bucketHours)
{
    // yieldChartPng makes the same test for its title, so the two have to change together.
    const bool daily = bucketHours > 1;
    auto *axis = new QCategoryAxis;
    axis->setTitleText(daily ? QStringLiteral("day (UTC)") : QStringLiteral("hour (UTC)"));
    axis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    // Without buckets the range is still -0.5 to 0.5, so the axis keeps a length.
    axis->setRange(-0.5, std::max(1, int(buckets.size())) - 0.5);
    if (buckets.isEmpty())
        return axis;
    // Comparing only the first and last bucket is enough as long as the buckets are in order of
    // time.
    const bool oneDate = buckets.first().startUtc.date() == buckets.last().startUtc.date();
    const bool oneYear = buckets.first().startUtc.date().year() == buckets.last().startUtc.date().year();
    QString format = QStringLiteral("HH:00");
    int maxLabels = 12;
    if (daily) {
        format = oneYear ? QStringLiteral("MM-dd") : QStringLiteral("yyyy-MM-dd");
        maxLabels = oneYear ? 10 : 6;
    } else if (!oneDate) {
        format = QStringLiteral("MM-dd HH:00");
        maxLabels = 7;
    }
    int step = 1;
    // Takes the smallest step that keeps within maxLabels. A day of 24 hourly buckets allows 12
    // labels: step 1 covers 12 buckets, step 2 covers 24, so every second hour is named. For 30
    // days of one year the limit is 10, and 1 and 2 are too small, so the step is 7.
    for (const int candidate : daily ? QVector<int>{1, 2, 7, 14, 28} : QVector<int>{1, 2, 3, 6, 12, 24}) {
        step = candidate;
        if (buckets.size() <= maxLabels * candidate)
            break;
    }
    // Longer periods than the list covers get a step rounded up from the division. 400 days across
    // two years, at 6 labels, give 67, with labels at 0, 67 and so on up to 335.
    if (buckets.size() > maxLabels * step)
        step = int((buckets.size() + maxLabels - 1) / maxLabels);
    for (int i = 0; i < buckets.size(); ++i) {
        const QDateTime start = buckets.at(i).startUtc;
        // Days are counted from the first bucket, hours by the clock, so that hourly labels stand
        // on round hours. With a first bucket at 05:00 and a step of 3, the first label is 06:00,
        // at position 0.5.
        const int position = daily ? i : start.time().hour();
        if (position % step == 0)
            axis->append(start.toString(format), i - 0.5);
    }
    return axis;
}

} // namespace

QByteArray yieldChartPng(const ReportFigures &figures)
{
    const bool daily = figures.bucketHours > 1;
    QChart *chart = newChart(daily ? QStringLiteral("Yield per day") : QStringLiteral("Yield per hour"));
    auto *yield = new QBarSet(QStringLiteral("passed / attempts (%)"));
    yield->setColor(kPassColour);
    // A bucket without attempts gets a bar of height 0 and is not skipped, because bar i has to
    // stand at position i of bucketAxis. Its yield() is not asked for, as there is nothing to
    // divide by.
    for (const YieldBucket &bucket : figures.yield)
        *yield << (bucket.passed + bucket.failed ? bucket.yield() * 100 : 0);
    auto *series = new QBarSeries;
    series->append(yield);
    chart->addSeries(series);
    auto *x = bucketAxis(figures.yield, figures.bucketHours);
    chart->addAxis(x, Qt::AlignBottom);
    auto *y = valueAxis(QStringLiteral("yield (%)"), 100);
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(x);
    series->attachAxis(y);
    return renderPng(chart);
}

QByteArray paretoChartPng(const ReportFigures &figures)
{
    QChart *chart = newChart(QStringLiteral("Failures by step"));
    auto *failures = new QBarSet(QStringLiteral("failures"));
    failures->setColor(kFailColour);
    auto *cumulative = new QLineSeries;
    cumulative->setName(QStringLiteral("cumulative share (%)"));
    cumulative->setPointsVisible(true);
    QStringList categories;
    // Starting at 1 gives the count axis a length even when there are no failures.
    int most = 1;
    for (int i = 0; i < figures.pareto.size(); ++i) {
        // A bar with a negative step has no number to show, so its label is the name alone.
        const ParetoBar &bar = figures.pareto.at(i);
        *failures << bar.failures;
        most = std::max(most, bar.failures);
        // Bar i is centred on x = i, so each point of the line stands over its bar. The share is a
        // fraction and the axis is in percent: 0.75 is drawn at 75.
        cumulative->append(i, bar.cumulativeShare * 100);
        // the step number above its name: a long name on one line would be cut short
        categories << (bar.step < 0 ? bar.name : QStringLiteral("%1<br>%2").arg(bar.step).arg(bar.name));
    }
    // An empty chart still gets one category, whose text says why there are no bars.
    if (categories.isEmpty())
        categories << QStringLiteral("no failures");
    auto *bars = new QBarSeries;
    bars->append(failures);
    chart->addSeries(bars);
    chart->addSeries(cumulative);
    auto *x = categoryAxis(categories, QStringLiteral("step"));
    chart->addAxis(x, Qt::AlignBottom);
    auto *count = countAxis(QStringLiteral("failures"), most);
    chart->addAxis(count, Qt::AlignLeft);
    auto *share = valueAxis(QStringLiteral("cumulative (%)"), 100);
    chart->addAxis(share, Qt::AlignRight);
    // Both series share the step axis, but each has its own scale: bars count on the left, the
    // line shows percent on the right. On the count axis, a line that climbs towards 100 would
    // leave the picture.
    bars->attachAxis(x);
    bars->attachAxis(count);
    cumulative->attachAxis(x);
    cumulative->attachAxis(share);
    return renderPng(chart);
}

QByteArray durationChartPng(const ReportFigures &figures)
{
    QChart *chart = newChart(QStringLiteral("Attempt durations"));
    auto *attempts = new QBarSet(QStringLiteral("attempts"));
    attempts->setColor(kNeutralColour);
    QStringList categories;
    // As in the Pareto chart, 1 is the least the count axis may end at.
    int most = 1;
    for (const DurationBin &bin : figures.durations) {
        *attempts << bin.attempts;
        most = std::max(most, bin.attempts);
        // The label gives the bin's two bounds: 30 and 40 seconds read as 30–40.
        categories << QStringLiteral("%1–%2").arg(bin.fromSeconds).arg(bin.toSeconds);
    }
    auto *series = new QBarSeries;
    series->setBarWidth(1.0); // a histogram: the bins touch
    series->append(attempts);
    chart->addSeries(series);
    // There is one set only, and the vertical axis already names what it counts.
    chart->legend()->hide();
    auto *x = categoryAxis(categories, QStringLiteral("duration (s)"));
    chart->addAxis(x, Qt::AlignBottom);
    auto *y = countAxis(QStringLiteral("attempts"), most);
    chart->addAxis(y, Qt::AlignLeft);
    series->attachAxis(x);
    series->attachAxis(y);
    return renderPng(chart);
}
