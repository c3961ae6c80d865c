// Repair and rebuild of archive files holding 8,000 groups, against a bare pread walk of
// the group, sequence and frame heads that they visit, measured in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/TDataFileStream.h"
#include "archive/TDataMainFileStream.h"
#include "channels/FrameKinds.h"
#include "core/TSystemTimer.h"
#include "core/TerTypeConst.h"
#include "platform/os/DriveTable.h"

using namespace archive;
using Clock = std::chrono::steady_clock;

namespace {

// Groups in each file, and the count both benchmarks expect back. Fill gives each group one
// sequence of three frames, so a file holds 8000 * (1 + 1 + 3) = 40,000 heads.
constexpr int kGroups = 8000;
// Empty until Setup has made the folder, so it also tells Setup and main whether there is one.
std::string gDir;
const rtl::TDateTime kNow = rtl::EncodeDateTime(2024, 5, 1, 12, 0, 0, 0);

// t runs on across the groups, so frame times rise by 40 ms through the whole file: the last
// frame, number 23,999 counted from 0, is stamped 959.96 s after kNow.
void Fill(uint32_t number, int channel) {
    auto f = TDataFileStream::Open('E', number, TDataFileMode::Create, false);
    std::vector<uint8_t> payload(64, 7);
    int t = 0;
    for (int g = 0; g < kGroups; ++g) {
        f->BeginGroup(RECMODE_CONTINUOUS);
        f->BeginSequence(1);
        for (int k = 0; k < 3; ++k)
            f->AppendFrame(
                TDataFrameHead{k ? FK_MAIN_PICTURE : FK_MAIN_KEY, 64, rtl::IncMilliSecond(kNow, 40 * t++), {}},
                payload.data());
        f->EndSequence();
        f->EndGroup();
    }
    // The channel is set after the groups and stored by WriteHead; BM_Rebuild checks that file 2
    // still carries channel 5.
    f->Head().ChannelID = channel;
    f->WriteHead();
}

// Both benchmarks call this; the second call returns at once, so they share the two files in
// whatever state the earlier benchmark left them.
void Setup() {
    if (!gDir.empty()) return;
    char tmpl[] = "/tmp/tervo-bench-XXXXXX";
    gDir = ::mkdtemp(tmpl);
    std::filesystem::create_directories(gDir + "/TervolanixDB");
    os::SetDriveFolder('E', gDir);
    SetClockSource(std::make_shared<TManualClock>(kNow));
    { auto m = TDataMainFileStream::Open('E', TMainFileMode::Create, false, false); }
    Fill(1, 3);  // channel 3's only file
    Fill(2, 5);  // channel 5's only file
    // The block above has released the main file; it is opened again only when the data files it
    // is to name exist.
    auto m = TDataMainFileStream::Open('E', TMainFileMode::Open, false, false);
    m->Head().DataFileCount = 2;
    m->Link(3)->FirstFile = m->Link(3)->LastFile = 1;
    m->Link(5)->FirstFile = m->Link(5)->LastFile = 2;
    m->WriteMain();
}

// The bare walk: every group, sequence and frame head read with pread.
int64_t WalkHeads(const std::string& real) {
    // If the open fails, the first pread fails too and the walk gives 0.
    int fd = ::open(real.c_str(), O_RDONLY);
    int64_t pos = DATA_HEAD_SIZE, heads = 0;
    // One buffer serves all three kinds of head, so sequence and frame heads must not be larger
    // than a group head.
    uint8_t b[GROUP_HEAD_SIZE];
    while (::pread(fd, b, GROUP_HEAD_SIZE, pos) == GROUP_HEAD_SIZE) {
        TDataGroupHead g;
        UnpackGroupHead(b, g);
        // A head without a mode or a positive size ends the walk; past this test each round moves
        // pos forward by more than a head.
        if (g.RecMode == GROUP_MODE_NONE || g.Size <= 0) break;
        int64_t s = pos + GROUP_HEAD_SIZE, end = s + g.Size;
        while (s < end && ::pread(fd, b, SEQUENCE_HEAD_SIZE, s) == SEQUENCE_HEAD_SIZE) {
            TDataSequenceHead sh;
            UnpackSequenceHead(b, sh);
            int64_t fp = s + SEQUENCE_HEAD_SIZE, fend = fp + sh.SeqSize;
            while (fp < fend && ::pread(fd, b, FRAME_HEAD_SIZE, fp) == FRAME_HEAD_SIZE) {
                TDataFrameHead fh;
                UnpackFrameHead(b, fh);
                // The payload is stepped over by its size, so the walk costs one pread per head.
                fp += FRAME_HEAD_SIZE + fh.Size;
                ++heads;
            }
            s = fend;
            ++heads;
        }
        pos = end;
        ++heads;
    }
    ::close(fd);
    return heads;
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// The stream is opened once before the loop, so the figure covers RestoreUnsaved alone, repeated
// on the same open file.
void BM_RestoreUnsaved(benchmark::State& state) {
    Setup();
    std::string real = os::MapDrivePath(ArchiveFileName('E', 1));
    auto f = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
    double base = 0, subject = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(WalkHeads(real));
        auto t1 = Clock::now();
        bool ok = f->RestoreUnsaved();
        auto t2 = Clock::now();
        if (!ok || f->Head().GroupCount != kGroups) state.SkipWithError("restore lost groups");
        base += Seconds(t0, t1);
        subject += Seconds(t1, t2);
        // Only the repair counts as the iteration's time; the walk shows up in the counters below.
        state.SetIterationTime(Seconds(t1, t2));
    }
    state.counters["baseline_ms"] = 1000 * base / static_cast<double>(state.iterations());
    // Taken from the sums, not averaged per iteration: 30 ms of repairs over 10 ms of walks gives
    // 3.
    state.counters["ratio"] = subject / base;
}
BENCHMARK(BM_RestoreUnsaved)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Rebuild(benchmark::State& state) {
    Setup();
    std::string r1 = os::MapDrivePath(ArchiveFileName('E', 1)), r2 = os::MapDrivePath(ArchiveFileName('E', 2));
    double base = 0, subject = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(WalkHeads(r1) + WalkHeads(r2));
        auto t1 = Clock::now();
        bool ok;
        {
            // The block releases m before t2 is taken, so opening and releasing the main file are
            // timed along with the rebuild.
            auto m = TDataMainFileStream::Open('E', TMainFileMode::Open, false, false);
            int progress = 0;
            ok = m->Rebuild(progress, false);
        }
        auto t2 = Clock::now();
        if (!ok) state.SkipWithError("rebuild failed");
        {
            // Runs after t2, so this check stays out of the figure.
            auto f2 = TDataFileStream::Open('E', 2, TDataFileMode::Read, false);
            if (!f2 || f2->Head().GroupCount != kGroups || f2->Head().ChannelID != 5)
                state.SkipWithError("rebuild lost groups");
        }
        base += Seconds(t0, t1);
        subject += Seconds(t1, t2);
        state.SetIterationTime(Seconds(t1, t2));
    }
    state.counters["baseline_ms"] = 1000 * base / static_cast<double>(state.iterations());
    state.counters["ratio"] = subject / base;
}
BENCHMARK(BM_Rebuild)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // gDir is still empty when the command line's filter let neither benchmark run.
    if (!gDir.empty()) std::filesystem::remove_all(gDir);
    return 0;
}
