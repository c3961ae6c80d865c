// The firmware checksum of a 50 MB file against plain reads of the same file in the same
// run (the file stays in the page cache, so both measure the read path, not the disk):
//
// * PlainRead: read() in 256 KiB pieces, the data touched by nothing (the baseline).
// * PlainRead1KiB: read() in 1 KiB pieces, the block size the sum is defined over.
// * Checksum: FirmwareChecksum (256 KiB reads, summed over 1 KiB blocks).
// Goal: the checksum's throughput at least 0.8 of the plain read's ("ratio" counters).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "ipdevices/TBiosUpdate.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kFileSize = 50u * 1000u * 1000u;

const std::string& TestFile() {
    static const std::string name = [] {
        const fs::path p = fs::current_path() / "bench_firmware.bin";
        std::vector<char> bytes(kFileSize);
        std::mt19937 rnd(7);
        for (char& b : bytes) b = static_cast<char>(rnd());
        std::ofstream(p, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
        return p.string();
    }();
    return name;
}

// Seconds of one plain read of the file in pieces of Piece bytes.
double PlainRead(size_t piece) {
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = ::open(TestFile().c_str(), O_RDONLY);
    std::vector<uint8_t> buffer(piece);
    size_t total = 0;
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) total += size_t(n);
    ::close(fd);
    benchmark::DoNotOptimize(total);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Checksum() {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(FirmwareChecksum(TestFile(), uint32_t(kFileSize)));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Each iteration runs the baseline and the checksum back to back; the ratio is the
// baseline's time over the checksum's (their throughputs' ratio).
void Run(benchmark::State& state, size_t piece) {
    PlainRead(piece);  // into the page cache
    double base = 0, sum = 0;
    for (auto _ : state) {
        const double b = PlainRead(piece);
        const double s = Checksum();
        base += b;
        sum += s;
        state.SetIterationTime(s);
    }
    const double n = double(state.iterations());
    state.counters["plain_read_MBps"] = kFileSize / (base / n) / 1e6;
    state.counters["checksum_MBps"] = kFileSize / (sum / n) / 1e6;
    state.counters["ratio"] = base / sum;
    state.SetBytesProcessed(int64_t(kFileSize) * state.iterations());
}

void BM_ChecksumVsPlainRead(benchmark::State& state) { Run(state, 256 * 1024); }
void BM_ChecksumVsPlainRead1KiB(benchmark::State& state) { Run(state, 1024); }

BENCHMARK(BM_ChecksumVsPlainRead)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChecksumVsPlainRead1KiB)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
