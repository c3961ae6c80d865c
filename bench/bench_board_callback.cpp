// Capture-board callbacks: time from a driver callback's entry to its return for one packet
// (ring write and motion processing included) with 16 channels streaming real H.264, and
// heap allocations inside the callbacks. Baseline: memcpy of the same packet bytes.
#include "BenchMain.h"
#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "channels/SysHardware.h"
#include "channels/TDSP_List.h"
#include "platform/boards/TSimBoardCore.h"
#include "platform/boards/TSimVideoMedia.h"
#include "platform/boards/he_dsp.h"
#include "platform/boards/hw_dsp.h"
#include "platform/rtl/MainThread.h"

namespace {

// Set only around the driver callback, so the operator new below counts what the callback
// allocates on this thread. Being thread_local, it leaves out allocations that other threads make
// at the same moment.
thread_local bool tCounting = false;
std::atomic<uint64_t> gAllocs{0};

// Samples of the current run, in nanoseconds. There is no lock, so callbacks must arrive one at a
// time.
struct TSamples {
    std::vector<double> ns;
    std::vector<double> copyNs;
    std::vector<uint8_t> scratch = std::vector<uint8_t>(1 << 20);
    // The reserved capacity is also the sample limit: the callbacks stop storing once it is
    // reached, so the vectors never reallocate during a run.
    void Reserve(size_t n) {
        ns.reserve(n);
        copyNs.reserve(n);
    }
};
TSamples gS;

using clk = std::chrono::steady_clock;

// Stands in for DSPReadNotifyHE and hands its result back unchanged. It receives no packet
// pointer, so it takes no copy baseline and copyNs stays empty for this family.
int TimedHE(int channel, void* ctx) {
    tCounting = true;
    const auto t0 = clk::now();
    const int r = DSPReadNotifyHE(channel, ctx);
    const auto t1 = clk::now();
    tCounting = false;
    if (gS.ns.size() < gS.ns.capacity()) gS.ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
    return r;
}

int TimedHW(int channel, void* data, uint32_t len, uint32_t type, void* ctx) {
    tCounting = true;
    const auto t0 = clk::now();
    const int r = DSPDirectReadHW(channel, data, len, type, ctx);
    const auto t1 = clk::now();
    tCounting = false;
    // Baseline: one copy of the same bytes.
    const auto c0 = clk::now();
    // A packet larger than the 1 MiB scratch buffer is copied only up to that size.
    std::memcpy(gS.scratch.data(), data, std::min<size_t>(len, gS.scratch.size()));
    benchmark::DoNotOptimize(gS.scratch.data());
    const auto c1 = clk::now();
    if (gS.ns.size() < gS.ns.capacity()) {
        gS.ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        gS.copyNs.push_back(std::chrono::duration<double, std::nano>(c1 - c0).count());
    }
    return r;
}

// Takes the vector by value because sorting must not disturb the caller's samples. With 10 values,
// p = 0.5 picks index 5, the sixth smallest; p = 1.0 gives index 10, which is clamped to 9, the
// maximum.
double Pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void Run(benchmark::State& state, boards::TSimFamily fam, uint8_t family) {
    using namespace boards;
    SysHardwareInitialization();
    SimBoards().Reset();
    SimBoards().SetPayloadSource(std::make_shared<TSimH264Payload>());
    auto cfg = TSimBoardCore::DefaultConfig(fam);
    cfg.Boards.resize(4, cfg.Boards[0]);  // 4 boards x 4 channels
    SimBoards().Configure(fam, cfg);
    {
        // The inner block destroys the list before the simulated boards are reset and the hardware
        // layer is finalized.
        TDSP_List list;
        if (!list.InitBoards(family, OVERLAY_MODE_OFF, 0, VSTD_PAL) || list.GetCount() != 16) {
            state.SkipWithError("bring-up failed");
            return;
        }
        // The wrapper gets the same list pointer as context that the real callback expects and
        // passes it on.
        if (fam == sfHighEasy) MP4Sys_RegisterStreamReadCallback(&TimedHE, &list);
        else HW_RegisterStreamDirectReadCallback(&TimedHW, &list);
        for (int i = 0; i < 16; ++i) {
            list.GetChannel(i)->fIndex = i;
            list.GetChannel(i)->SetCapture(true);
            SimBoards().SetMotionCell(fam, i, i % 22, 3, 7);
        }
        SimBoards().StepPictures(fam, 50);  // warm up: loops encoded, rings filled once
        // The vectors keep their capacity from an earlier benchmark, so its samples and those of
        // the warm-up must be dropped here.
        gS.ns.clear();
        gS.copyNs.clear();
        gS.Reserve(2'000'000);
        gAllocs = 0;
        for (auto _ : state) SimBoards().StepPictures(fam, 1);
        const double packets = static_cast<double>(gS.ns.size());
        state.counters["packets"] = packets;
        state.counters["p50_us"] = Pct(gS.ns, 0.50) / 1000;
        state.counters["p99_us"] = Pct(gS.ns, 0.99) / 1000;
        state.counters["max_us"] = Pct(gS.ns, 1.0) / 1000;
        // Filled only by the Hawell wrapper; HighEasy reports no copy counters.
        if (!gS.copyNs.empty()) {
            state.counters["memcpy_p99_us"] = Pct(gS.copyNs, 0.99) / 1000;
            state.counters["p99_ratio"] = Pct(gS.ns, 0.99) / std::max(1.0, Pct(gS.copyNs, 0.99));
        }
        state.counters["allocs_per_packet"] = packets > 0 ? static_cast<double>(gAllocs.load()) / packets : 0;
        // Puts the plain callbacks back before the list goes out of scope.
        if (fam == sfHighEasy) MP4Sys_RegisterStreamReadCallback(&DSPReadNotifyHE, &list);
        else HW_RegisterStreamDirectReadCallback(&DSPDirectReadHW, &list);
    }
    SimBoards().Reset();
    SysHardwareFinalization();
}

void BM_CallbackHighEasy16(benchmark::State& s) { Run(s, boards::sfHighEasy, DSP_HIGHEASY); }
void BM_CallbackHawell16(benchmark::State& s) { Run(s, boards::sfHawell, DSP_HAWELL); }
BENCHMARK(BM_CallbackHighEasy16)->Iterations(2500)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CallbackHawell16)->Iterations(2500)->Unit(benchmark::kMicrosecond);

}  // namespace

// Replaces the global operator new for the whole program. A request for 0 bytes becomes 1, because
// malloc(0) may return null and would then look like a failure.
void* operator new(std::size_t n) {
    if (tCounting) ++gAllocs;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Memory comes from malloc above, so both delete forms must release it with free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) { return RunGuiBenchmarks(argc, argv); }
