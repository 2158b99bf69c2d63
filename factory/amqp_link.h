#pragma once

#include "factory_settings.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>

// The factory link's network side, on a thread of its own (Qpid Proton's container): sends
// the spool's messages to the broker in order and removes each once the broker settled it,
// opens again after any failure, answers the requests that arrive on the requests address
// and hands unit-check answers back. Nothing here blocks its caller.
class AmqpLink
{
public:
    struct Config {
        FactorySettings settings;
        FactoryCredentials credentials;   // empty user: no SASL log-in
        QString spoolPath;
        QString softwareVersion;
    };
    struct Status {
        bool up = false;          // connected, and the broker takes messages
        qint64 waiting = 0;       // spooled messages not yet settled
        QString problem;          // why it is down; empty while it is up or has not tried yet
    };

    // both are called on the link's thread
    using StatusHandler = std::function<void(const Status &)>;
    // a message that arrived on the requests address and is no request the link answers
    // itself: its envelope
    using ResponseHandler = std::function<void(const QJsonObject &envelope)>;

    AmqpLink(const Config &config, StatusHandler status, ResponseHandler response);
    // stops the thread; what was not settled stays in the spool
    ~AmqpLink();
    AmqpLink(const AmqpLink &) = delete;
    AmqpLink &operator=(const AmqpLink &) = delete;

    void start();
    // new messages are in the spool
    void wake();
    // sends one envelope to `address` now, outside the spool (a unit check: an answer that
    // comes after its time-out is worth nothing); held while the link opens, dropped when it fails
    void sendNow(const QString &address, const QByteArray &envelope);

    class Handler;
private:
    std::unique_ptr<Handler> handler;
};
