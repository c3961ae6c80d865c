// One playback tick of the archive view: GetPlayBackTime of 16 channels playing device
// records (first and second family, eight each, over the simulated libraries), against the
// same tick over 16 channels playing local records (the clock the player's display callback
// keeps), in the same run. Figures: microseconds a tick, their ratio, and the remote tick's
// share of the 256 ms playback timer.
#include "BenchMain.h"
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "channels/SysHardware.h"
#include "core/TerTypeConst.h"
#include "ipdevices/SysIPDevice.h"
#include "ipdevices/TVACIP_Dahua.h"
#include "ipdevices/TVACIP_HikVision.h"
#include "platform/netlib/TSimNetFarm.h"
#include "platform/rtl/TDateTime.h"

namespace {

using netlib::SimNet;
using netlib::TSimNetFamily;

constexpr int kPerFamily = 8;
constexpr double kTimerMs = 256.0;

// A channel playing a local record: the base clock with a port and a period.
class TLocalChannel : public TVAC_Abstract {
public:
    TLocalChannel() : TVAC_Abstract(nullptr, 0) {}
    void InitMotionParams() override {}
};

// Builds the factory a device uses to make its channels. The channel class is fixed at compile
// time, so the lambda captures nothing, and each channel is tied to the device that asks for it.
template <class C>
TIPChannelClass ChannelsOf() {
    return [](TIPD_Abstract& d) -> std::unique_ptr<TVACIP_Abstract> { return TVAC_Abstract::Create<C>(&d, 0); };
}

TRecordEntry Record(rtl::TDateTime begin) {
    TRecordEntry r;
    r.Kind = RECMODE_CONTINUOUS;
    r.Begin = begin;
    // 3000 s are 50 minutes: a record from 10:00 ends at 10:50, shorter than the 3600 s set for
    // the simulated files.
    r.End = rtl::IncSecond(begin, 3000);
    return r;
}

// Holds both sets of channels, ready to play. The devices own the remote channels and remote only
// points at them, while local owns its own.
struct TRig {
    TRig() {
        SysHardwareInitialization();
        SimNet().Reset();
        // Yesterday at 10:00, whatever the hour of the run. That is 14 to 38 hours back, less than
        // the 48 hours of records configured below.
        const rtl::TDateTime begin = rtl::DateOf(rtl::SystemNow()) - 1 + 10.0 / 24;
        for (TSimNetFamily f : {TSimNetFamily::Dahua, TSimNetFamily::HikVision}) {
            netlib::TSimNetDeviceConfig c;
            c.Family = f;
            c.Address = f == TSimNetFamily::Dahua ? "127.0.3.1" : "127.0.3.2";
            c.Port = f == TSimNetFamily::Dahua ? 37777 : 8000;
            c.Type = f == TSimNetFamily::Dahua ? 9 : 1;
            c.Channels = kPerFamily;
            c.Accounts = {{"admin", "pw"}};
            c.Records.Hours = 48;
            c.Records.FileSeconds = 3600;
            // The simulated device has to exist before Login below connects to its address and
            // port, so both sides take these from the same c.
            SimNet().Configure(c);
            std::unique_ptr<TIPD_Abstract> d;
            if (f == TSimNetFamily::Dahua)
                d = std::make_unique<TIPD_Dahua>(nullptr, ChannelsOf<TVACIP_Dahua>());
            else
                d = std::make_unique<TIPD_HikVision>(nullptr, ChannelsOf<TVACIP_HikVision>());
            d->fRecord.IPAddr = c.Address;
            d->fRecord.IPPort = c.Port;
            d->fRecord.User = "admin";
            d->fRecord.Password = "pw";
            d->Login(true);
            d->fInfoValid = true;
            d->fDevType = c.Type;
            for (int n = 0; n < kPerFamily; ++n) {
                TVACIP_Abstract* ch = d->AddChannel(n);
                ch->Open(0);
                ch->fSource = SOURCE_DEVICE;
                // Only playbacks that started are kept. A failed one leaves remote short of 16,
                // which the benchmark checks before it measures.
                if (ch->PlayBackPlay(Record(begin), ch->OwnPanel(), begin)) remote.push_back(ch);
            }
            // Moving the pointer doesn't move the device, so the channel pointers already in
            // remote stay valid.
            devices.push_back(std::move(d));
        }
        for (int n = 0; n < 2 * kPerFamily; ++n) {
            // No player runs here. The fields are set by hand to a playing state, with the clock
            // 10 s into a 3000 s record and the ports 300 to 315, one for each channel.
            auto ch = TVAC_Abstract::Create<TLocalChannel>();
            ch->fSource = SOURCE_LOCAL;
            ch->fPlayPort = 300 + n;
            ch->fPlayBegin = begin;
            ch->fPlayEnd.store(rtl::IncSecond(begin, 3000));
            ch->fPlayClock.store(rtl::IncSecond(begin, 10));
            ch->fPlayState = 2;
            local.push_back(std::move(ch));
        }
    }
    ~TRig() {
        // Must come first: clearing devices frees the channels these pointers refer to.
        for (TVACIP_Abstract* ch : remote) ch->PlayBackStop(true);
        // Nothing here opened these ports, so state and port are zeroed before the channels are
        // destroyed. The comma makes both assignments the loop's body.
        for (auto& ch : local) ch->fPlayState = 0, ch->fPlayPort = 0;
        local.clear();
        devices.clear();
        // The devices are gone by now, so none of them loses its simulated counterpart while still
        // in use.
        SimNet().Reset();
        SysHardwareFinalization();
    }
    std::vector<std::unique_ptr<TIPD_Abstract>> devices;
    std::vector<TVACIP_Abstract*> remote;
    std::vector<std::unique_ptr<TLocalChannel>> local;
};

void BM_PlaybackTick(benchmark::State& state) {
    TRig rig;
    if (rig.remote.size() != 2 * kPerFamily) {
        state.SkipWithError("the device playbacks did not start");
        return;
    }
    using clock = std::chrono::steady_clock;
    double remoteNs = 0, localNs = 0;
    int64_t ticks = 0;
    rtl::TDateTime t = 0;
    for (auto _ : state) {
        // Three clock readings split one iteration into the remote and the local half. Since both
        // halves run back to back, a change in the machine's speed affects them alike.
        const auto a = clock::now();
        for (TVACIP_Abstract* ch : rig.remote) benchmark::DoNotOptimize(ch->GetPlayBackTime(t, 250));
        const auto b = clock::now();
        for (auto& ch : rig.local) benchmark::DoNotOptimize(ch->GetPlayBackTime(t, 250));
        const auto c = clock::now();
        remoteNs += std::chrono::duration<double, std::nano>(b - a).count();
        localNs += std::chrono::duration<double, std::nano>(c - b).count();
        ++ticks;
        state.PauseTiming();
        SimNet().ClearCalls();  // the stand-in's call log is not part of the tick
        state.ResumeTiming();
    }
    // A tick is one pass over all 16 channels, so this is not the cost of one channel.
    state.counters["remote_us"] = remoteNs / ticks / 1000.0;
    state.counters["local_us"] = localNs / ticks / 1000.0;
    state.counters["ratio"] = localNs > 0 ? remoteNs / localNs : 0;
    // Nanoseconds become milliseconds, then a fraction of the timer: a tick of 512 µs is 0.512 /
    // 256 = 0.002.
    state.counters["timer_share"] = remoteNs / ticks / 1e6 / kTimerMs;
}
// The time the library prints covers the remote and local halves together; only the counters tell
// them apart.
BENCHMARK(BM_PlaybackTick)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return RunGuiBenchmarks(argc, argv); }
