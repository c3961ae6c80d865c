// Third-family channels: time of BhRealDataCallback for one frame (key-frame test, kind,
// stamp, ring write, player feed) with 32 channels of one recorder, each with its D1 main
// and CIF second stream running, all recording, 4 shown; and heap allocations inside the
// callback. Baseline, measured on the same frame right after it: two copies of its bytes
// (what the ring and the player must do at least).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "BenchMain.h"
#include "channels/SysHardware.h"
#include "core/TSchedule.h"
#include "ipdevices/TIPDevice_List.h"
#include "ipdevices/TIPEnvironment.h"
#include "ipdevices/TVACIP_Brimholt.h"
#include "platform/netlib/TSimNetFarm.h"
#include "platform/player/h264play.h"
#include "platform/video/TH264TestPattern.h"

namespace {

// True only while a timed call to BhRealDataCallback runs on this thread; warm-up calls and the
// baseline copies leave it false.
thread_local bool tCounting = false;
std::atomic<uint64_t> gAllocs{0};

using clk = std::chrono::steady_clock;

// Fixed answers to what the IP channels ask of the main system. fTable does not own the table and
// is set before the object is registered.
class TBenchSystem : public IIPSystem {
public:
    uint8_t UseIPMnSmt() const override { return 0; }
    int32_t UseIPMnSmtVal() const override { return 400; }  // wider than 400: main stream
    bool CellEnlarged() const override { return false; }
    int32_t LayoutCellCount() const override { return 4; }
    TIPDevice_List* DeviceTable() const override { return fTable; }
    void IncompatibleLibrary(const std::string&) override {}
    TIPDevice_List* fTable = nullptr;
};

// With few samples the high percentiles fall on the maximum: 50 values at p = 0.99 give 49.5, cut
// to index 49, the last one.
double Pct(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double Mean(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return v.empty() ? 0 : s / static_cast<double>(v.size());
}

void BM_BhCallback32x2(benchmark::State& state) {
    constexpr int kChannels = 32;
    SysHardwareInitialization();
    netlib::SimNet().Reset();
    netlib::TSimNetDeviceConfig c;
    c.Family = netlib::TSimNetFamily::Brimholt;
    c.Address = "127.0.0.2";
    c.Port = 34567;
    c.Channels = kChannels;
    c.Accounts = {{"admin", "pw"}};
    netlib::SimNet().Configure(c);
    TBenchSystem sys;
    auto table = std::make_unique<TIPDevice_List>();
    sys.fTable = table.get();
    // Registers a local object, so the pointer has to be cleared again before this function
    // returns.
    SetIPSystem(&sys);
    TScheduleRecord schedule;
    schedule.ID = 1;
    // Every slot of every day holds the same value, so the result does not depend on the hour the
    // benchmark runs.
    for (auto& day : schedule.TimeAxis) day.fill(2);
    {
        auto dev = std::make_unique<TIPD_Brimholt>(table.get(), BrimholtChannels());
        dev->fRecord.IPAddr = c.Address;
        dev->fRecord.IPPort = c.Port;
        dev->fRecord.User = "admin";
        dev->fRecord.Password = "pw";
        dev->fRecord.Stream = IPSTREAM_AUTO_BOTH;
        dev->Login(true);
        // Assigned after the login and before the channels are added, so this value stands
        // whatever the login stored.
        dev->fDevType = 4;  // D1 and CIF
        // The table takes ownership of the device; d is only a borrowed pointer, valid until the
        // table is freed.
        auto* d = static_cast<TIPD_Brimholt*>(table->AddDevice(std::move(dev)));
        std::vector<TVACIP_Brimholt*> channels;
        for (int i = 0; i < kChannels; ++i) {
            auto* ch = static_cast<TVACIP_Brimholt*>(d->AddChannel(i));
            ch->fIndex = i;
            // The channel is given the address of the local schedule, which is declared outside
            // this block and outlives the table.
            ch->SetScheduleInForce(0, &schedule);
            // Both streams run: Stream 2 starts the second one for a narrow window.
            ch->SetPreviewRect(TRect{0, 0, 320, 240});
            // Both handles must be nonzero, because every tick delivers one frame to each of them.
            if (!ch->Open(i) || ch->MainHandle() == 0 || ch->SubHandle() == 0) {
                state.SkipWithError("open failed");
                return;
            }
            if (i < 4) {
                // The window grows from 320 to 704 pixels, past the 400 limit of TBenchSystem, so
                // these four channels count as wide enough for the main stream.
                ch->SetPreviewRect(TRect{0, 0, 704, 576});
                ch->SetPreviewRate(25);
                ch->SetPreview(PREVIEW_ON);
                ch->OwnPanel()->SetVisible(true);
            }
            channels.push_back(ch);
        }
        const auto main = video::TH264TestPattern::Get(704, 576, 0);
        const auto second = video::TH264TestPattern::Get(352, 288, 0);
        std::vector<uint8_t> ring(1 << 20), port(1 << 20);
        std::vector<double> ns, copyNs;
        // One iteration delivers 32 x 2 = 64 frames, so 1500 iterations need room for 96,000
        // samples; reserving them keeps reallocation out of the loop.
        const size_t n = static_cast<size_t>(state.max_iterations) * kChannels * 2;
        ns.reserve(n);
        copyNs.reserve(n);
        size_t pos = 0;
        rtl::TDateTime now = rtl::SystemNow();
        // Delivers one frame to one stream as the recorder library would, then times the two
        // baseline copies of the same bytes. Untimed calls do the same work but store nothing.
        auto deliver = [&](TVACIP_Brimholt* ch, uint32_t handle, const video::TH264Packet& p, bool timed) {
            int y, mo, dd, h, mi, s, ms;
            rtl::DecodeDateTime(now, y, mo, dd, h, mi, s, ms);
            // The packet buffer points straight into the shared test pattern, so the pattern must
            // stay alive during the call. A key frame goes in as kind 1, any other as kind 2.
            PACKET_INFO_EX f{
                p.key ? 1 : 2, p.data.data(), static_cast<uint32_t>(p.data.size()), y, mo, dd, h, mi, s, 0};
            tCounting = timed;
            const auto t0 = clk::now();
            // Called directly on this thread, with the channel pointer as the user value. Work the
            // callback leaves to other threads is neither timed nor counted.
            TVACIP_Brimholt::BhRealDataCallback(static_cast<int32_t>(handle), &f, reinterpret_cast<intptr_t>(ch));
            const auto t1 = clk::now();
            tCounting = false;
            const auto c0 = clk::now();
            std::memcpy(ring.data(), f.pPacketBuffer, std::min<size_t>(f.dwPacketSize, ring.size()));
            std::memcpy(port.data(), f.pPacketBuffer, std::min<size_t>(f.dwPacketSize, port.size()));
            benchmark::DoNotOptimize(ring.data());
            benchmark::DoNotOptimize(port.data());
            const auto c1 = clk::now();
            if (timed) {
                ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
                copyNs.push_back(std::chrono::duration<double, std::nano>(c1 - c0).count());
            }
        };
        // One picture period for all channels. Each pattern wraps at its own length, so the two
        // need not hold the same number of packets.
        auto tick = [&](bool timed) {
            const auto& pm = (*main)[pos % main->size()];
            const auto& ps = (*second)[pos % second->size()];
            for (TVACIP_Brimholt* ch : channels) {
                deliver(ch, ch->MainHandle(), pm, timed);
                deliver(ch, ch->SubHandle(), ps, timed);
            }
            ++pos;
            // Moves the frame clock on by 40 ms whatever the real pace, so 60 warm-up ticks cover
            // 2.4 seconds of stream time.
            now += rtl::OneSecond / 25;
        };
        for (int i = 0; i < 60; ++i) tick(false);  // warm up: a key frame on every stream, rings filled
        gAllocs = 0;
        // pos and now carry on from the warm-up, so the streams continue without a jump. The time
        // the library reports per iteration covers 64 callbacks plus their baseline copies; the
        // cost of one frame is in the counters.
        for (auto _ : state) tick(true);
        state.counters["frames"] = static_cast<double>(ns.size());
        state.counters["mean_ns"] = Mean(ns);
        state.counters["p99_ns"] = Pct(ns, 0.99);
        state.counters["copy2_mean_ns"] = Mean(copyNs);
        state.counters["copy2_p99_ns"] = Pct(copyNs, 0.99);
        // The divisor is held at 1 ns or more, so a zero mean cannot cause a division by zero.
        state.counters["mean_ratio"] = Mean(ns) / std::max(1.0, Mean(copyNs));
        state.counters["p99_ratio"] = Pct(ns, 0.99) / std::max(1.0, Pct(copyNs, 0.99));
        state.counters["allocs_per_frame"] =
            ns.empty() ? 0 : static_cast<double>(gAllocs.load()) / static_cast<double>(ns.size());
    }
    // Order matters: the table goes first, with its devices and channels, while the system object,
    // the simulated network and the player are still in place.
    table.reset();
    SetIPSystem(nullptr);
    netlib::SimNet().Reset();
    player::Reset();
    SysHardwareFinalization();
}
BENCHMARK(BM_BhCallback32x2)->Iterations(1500)->Unit(benchmark::kMillisecond);

}  // namespace

// Plain operator new[] forwards here by default, so array allocations are counted too.
void* operator new(std::size_t n) {
    if (tCounting) ++gAllocs;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) { return RunGuiBenchmarks(argc, argv); }
