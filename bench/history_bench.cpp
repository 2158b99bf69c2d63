// What one attempt record costs the window: StationHistory::record, a transaction of its
// own in a WAL file, into a history file that grows as the runs go on, on the disk of the
// working directory.

#include "history/station_history.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

AttemptRecord typicalRecord()
{
    AttemptRecord r;
    r.startedUtc = QDateTime::currentDateTimeUtc();
    r.endedUtc = r.startedUtc.addMSecs(4043);
    r.durationMs = 4043;
    r.result = kResultSuccess;
    r.statusMessage = QStringLiteral("UPGRADE FIRMWARE SUCESS ");
    r.stepLabel = QStringLiteral("UPGRADE FIRMWARE SUCESS");
    r.deviceRow = QStringLiteral("Line Device");
    r.vendorId = 0x7a3c;
    r.productId = 0x0001;
    r.deviceSerial = QStringLiteral("B001");
    r.portName = QStringLiteral("ttyACM0");
    r.imagePath = QStringLiteral("/home/line/firmware/line-firmware.bin");
    r.imageSize = 262144;
    r.imageSha256 = QString(64, QLatin1Char('5'));
    r.chipModel = QStringLiteral("LD-A1");
    r.blockTotal = 256;
    r.station = QStringLiteral("station-1");
    r.toolVersion = QStringLiteral("1.2.11");
    return r;
}

void recordOne(benchmark::State &state)
{
    QTemporaryDir dir(QStringLiteral("history-bench-XXXXXX")); // the working directory's disk
    StationHistory history(dir.filePath(QStringLiteral("history.sqlite")));
    const AttemptRecord record = typicalRecord();
    for (auto _ : state)
        history.record(record);
    if (!history.problem().isEmpty())
        state.SkipWithError(qPrintable(history.problem()));
}
BENCHMARK(recordOne)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
