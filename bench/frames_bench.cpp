// Throughput of the frame CRC and the data-frame builder over a 1 KiB and a 256 KiB image,
// beside zlib's crc32 over the same bytes; the ratios to zlib are printed after the table.

#include "console_options.h"

#include "files/image_layout.h"
#include "upgrade/frames.h"
#include "upgrade/protocol.h"

#include <QByteArray>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>

namespace {

constexpr int kSmallBytes = 1024;
constexpr int kLargeBytes = 256 * 1024;

// the same bytes for every benchmark of a size: a fixed pseudo-random image
const QByteArray &imageOf(int size)
{
    static std::map<int, QByteArray> images;
    QByteArray &image = images[size];
    if (image.isEmpty()) {
        std::mt19937 random(size);
        image.resize(size);
        for (char &byte : image)
            byte = static_cast<char>(random());
    }
    return image;
}

// zlib's crc32 with its inversions undone is the frame CRC (register starting at 0,
// no final inversion)
std::uint32_t zlibFrameCrc(const QByteArray &bytes)
{
    return std::uint32_t(crc32(0xFFFFFFFFul, reinterpret_cast<const Bytef *>(bytes.constData()),
                               uInt(bytes.size())))
        ^ 0xFFFFFFFFu;
}

void frameCrc32(benchmark::State &state)
{
    const QByteArray &image = imageOf(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(::frameCrc32(image.constData(), image.size()));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * image.size());
}

void zlibCrc32(benchmark::State &state)
{
    const QByteArray &image = imageOf(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(zlibFrameCrc(image));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * image.size());
}

// every data frame of the image, as an attempt sends them
void buildDataFrame(benchmark::State &state)
{
    const QByteArray &image = imageOf(int(state.range(0)));
    const std::uint32_t blocks = std::uint32_t((image.size() + kBlockSize - 1) / kBlockSize);
    for (auto _ : state) {
        for (std::uint32_t block = 0; block < blocks; ++block) {
            QByteArray frame = ::buildDataFrame(kFrameRegionCode, block, kOrdinaryBaseAddress, image);
            benchmark::DoNotOptimize(frame.constData());
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * image.size());
}

BENCHMARK(frameCrc32)->Arg(kSmallBytes)->Arg(kLargeBytes);
BENCHMARK(zlibCrc32)->Arg(kSmallBytes)->Arg(kLargeBytes);
BENCHMARK(buildDataFrame)->Arg(kSmallBytes)->Arg(kLargeBytes);

// the console table, and the CPU time per iteration of every run by name (steadier than the
// real time on a busy machine, and the same for these single-threaded loops)
class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    explicit RecordingReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                nanoseconds[run.benchmark_name()] =
                    run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
        }
    }

    std::map<std::string, double> nanoseconds;
};

void printRatios(const std::map<std::string, double> &times)
{
    std::printf("\nratio to zlib crc32 over the same bytes (CPU time; 1.00 = as fast as zlib)\n");
    for (int size : {kSmallBytes, kLargeBytes}) {
        const std::string arg = "/" + std::to_string(size);
        const auto zlib = times.find("zlibCrc32" + arg);
        if (zlib == times.end() || zlib->second <= 0)
            continue;
        for (const char *name : {"frameCrc32", "buildDataFrame"}) {
            const auto mine = times.find(name + arg);
            if (mine != times.end())
                std::printf("  %-15s %7d bytes: %6.2f x\n", name, size, mine->second / zlib->second);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // the comparison only means something when both compute the same function
    const QByteArray &check = imageOf(kLargeBytes);
    if (::frameCrc32(check.constData(), check.size()) != zlibFrameCrc(check)) {
        std::fprintf(stderr, "frameCrc32 differs from zlib's crc32 on the same bytes\n");
        return 1;
    }

    const benchmark::ConsoleReporter::OutputOptions options = consoleOptions(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RecordingReporter reporter(options);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    printRatios(reporter.nanoseconds);
    return 0;
}
