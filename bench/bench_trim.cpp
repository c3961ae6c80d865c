// The third family's trim of a downloaded file (TrimDownloadedFile) against one sequential
// read of the same file in the same run: a 200 MB download (a 64-byte header, then groups of
// about 1 MiB each opening with 00 00 01 67, noise without zero bytes between them), the
// request from 10 % to 60 % of the record. Goal: at most 1.5 x the read, and memory that does
// not grow with the file (the resident peak is compared for a 50 MB and a 200 MB file). A
// second baseline is the trim's own output: a kernel copy of as many bytes as the cut file
// holds into a new file.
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

// Copies the first Bytes of From into a new file To; the seconds it took.
double CopyBytes(const std::string& from, const std::string& to, int64_t bytes) {
    const auto t0 = std::chrono::steady_clock::now();
    const int in = ::open(from.c_str(), O_RDONLY);
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    off_t at = 0;
    while (bytes > 0) {
        const ssize_t n = ::copy_file_range(in, &at, out, nullptr, static_cast<size_t>(bytes), 0);
        if (n <= 0) break;
        bytes -= n;
    }
    ::close(out);
    ::close(in);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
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
    const std::string dir = (fs::current_path() / "bench_trim_files").string();
    fs::create_directories(dir);
    const std::string small = MakeSource(dir, 50), big = MakeSource(dir, 200);
    const std::string work = dir + "/rec.h264";
    const rtl::TDateTime from = rtl::IncSecond(kBegin, 60), to = rtl::IncSecond(kBegin, 360);
    double trim = 0, read = 0, copy = 0;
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
        const int64_t cut = static_cast<int64_t>(fs::file_size(work));
        CopyFile(big, work);
        ReadAll(work);
        copy += CopyBytes(work, dir + "/copy.h264", cut);
        ReadAll(work);
        read += ReadAll(work);
    }
    state.counters["trim_s"] = trim / static_cast<double>(state.iterations());
    state.counters["read_s"] = read / static_cast<double>(state.iterations());
    state.counters["copy_s"] = copy / static_cast<double>(state.iterations());
    state.counters["ratio"] = read > 0 ? trim / read : 0;
    state.counters["ratio_to_copy"] = copy > 0 ? trim / copy : 0;
    state.counters["peak_growth_50MB_KiB"] = static_cast<double>(growSmall);
    state.counters["peak_growth_200MB_KiB"] = static_cast<double>(growBig);
    fs::remove(work);
    fs::remove(dir + "/copy.h264");
}
BENCHMARK(TrimAgainstRead)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
