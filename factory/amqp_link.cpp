#include "amqp_link.h"

#include "cfx_messages.h"
#include "factory_spool.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QUrl>

#include <proton/connection.hpp>
#include <proton/connection_options.hpp>
#include <proton/container.hpp>
#include <proton/delivery.hpp>
#include <proton/error_condition.hpp>
#include <proton/message.hpp>
#include <proton/messaging_handler.hpp>
#include <proton/receiver.hpp>
#include <proton/receiver_options.hpp>
#include <proton/sender.hpp>
#include <proton/sender_options.hpp>
#include <proton/ssl.hpp>
#include <proton/tracker.hpp>
#include <proton/source.hpp>
#include <proton/source_options.hpp>
#include <proton/target.hpp>
#include <proton/target_options.hpp>
#include <proton/transport.hpp>
#include <proton/work_queue.hpp>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

const std::string kOutName = "cfx-out";
// unsettled messages on the wire at once; the broker settles them in order
constexpr std::size_t kWindow = 500;
constexpr int kReadBatch = 500;
// messages sent outside the spool (unit checks, answers) held while the link opens
constexpr std::size_t kDirectHeld = 1000;
// a broker that takes the connection and never opens it counts as down after this
constexpr int kOpenTimeoutMs = 10000;
// a connection that carries nothing for this long is dead (the broker hangs)
constexpr int kIdleTimeoutMs = 10000;
constexpr int kRetryFirstMs = 1000;
constexpr int kTickMs = 500;
constexpr int kRetryLongestMs = 10000;
// the waiting count is read again at most this often while messages flow
constexpr int kCountPeriodMs = 200;

std::string text(const QString &value)
{
    return value.toStdString();
}

QString describe(const proton::error_condition &condition, const QString &fallback)
{
    if (!condition)
        return fallback;
    const QString description = QString::fromStdString(condition.description());
    const QString name = QString::fromStdString(condition.name());
    if (name == QLatin1String("amqp:unauthorized-access"))
        return QStringLiteral("the broker refused the log-in (%1)").arg(description);
    return description.isEmpty() ? name : description;
}

// A queue that the broker makes for one of our links (RabbitMQ declares /queue/NAME on
// attach) outlives a broker restart only when the link asks for a durable node; without it
// a restart throws away every message the broker had already settled. A queue made
// beforehand must be durable too, or be named /amq/queue/NAME, which declares nothing.
proton::sender_options durableSender(const std::string &name)
{
    return proton::sender_options().name(name).target(
        proton::target_options().durability_mode(proton::terminus::CONFIGURATION));
}

proton::receiver_options durableReceiver()
{
    proton::source_options source;
    source.durability_mode(proton::terminus::CONFIGURATION);
    return proton::receiver_options().credit_window(50).source(source);
}

// a password goes in the clear only to this machine; anywhere else it needs amqps://
bool isLoopback(const QString &host)
{
    return host == QLatin1String("localhost") || host.startsWith(QLatin1String("127."))
           || host == QLatin1String("::1");
}

} // namespace

class AmqpLink::Handler : public proton::messaging_handler
{
public:
    Handler(const Config &config, StatusHandler status, ResponseHandler response)
        : config(config)
        , statusOut(std::move(status))
        , responseOut(std::move(response))
        , container(*this)
        , inbox(container)
    {
    }

    void start()
    {
        thread = std::thread([this] { run(); });
    }

    // from the owner's thread; Proton's container may be stopped from any thread
    void stop()
    {
        if (stopping.exchange(true))
            return;
        container.stop();
        if (thread.joinable())
            thread.join();
    }

    // The calls below come from the front-end's thread and touch no Proton object but a work
    // queue, whose add() is Proton's thread-safe way in: the open connection's, which wakes
    // the link's thread at once, or else the container's, which runs the work at its next
    // timer (within kTickMs). The connection's queue is taken on the link's thread when the
    // connection opens and given up there, under `mutex`, before the connection can go away.
    void post(proton::work work)
    {
        if (stopping)
            return;
        std::lock_guard<std::mutex> lock(mutex);
        if (connectionQueue && connectionQueue->add(work))
            return;
        inbox.add(work);
    }

    void wake()
    {
        // with no connection open, pump() does nothing and the next connection sends what waits
        post([this] { pump(); });
    }

    void sendNow(const QString &address, const QByteArray &envelope)
    {
        post([this, address, envelope] {
            // held until the connection opens; a failure drops them (their waits run out)
            if (direct.size() < kDirectHeld)
                direct.push_back({text(address), envelope});
            flushDirect();
        });
    }

private:
    void run()
    {
        spool = std::make_unique<FactorySpool>(config.spoolPath);
        if (!spool->problem().isEmpty())
            report(false, QStringLiteral("factory spool %1 %2").arg(config.spoolPath, spool->problem()));
        try {
            container.run();
        } catch (const std::exception &e) {
            report(false, QStringLiteral("factory link stopped: %1").arg(QString::fromLocal8Bit(e.what())));
        }
        flushSettled();
        spool.reset();
        // Proton's objects go on the thread that used them
        inFlight.clear();
        unanswered.clear();
        repliers.clear();
        out = proton::sender();
        connection = proton::connection();
    }

    void on_container_start(proton::container &) override
    {
        clock.start();
        connect();
        tick();
    }

    // the link's deadlines, looked at twice a second: short waits let the thread end soon
    // when the link is closed
    void tick()
    {
        if (stopping)
            return;
        if (!down && !opened && openDeadline >= 0 && clock.elapsed() > openDeadline)
            fail(QStringLiteral("no answer within %1 s").arg(kOpenTimeoutMs / 1000));
        if (down && retryAt >= 0 && clock.elapsed() >= retryAt) {
            retryAt = -1;
            connect();
        }
        container.schedule(proton::duration(kTickMs), [this] { tick(); });
    }

    void connect()
    {
        if (stopping)
            return;
        const QUrl url(config.settings.broker);
        const bool tls = url.scheme() == QLatin1String("amqps");
        proton::connection_options options;
        options.idle_timeout(proton::duration(kIdleTimeoutMs));
        if (!config.credentials.user.isEmpty()) {
            options.user(text(config.credentials.user));
            options.password(text(config.credentials.password));
            options.sasl_allowed_mechs("PLAIN");
            options.sasl_allow_insecure_mechs(tls || isLoopback(url.host()));
        }
        if (tls)
            options.ssl_client_options(proton::ssl_client_options());
        down = false;
        opened = false;
        ++generation;
        // the last connection is gone: what it left unsettled is sent again from the spool
        unanswered.clear();
        const int port = url.port(tls ? 5671 : 5672);
        try {
            connection = container.connect(text(QStringLiteral("%1:%2").arg(url.host()).arg(port)), options);
        } catch (const std::exception &e) {
            fail(QString::fromLocal8Bit(e.what()));
            return;
        }
        openDeadline = clock.elapsed() + kOpenTimeoutMs;
    }

    void dropConnectionQueue()
    {
        std::lock_guard<std::mutex> lock(mutex);
        connectionQueue = nullptr;
    }

    void fail(const QString &problem)
    {
        dropConnectionQueue();
        // closing down: no report, no new connection
        if (down || stopping)
            return;
        down = true;
        opened = false;
        ++generation;
        if (connection && connection.active()) {
            try {
                connection.close();
            } catch (const std::exception &) {
            }
        }
        // What was on the wire and not settled goes again from the spool, from its start. A
        // settlement that still comes in on the closing connection removes its message all
        // the same, so that a message settled late is not sent twice.
        for (const InFlight &f : inFlight)
            unanswered.push_back(f);
        inFlight.clear();
        buffered.clear();
        lastQueued = 0;
        direct.clear();
        repliers.clear();
        flushSettled();
        report(false, QStringLiteral("%1: %2").arg(config.settings.broker, problem));
        const int delay = std::min(kRetryLongestMs, kRetryFirstMs << std::min(retries, 4));
        ++retries;
        retryAt = clock.elapsed() + delay;
    }

    void on_transport_error(proton::transport &t) override
    {
        fail(describe(t.error(), QStringLiteral("the connection failed")));
    }

    void on_transport_close(proton::transport &) override
    {
        dropConnectionQueue();
        if (!down && !stopping)
            fail(QStringLiteral("the broker closed the connection"));
    }

    void on_connection_error(proton::connection &c) override
    {
        fail(describe(c.error(), QStringLiteral("the broker closed the connection")));
    }

    void on_sender_error(proton::sender &s) override
    {
        fail(QStringLiteral("address %1: %2")
                 .arg(QString::fromStdString(s.target().address()), describe(s.error(), QStringLiteral("refused"))));
    }

    void on_receiver_error(proton::receiver &r) override
    {
        fail(QStringLiteral("address %1: %2")
                 .arg(QString::fromStdString(r.source().address()), describe(r.error(), QStringLiteral("refused"))));
    }

    void on_error(const proton::error_condition &condition) override
    {
        fail(describe(condition, QStringLiteral("error")));
    }

    void on_connection_open(proton::connection &c) override
    {
        opened = true;
        requestsOpen = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            connectionQueue = &c.work_queue();
        }
        out = c.open_sender(text(config.settings.target), durableSender(kOutName));
        if (!config.settings.requests.isEmpty())
            c.open_receiver(text(config.settings.requests), durableReceiver());
        flushDirect();
    }

    void on_sendable(proton::sender &s) override
    {
        if (s.name() != kOutName) {
            flushDirect();
            return;
        }
        // up once it can both send and take requests: an answer asked for at once is not lost
        if ((retries > 0 || !everUp) && (config.settings.requests.isEmpty() || requestsOpen)) {
            retries = 0;
            everUp = true;
            report(true, QString());
        }
        pump();
    }

    void on_receiver_open(proton::receiver &) override
    {
        requestsOpen = true;
        if (out && out.active() && out.credit() > 0)
            on_sendable(out);
    }

    void pump()
    {
        if (!opened || down || !out || !out.active())
            return;
        while (out.credit() > 0 && inFlight.size() < kWindow) {
            if (buffered.empty()) {
                const QList<FactorySpool::Message> next = spool->after(lastQueued, kReadBatch);
                buffered.assign(next.cbegin(), next.cend());
                if (buffered.empty())
                    break;
            }
            const FactorySpool::Message message = buffered.front();
            buffered.pop_front();
            lastQueued = message.id;
            // settled already; its removal from the file failed and is tried again
            if (settledKept.count(message.id))
                continue;
            proton::message m;
            m.body(proton::binary(message.body.cbegin(), message.body.cend()));
            m.content_type("application/json; charset=\"utf-8\"");
            m.durable(true);
            inFlight.push_back({out.send(m), message.id});
        }
    }

    // the message of `t`, taken out of what waits for the broker; 0 when it is none of ours
    qint64 takeTracker(const proton::tracker &t)
    {
        for (std::deque<InFlight> *list : {&inFlight, &unanswered}) {
            const auto it = std::find_if(list->begin(), list->end(), [&](const InFlight &f) { return f.tracker == t; });
            if (it != list->end()) {
                const qint64 id = it->id;
                list->erase(it);
                return id;
            }
        }
        return 0;
    }

    void settle(const proton::tracker &t)
    {
        const qint64 id = takeTracker(t);
        if (id == 0)
            return;
        settled.push_back(id);
        if (!flushDue) {
            flushDue = true;
            container.schedule(proton::duration(0), [this] {
                flushDue = false;
                flushSettled();
                pump();
            });
        }
    }

    void on_tracker_accept(proton::tracker &t) override
    {
        settle(t);
    }

    // Refused (RabbitMQ refuses what it could not store, for instance while it shuts down):
    // the message stays in the spool and goes again, in its place, on the next connection.
    void on_tracker_reject(proton::tracker &t) override
    {
        if (std::any_of(inFlight.cbegin(), inFlight.cend(), [&](const InFlight &f) { return f.tracker == t; }))
            fail(QStringLiteral("the broker refused a message"));
    }

    // not taken this time: sent again with the next connection
    void on_tracker_release(proton::tracker &t) override
    {
        if (std::any_of(inFlight.cbegin(), inFlight.cend(), [&](const InFlight &f) { return f.tracker == t; }))
            fail(QStringLiteral("the broker released a message"));
    }

    void flushSettled()
    {
        if (!spool)
            return;
        if (!settled.isEmpty()) {
            // a removal that fails (the file busy past its wait) is tried again; meanwhile
            // those messages are not sent again
            if (spool->remove(settled)) {
                for (qint64 id : settled)
                    settledKept.erase(id);
                settled.clear();
            } else {
                settledKept.insert(settled.cbegin(), settled.cend());
            }
        }
        if (!sinceCount.isValid() || sinceCount.elapsed() >= kCountPeriodMs || inFlight.empty()) {
            sinceCount.start();
            const qint64 waiting = spool->count();
            if (waiting != status.waiting) {
                status.waiting = waiting;
                if (statusOut)
                    statusOut(status);
            }
        }
    }

    void report(bool up, const QString &problem)
    {
        status.up = up;
        status.problem = problem;
        if (spool)
            status.waiting = spool->count();
        if (statusOut)
            statusOut(status);
    }

    void on_message(proton::delivery &, proton::message &m) override
    {
        const proton::value &body = m.body();
        QByteArray bytes;
        if (body.type() == proton::BINARY) {
            const proton::binary b = proton::get<proton::binary>(body);
            bytes = QByteArray(reinterpret_cast<const char *>(b.data()), int(b.size()));
        } else if (body.type() == proton::STRING) {
            bytes = QByteArray::fromStdString(proton::get<std::string>(body));
        }
        const QJsonObject envelope = QJsonDocument::fromJson(bytes).object();
        const QString name = envelope.value(QLatin1String("MessageName")).toString();
        QJsonObject reply;
        if (name == cfx::kAreYouThereRequest)
            reply = cfxAreYouThereResponse(config.settings.handle, config.settings.requests);
        else if (name == cfx::kGetEndpointInformationRequest)
            reply = cfxGetEndpointInformationResponse(config.settings.handle, config.settings.requests,
                                                      config.softwareVersion);
        if (reply.isEmpty()) {
            if (!envelope.isEmpty() && responseOut)
                responseOut(envelope);
            return;
        }
        CfxEnvelopeIds ids;
        ids.uniqueId = cfxNewId();
        ids.timeStamp = QDateTime::currentDateTimeUtc();
        ids.target = envelope.value(QLatin1String("Source")).toString();
        ids.requestId = envelope.value(QLatin1String("RequestID")).toString();
        const QString replyName = reply.value(QLatin1String("$type")).toString().section(QLatin1Char(','), 0, 0);
        const QByteArray replyBytes =
            QJsonDocument(cfxEnvelope(replyName, config.settings.handle, reply, ids)).toJson(QJsonDocument::Compact);
        const std::string address = m.reply_to().empty() ? text(config.settings.target) : m.reply_to();
        direct.push_back({address, replyBytes});
        flushDirect();
    }

    void flushDirect()
    {
        if (!opened || down)
            return;
        while (!direct.empty()) {
            const auto &[address, bytes] = direct.front();
            auto found = repliers.find(address);
            if (found == repliers.end())
                found = repliers.emplace(address, connection.open_sender(address, durableSender("cfx-direct-" + address)))
                            .first;
            proton::sender &sender = found->second;
            if (sender.credit() <= 0)
                return;
            proton::message m;
            m.body(proton::binary(bytes.cbegin(), bytes.cend()));
            m.content_type("application/json; charset=\"utf-8\"");
            m.reply_to(text(config.settings.requests));
            sender.send(m);
            direct.pop_front();
        }
    }

    struct InFlight {
        proton::tracker tracker;
        qint64 id = 0;
    };

    const Config config;
    StatusHandler statusOut;
    ResponseHandler responseOut;
    proton::container container;
    // work handed over from other threads; destroyed before the container it belongs to
    proton::work_queue inbox;
    std::mutex mutex;
    proton::work_queue *connectionQueue = nullptr;  // the open connection's; under `mutex`
    std::thread thread;
    std::atomic<bool> stopping{false};

    // the link's thread only
    std::unique_ptr<FactorySpool> spool;
    proton::connection connection;
    proton::sender out;
    std::map<std::string, proton::sender> repliers;
    std::deque<std::pair<std::string, QByteArray>> direct;
    std::deque<InFlight> inFlight;
    std::deque<InFlight> unanswered;  // on the wire when the last connection failed
    std::set<qint64> settledKept;     // settled, but still in the file
    std::deque<FactorySpool::Message> buffered;
    qint64 lastQueued = 0;
    QList<qint64> settled;
    bool flushDue = false;
    bool opened = false;
    bool requestsOpen = false;
    bool down = false;
    bool everUp = false;
    int retries = 0;
    quint64 generation = 0;
    QElapsedTimer clock;
    qint64 openDeadline = -1;  // by `clock`; -1: none
    qint64 retryAt = -1;
    QElapsedTimer sinceCount;
    Status status;
};

AmqpLink::AmqpLink(const Config &config, StatusHandler status, ResponseHandler response)
    : handler(std::make_unique<Handler>(config, std::move(status), std::move(response)))
{
}

AmqpLink::~AmqpLink()
{
    handler->stop();
}

void AmqpLink::start()
{
    handler->start();
}

void AmqpLink::wake()
{
    handler->wake();
}

void AmqpLink::sendNow(const QString &address, const QByteArray &envelope)
{
    handler->sendNow(address, envelope);
}
