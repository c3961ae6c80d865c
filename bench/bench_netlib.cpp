// The simulated network library's own cost: library-thread time per delivered frame with
// 32 channels x 2 streams of one third-family device streaming real H.264 into empty
// callbacks, in step mode. Baseline: a copy of the same frames' bytes, in the same run.
#include "BenchMain.h"
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/netlib/NetSDK.h"
#include "platform/netlib/TSimNetFarm.h"
#include "platform/video/TH264TestPattern.h"

namespace {

using netlib::SimNet;
using netlib::TSimNetFamily;

// With two streams a channel the farm holds 64 packet loops, so the baseline of one iteration
// makes 64 x 250 = 16,000 copies.
constexpr int kChannels = 32;
constexpr int kTicks = 250;  // ten seconds of stream per step

int32_t EmptyCallback(int32_t, const PACKET_INFO_EX* f, intptr_t) { return f ? 1 : 0; }

// The simulator behind SimNet() is shared by the whole process. The constructor therefore resets
// it, describes the device and only then logs in, with the same address, port and account as in
// the configuration.
struct TFarm {
    TFarm() {
        SimNet().Reset();
        netlib::TSimNetDeviceConfig c;
        c.Family = TSimNetFamily::Brimholt;
        c.Address = "127.0.0.2";
        c.Port = 34567;
        c.Channels = kChannels;
        c.Audio = 0;
        c.Accounts = {{"admin", "admin"}};
        c.Main = {704, 576, {}};
        c.Sub = {352, 288, {}};
        SimNet().Configure(c);
        H264_DVR_Init(nullptr, 0);
        uint8_t info[BH_DEVICEINFO_SIZE];
        int32_t err = 0;
        const int32_t login = H264_DVR_Login("127.0.0.2", 34567, "admin", "admin", info, &err, 0);
        for (int ch = 0; ch < kChannels; ++ch)
            for (int stream : {0, 3}) {
                H264_DVR_CLIENTINFO req{ch, stream, 0, 0, 0};
                const int32_t h = H264_DVR_RealPlay(login, &req);
                H264_DVR_SetRealDataCallBack_V2(h, EmptyCallback, 0);
                // The baseline can stand for the delivered bytes because these sizes repeat c.Main
                // and c.Sub: stream 0 is 704x576, stream 3 is 352x288. Change both places
                // together.
                loops.push_back(video::TH264TestPattern::Get(stream == 0 ? 704 : 352, stream == 0 ? 576 : 288, ch));
            }
        SimNet().Step(TSimNetFamily::Brimholt, 1);  // the first tick builds nothing more
    }
    ~TFarm() {
        H264_DVR_Cleanup();
        SimNet().Reset();
    }
    std::vector<std::shared_ptr<const video::TH264PacketList>> loops;
};

TFarm& Farm() {
    // Built on the first call and kept until the process exits, so the logins and the test
    // pictures stay out of the timed loop and repeated runs of the benchmark share one farm.
    static TFarm farm;
    return farm;
}

void BM_NetLibDeliveryPerFrame(benchmark::State& state) {
    TFarm& farm = Farm();
    // Baseline buffer: the largest frame.
    size_t largest = 0;
    // The copy loop does not check lengths, so the scratch buffer has to take the longest packet
    // of all 64 loops.
    for (const auto& l : farm.loops)
        for (const auto& p : *l) largest = std::max(largest, p.data.size());
    std::vector<uint8_t> scratch(largest);
    double libNs = 0, copyNs = 0;
    uint64_t frames = 0;
    // The constructor has already stepped one tick, so the copies begin at packet 1.
    size_t pos = 1;
    for (auto _ : state) {
        // The counter runs on across steps, so the frames of this step are the difference of two
        // readings.
        const uint64_t before = SimNet().FramesDelivered(TSimNetFamily::Brimholt);
        const auto t0 = std::chrono::steady_clock::now();
        SimNet().Step(TSimNetFamily::Brimholt, kTicks);
        const auto t1 = std::chrono::steady_clock::now();
        const uint64_t n = SimNet().FramesDelivered(TSimNetFamily::Brimholt) - before;
        // The same frames copied once: every stream's next kTicks packets.
        const auto c0 = std::chrono::steady_clock::now();
        for (int t = 0; t < kTicks; ++t)
            for (const auto& l : farm.loops) {
                // The index wraps at the end of each loop: the first iteration copies packets 1 to
                // 250 and the next begins at 251, each taken modulo the loop's length.
                const auto& p = (*l)[(pos + static_cast<size_t>(t)) % l->size()];
                std::memcpy(scratch.data(), p.data.data(), p.data.size());
                benchmark::DoNotOptimize(scratch.data());
            }
        const auto c1 = std::chrono::steady_clock::now();
        pos += kTicks;
        libNs += std::chrono::duration<double, std::nano>(t1 - t0).count();
        copyNs += std::chrono::duration<double, std::nano>(c1 - c0).count();
        frames += n;
    }
    // Both sums are divided by the frames the library delivered, so the two figures share one
    // divisor and their ratio does not depend on it.
    state.counters["ns_per_frame"] = libNs / static_cast<double>(frames);
    state.counters["copy_ns_per_frame"] = copyNs / static_cast<double>(frames);
    state.counters["ratio"] = libNs / copyNs;
    state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_NetLibDeliveryPerFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) { return RunGuiBenchmarks(argc, argv); }
