// The third family's trim of a downloaded file (TrimDownloadedFile) against one sequential
// read of the same file in the same run: a 200 MB download (a 64-byte header, then groups of
// about 1 MiB each opening with 00 00 01 67, noise without zero bytes between them), the
// request from 10 % to 60 % of the record. Goal: at most 1.5 x the read, and memory that does
// not grow with the file (the resident peak is compared for a 50 MB and a 200 MB file).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "ipdevices/TIPRecords.h"

namespace fs = std::filesystem;

namespace {

const rtl::TDateTime kBegin = rtl::EncodeDateTime(2026, 12, 1, 10, 0, 0, 0);
const rtl::TDateTime kEnd = rtl::EncodeDateTime(2026, 12, 1, 10, 10, 0, 0);

std::string MakeSource(const std::string& dir, int64_t megabytes) {
    const std::string src = dir + "/src" + std::to_string(megabytes) + ".h264";
    if (fs::exists(src)) return src;
    std::ofstream o(src, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::mt19937 rng(7);
    for (auto& c : block) c = static_cast<char>(rng() | 1);
    o.write(std::string(64, 'H').data(), 64);
    for (int64_t i = 0; i < megabytes; ++i) {
        o.write("\x00\x00\x01\x67", 4);
        o.write(block.data(), static_cast<std::streamsize>(block.size() - 4));
    }
    return src;
}

void CopyFile(const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

double ReadAll(const std::string& file) {
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = ::open(file.c_str(), O_RDONLY);
    std::vector<char> buf(1 << 20);
    int64_t total = 0;
    for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) total += n;
    ::close(fd);
    benchmark::DoNotOptimize(total);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long PeakKiB() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

void TrimAgainstRead(benchmark::State& state) {
    const std::string dir = (fs::current_path() / "bench_trim").string();
    fs::create_directories(dir);
    const std::string small = MakeSource(dir, 50), big = MakeSource(dir, 200);
    const std::string work = dir + "/rec.h264";
    const rtl::TDateTime from = rtl::IncSecond(kBegin, 60), to = rtl::IncSecond(kBegin, 360);
    double trim = 0, read = 0;
    long growSmall = 0, growBig = 0;
    for (auto _ : state) {
        CopyFile(small, work);
        long before = PeakKiB();
        TrimDownloadedFile(work, from, to, kBegin, kEnd);
        growSmall = std::max(growSmall, PeakKiB() - before);
        CopyFile(big, work);
        ReadAll(work);  // both start from a file in the page cache
        before = PeakKiB();
        const auto t0 = std::chrono::steady_clock::now();
        if (TrimDownloadedFile(work, from, to, kBegin, kEnd) != 1) state.SkipWithError("not trimmed");
        trim += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        growBig = std::max(growBig, PeakKiB() - before);
        CopyFile(big, work);
        ReadAll(work);
        read += ReadAll(work);
    }
    state.counters["trim_s"] = trim / static_cast<double>(state.iterations());
    state.counters["read_s"] = read / static_cast<double>(state.iterations());
    state.counters["ratio"] = read > 0 ? trim / read : 0;
    state.counters["peak_growth_50MB_KiB"] = static_cast<double>(growSmall);
    state.counters["peak_growth_200MB_KiB"] = static_cast<double>(growBig);
    fs::remove(work);
}
BENCHMARK(TrimAgainstRead)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
