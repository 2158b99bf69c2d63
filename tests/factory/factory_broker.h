#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// The throw-away broker the tests share (scripts/throwaway-broker, started by the CTest
// fixture in FACTORY_BROKER_DIR) and the factory's side of the link (scripts/factory-peer).
struct FactoryBroker {
    QString dir;
    QString url;           // amqp://127.0.0.1:PORT
    QString credentials;   // the file of its user and password

    // empty `url` when no broker was started for the test
    static FactoryBroker shared();
    // stops or starts it again on the same data, port and user; true when done
    bool stop() const;
    bool start() const;
    // the command line options that point firmware-line-flash at it
    QStringList flashOptions(const QString &target, const QString &handle) const;
    // every message on `address` until none came for `quietMs`, as envelopes in order
    QList<QJsonObject> read(const QString &address, int quietMs = 3000) const;
    // the MES: answers unit checks on `validate`, refusing the serial numbers in `refuse`,
    // or never answering when `silent`; runs until the process is deleted
    QProcess *playMes(const QString &validate, const QStringList &refuse, bool silent) const;
};

// a fresh queue address for one test case
QString freshQueue(const QString &purpose);
