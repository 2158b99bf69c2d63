/*
 * Drives the shared broker through two outside programs: a script that stops and starts it, and a
 * factory peer that reads queues or plays the MES. shared() finds the directory in the environment
 * and takes the url and credentials from the broker.env there; the other methods hand these on as
 * arguments. Nothing here checks that the url is filled in, so a caller tests it once before using
 * the rest.
 */
#include "factory_broker.h"

#include <QFile>
#include <QJsonDocument>
#include <QUuid>

FactoryBroker FactoryBroker::shared()
{
    FactoryBroker broker;
    broker.dir = qEnvironmentVariable("FACTORY_BROKER_DIR");
    QFile env(broker.dir + QStringLiteral("/broker.env"));
    // The directory is tested too, since an unset variable would make the path /broker.env at the
    // file system's root.
    if (broker.dir.isEmpty() || !env.open(QIODevice::ReadOnly))
        return broker;
    for (const QByteArray &line : env.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (text.startsWith(QLatin1String("FACTORY_BROKER=")))
            broker.url = text.section(QLatin1Char('='), 1);
        else if (text.startsWith(QLatin1String("FACTORY_CREDENTIALS=")))
            broker.credentials = text.section(QLatin1Char('='), 1);
    }
    return broker;
}

bool FactoryBroker::stop() const
{
    return QProcess::execute(QStringLiteral(BROKER_SCRIPT), {QStringLiteral("stop"), dir}) == 0;
}

bool FactoryBroker::start() const
{
    QProcess script;
    script.start(QStringLiteral(BROKER_SCRIPT), {QStringLiteral("start"), dir});
    // A script that could not be started, or that runs longer than two minutes, makes
    // waitForFinished false and so counts as a failed start.
    return script.waitForFinished(120000) && script.exitCode() == 0;
}

QStringList FactoryBroker::flashOptions(const QString &target, const QString &handle) const
{
    return {QStringLiteral("--factory-broker"), url, QStringLiteral("--factory-target"), target,
            QStringLiteral("--factory-handle"), handle, QStringLiteral("--factory-credentials"), credentials};
}

QList<QJsonObject> FactoryBroker::read(const QString &address, int quietMs) const
{
    QProcess peer;
    // The peer takes seconds: quietMs 1500 is passed as 1.5 and the default 3000 as 3.
    peer.start(QStringLiteral(FACTORY_PEER),
               {QStringLiteral("read"), QStringLiteral("--broker"), url, QStringLiteral("--credentials"), credentials,
                QStringLiteral("--address"), address, QStringLiteral("--quiet-after"), QString::number(quietMs / 1000.0)});
    peer.waitForFinished(120000);
    QList<QJsonObject> messages;
    for (const QByteArray &line : peer.readAllStandardOutput().split('\n')) {
        if (!line.trimmed().isEmpty())
            messages << QJsonDocument::fromJson(line).object();
    }
    return messages;
}

QProcess *FactoryBroker::playMes(const QString &validate, const QStringList &refuse, bool silent) const
{
    QStringList arguments{QStringLiteral("listen"), QStringLiteral("--broker"), url, QStringLiteral("--credentials"),
                          credentials, QStringLiteral("--validate"), validate};
    for (const QString &serial : refuse)
        arguments << QStringLiteral("--refuse") << serial;
    if (silent)
        arguments << QStringLiteral("--silent");
    // It has no parent, so the caller owns it and must delete it.
    auto *peer = new QProcess;
    peer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer->start(QStringLiteral(FACTORY_PEER), arguments);
    peer->waitForStarted();
    return peer;
}

QString freshQueue(const QString &purpose)
{
    return QStringLiteral("/queue/%1-%2").arg(purpose, QUuid::createUuid().toString(QUuid::Id128).left(12));
}
