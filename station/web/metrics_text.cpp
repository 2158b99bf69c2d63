// /metrics: the Prometheus text exposition format, version 0.0.4

#include "web_reply.h"

#include "station/web/published_station.h"
#include "station/web/station_publisher.h"

namespace {

// a label value with backslash, double quote and line feed escaped
QByteArray labelValue(const QString &text)
{
    QByteArray value = text.toUtf8();
    // the backslash goes first: done later, it would double the backslashes put in for quotes and
    // line feeds
    value.replace('\\', "\\\\").replace('"', "\\\"").replace('\n', "\\n");
    return value;
}

QByteArray number(double value)
{
    // up to 15 significant digits without trailing zeros: a bound of 300 is written "300", a sum
    // of 12.5 "12.5"
    return QByteArray::number(value, 'g', 15);
}

void header(QByteArray &out, const char *name, const char *type, const char *help)
{
    // starting from a QByteArray makes each + join text; two plain char pointers cannot be added
    out += QByteArray("# HELP ") + name + ' ' + help + '\n';
    out += QByteArray("# TYPE ") + name + ' ' + type + '\n';
}

} // namespace

QByteArray metricsText(const PublishedStation &board, int eventStreams)
{
    // one copy taken under the board's mutex: the figures belong to one moment, and the text is
    // built without holding up the station's thread
    const PublishedStation::Figures figures = board.snapshot().figures;
    QByteArray out;
    header(out, "firmware_line_units_total", "counter",
           "Units the station gave a verdict since it started, by USB position and record result.");
    // a position and result have a line only once a verdict was counted for them; before the first
    // verdict the header stands alone
    for (auto port = figures.units.cbegin(); port != figures.units.cend(); ++port) {
        for (auto result = port->cbegin(); result != port->cend(); ++result)
            out += "firmware_line_units_total{position=\"" + labelValue(port.key()) + "\",result=\""
                   + labelValue(result.key()) + "\"} " + number(double(result.value())) + '\n';
    }
    header(out, "firmware_line_attempt_duration_seconds", "histogram",
           "How long the attempts took, from their start to their record.");
    // the buckets are cumulative already, as StationPublisher::portFinished() counts an attempt in
    // each bound it fits under, so they are written without adding them up
    for (int i = 0; i < PublishedStation::kDurationBounds.size(); ++i)
        out += "firmware_line_attempt_duration_seconds_bucket{le=\"" + number(PublishedStation::kDurationBounds.at(i))
               + "\"} " + number(double(figures.durationBuckets.value(i))) + '\n';
    // the +Inf bucket has to equal the count below; it also takes in attempts longer than the last
    // bound, which no other bucket holds
    out += "firmware_line_attempt_duration_seconds_bucket{le=\"+Inf\"} " + number(double(figures.durationCount)) + '\n';
    out += "firmware_line_attempt_duration_seconds_sum " + number(figures.durationSum) + '\n';
    out += "firmware_line_attempt_duration_seconds_count " + number(double(figures.durationCount)) + '\n';
    header(out, "firmware_line_port_state", "gauge", "1 for the state each port is in, 0 for the others.");
    // a port gets a line for each name in kStates, so a state that ends goes to 0 instead of
    // vanishing; a state missing from that list would leave the port with zeros only
    for (auto port = figures.portStates.cbegin(); port != figures.portStates.cend(); ++port) {
        for (const QString &state : StationPublisher::kStates)
            out += "firmware_line_port_state{position=\"" + labelValue(port.key()) + "\",state=\"" + state.toUtf8()
                   + "\"} " + (state == port.value() ? "1" : "0") + '\n';
    }
    header(out, "firmware_line_history_writes_failed_total", "counter",
           "Records the history file did not take when they were made (they wait in memory).");
    out += "firmware_line_history_writes_failed_total " + number(double(figures.historyWritesFailed)) + '\n';
    header(out, "firmware_line_web_event_streams", "gauge", "Viewers of the station's event stream.");
    out += "firmware_line_web_event_streams " + number(eventStreams) + '\n';
    // without a factory link these families are left out, headers included, so that a 0 for the
    // link means it is down and not that there is none
    if (figures.factoryOn) {
        header(out, "firmware_line_factory_link_up", "gauge", "1 while the factory link is connected to its broker.");
        out += QByteArray("firmware_line_factory_link_up ") + (figures.factoryUp ? "1" : "0") + '\n';
        header(out, "firmware_line_factory_messages_waiting", "gauge", "Messages in the spool the broker has not taken yet.");
        out += "firmware_line_factory_messages_waiting " + number(double(figures.factoryWaiting)) + '\n';
        header(out, "firmware_line_factory_spool_bytes", "gauge", "The size of the factory link's spool file.");
        out += "firmware_line_factory_spool_bytes " + number(double(figures.factorySpoolBytes)) + '\n';
    }
    return out;
}
