// The factory link against a real broker: the time from a unit's verdict (its record handed
// to the link) until its messages are settled by the broker, and the messages per second sent
// from a full spool. Run it beside a broker:
//
//     scripts/throwaway-broker run /tmp/bench-broker -- build/bench/bench_factory
//
// It reads FACTORY_BROKER and FACTORY_CREDENTIALS from the environment, and reports figures.

#include "factory/factory_link.h"
#include "factory/factory_spool.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kUnits = 300;
constexpr int kFullSpool = 100000;

FactorySettings settingsFor(const QString &queue)
{
    FactorySettings settings;
    settings.broker = qEnvironmentVariable("FACTORY_BROKER");
    settings.credentials = qEnvironmentVariable("FACTORY_CREDENTIALS");
    settings.target = queue;
    settings.handle = QStringLiteral("bench.flasher");
    return settings;
}

// runs the event loop until `done` or `limitMs`; false on the limit
template <typename Done>
bool waitFor(Done done, int limitMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        QThread::usleep(200);
    }
    return true;
}

double percentile(std::vector<double> values, double p)
{
    std::sort(values.begin(), values.end());
    const std::size_t index = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values.at(index);
}

std::unique_ptr<FactoryLink> openLink(const QString &spool, const QString &queue)
{
    QString problem;
    std::unique_ptr<FactoryLink> link(
        FactoryLink::create(settingsFor(queue), spool, QStringLiteral("bench"), nullptr, &problem));
    if (!link)
        std::fprintf(stderr, "bench_factory: %s\n", qPrintable(problem));
    return link;
}

QString freshQueue()
{
    return QStringLiteral("/queue/bench-%1").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // each figure as soon as it is known, also into a file
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (qEnvironmentVariableIsEmpty("FACTORY_BROKER")) {
        std::fprintf(stderr, "bench_factory: no FACTORY_BROKER; run it under scripts/throwaway-broker run DIR --\n");
        return 2;
    }
    QTemporaryDir dir;

    // verdict to settled: one unit at a time, its WorkCompleted and UnitsProcessed
    {
        auto link = openLink(dir.filePath(QStringLiteral("latency.sqlite")), freshQueue());
        if (!link || !waitFor([&] { return link->isUp() && link->waitingNow() == 0; }, 60000)) {
            std::fprintf(stderr, "bench_factory: the link did not come up\n");
            return 1;
        }
        std::vector<double> ms;
        CfxUnitOutcome outcome;
        outcome.passed = true;
        outcome.result = QStringLiteral("success");
        outcome.imageSha256 = QString(64, QLatin1Char('0'));
        for (int i = 0; i < kUnits; ++i) {
            const CfxUnit unit{QStringLiteral("SN-%1").arg(i), QStringLiteral("1-1.%1").arg(i % 8 + 1), 1};
            const QString transaction = link->unitStarted(unit);
            waitFor([&] { return link->waitingNow() == 0; }, 30000);
            QElapsedTimer timer;
            timer.start();
            link->unitEnded(transaction, unit, outcome);
            if (!waitFor([&] { return link->waitingNow() == 0; }, 30000)) {
                std::fprintf(stderr, "bench_factory: messages not settled within 30 s\n");
                return 1;
            }
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("verdict to settled, %d units: median %.1f ms, 99th percentile %.1f ms, longest %.1f ms\n",
                    kUnits, percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0));
    }

    // a full spool: what a station left after an outage, sent when the broker is back
    {
        const QString path = dir.filePath(QStringLiteral("full.sqlite"));
        { FactorySpool made(path); }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fill"));
            db.setDatabaseName(path);
            db.open();
            db.transaction();
            QSqlQuery insert(db);
            insert.prepare(QStringLiteral("INSERT INTO spool (body) VALUES (?)"));
            const QByteArray body = QByteArray(R"({"MessageName":"CFX.Production.WorkCompleted","Version":"1.7",)")
                                    + R"("UniqueID":"x","Source":"bench.flasher","MessageBody":{"Result":"Completed"}})";
            for (int i = 0; i < kFullSpool; ++i) {
                insert.addBindValue(body);
                insert.exec();
            }
            db.commit();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("fill"));
        QElapsedTimer timer;
        timer.start();
        auto link = openLink(path, freshQueue());
        if (!link || !waitFor([&] { return link->waitingNow() == 0; }, 600000)) {
            std::fprintf(stderr, "bench_factory: the full spool was not sent within 10 minutes\n");
            return 1;
        }
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        std::printf("full spool of %d: sent and settled in %.1f s, %.0f messages/s\n", kFullSpool, seconds,
                    kFullSpool / seconds);
    }
    return 0;
}
