// The start-up connection of IP devices over the simulated libraries, with a channel class
// that opens through the device's log-in (no stream): how long until the online devices'
// channels are open, and how long the main thread is ever kept from its events.
//
// Connect/Online: 10 devices x 16 channels, all online (the baseline of the same run).
// Connect/TwoSilent: the same with 2 of them silent; the figure is the time until the 8
// online devices are done, to be compared with Connect/Online.
// The third-family variants run the same over NetSDK, whose set-up switches the library lock
// "BHSdkCS" on, so every device step of every thread goes through it.
// MainThreadBlock: the longest gap between two 10-ms main-thread timer events while the start
// connection runs, and apart from it while two check-timer passes read and set the clocks of
// 10 devices 40 s off, every device answer delayed by 20 ms; each reported as a share of a
// 100 ms tick. Goals: the two-silent run at most 1.2 x the all-online one (first family), and
// each share under 0.5.
#include <benchmark/benchmark.h>
#include "BenchMain.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "channels/SysHardware.h"
#include "channels/TDSP_List.h"
#include "ipdevices/SysIPDevice.h"
#include "ipdevices/TIPChannelClasses.h"
#include "ipdevices/TIPDeviceThread.h"
#include "ipdevices/TIPDevice_List.h"
#include "ipdevices/TIPEnvironment.h"
#include "ipdevices/TVACIP_Abstract.h"
#include "platform/netlib/TSimNetFarm.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"

namespace {

using netlib::SimNet;
using netlib::TSimNetFamily;

constexpr int kDevices = 10;
constexpr int kChannels = 16;

class TBenchChannel : public TVACIP_Abstract {
public:
    TBenchChannel(void* owner, const TIPFamilyDriver& f) : TVACIP_Abstract(owner, 0, f) {}
    ~TBenchChannel() override { fHandle = GetNullHandle(); }
    void InitMotionParams() override {}
    uint8_t DoPreview(uint8_t mode) override { return mode; }
    void SetPreview(uint8_t mode) override { fPreviewMode = mode; }
    bool ReadStream() override { return true; }
    bool Open(int32_t arg) override {
        if (!TVAC_Abstract::Open(arg)) return false;
        if (fDevice && fDevice->IsLoggedIn()) fHandle = 1;
        return IsOpen();
    }
    bool Close() override {
        fHandle = GetNullHandle();
        return true;
    }
};

class TBenchSystem : public IIPSystem {
public:
    uint8_t UseIPMnSmt() const override { return 0; }
    int32_t UseIPMnSmtVal() const override { return -1; }
    bool CellEnlarged() const override { return false; }
    int32_t LayoutCellCount() const override { return 16; }
    TIPDevice_List* DeviceTable() const override { return table; }
    void IncompatibleLibrary(const std::string&) override {}
    int32_t ConnectTimeout() const override { return 200; }
    TDSP_List* ChannelList() const override { return list; }
    TIPDevice_List* table = nullptr;
    TDSP_List* list = nullptr;
};

struct TRun {
    double OnlineDoneMs = 0;   // until every online device was done
    double MaxGapMs = 0;       // longest main-thread gap while connecting
    double MaxTimerGapMs = 0;  // ... and during the timer passes
};

TRun Connect(TSimNetFamily family, int silent, int slowMs, bool clockPasses) {
    SysHardwareInitialization();
    SimNet().Reset();
    const TIPFamilyDriver& drv = IPFamily(TIPDeviceFamily(int(family)));
    SetIPChannelClass(TIPDeviceFamily(int(family)), [&drv](TIPD_Abstract& d) -> std::unique_ptr<TVACIP_Abstract> {
        return TVAC_Abstract::Create<TBenchChannel>(&d, drv);
    });
    TBenchSystem sys;
    TDSP_List list;
    auto table = std::make_unique<TIPDevice_List>();
    sys.table = table.get();
    sys.list = &list;
    SetIPSystem(&sys);
    for (int i = 0; i < kDevices; ++i) {
        netlib::TSimNetDeviceConfig c;
        c.Family = family;
        c.Address = rtl::Format("127.0.1.%d", i + 1);
        c.Port = 9000;
        c.Type = 2;
        c.Channels = kChannels;
        c.ClockOffset = 40;
        c.Accounts = {{"admin", "pw"}};
        SimNet().Configure(c);
        netlib::TSimNetDeviceFaults f;
        f.Silent = i >= kDevices - silent;
        f.SlowMs = slowMs;
        SimNet().SetFaults(c.Address, c.Port, f);
        TIPDeviceRecord r;
        r.Name = rtl::Format("D%d", i);
        r.Type = uint8_t(family);
        r.IPAddr = c.Address;
        r.IPPort = c.Port;
        r.User = "admin";
        r.Password = "pw";
        r.Channel1x32 = 0xFFFF;
        r.ChAutoLink1x32 = 0xFFFF;
        r.DTimeAutoSync = 30;
        table->SetRecord(table->AddRecord(), r);
    }
    TRun run;
    QElapsedTimer clock;
    clock.start();
    bool timerPhase = false;
    QTimer tick;
    qint64 last = clock.nsecsElapsed();
    tick.setInterval(clockPasses ? 10 : 1);
    // The connection pumps the main thread's events: each tick measures the gap since the
    // last one and notes when every online device is done (its channels open).
    tick.callOnTimeout([&] {
        const qint64 now = clock.nsecsElapsed();
        double& worst = timerPhase ? run.MaxTimerGapMs : run.MaxGapMs;
        worst = std::max(worst, double(now - last) / 1e6);
        last = now;
        if (run.OnlineDoneMs > 0 || table->DeviceCount() < kDevices) return;
        int done = 0;
        for (int i = 0; i < table->DeviceCount(); ++i) {
            TIPDevThreadModeResult r;
            if (table->Device(i)->Thread()->GetThreadResult(r) == IPDEV_STATE_DONE && r.Mode == 0 &&
                r.MsgKey == "IPDevCon_DevChannelOK")
                ++done;
        }
        if (done == kDevices - silent) run.OnlineDoneMs = double(now) / 1e6;
    });
    tick.start();
    table->ConnectAll();
    // Every device done before a tick saw it: the connection's return is when.
    if (run.OnlineDoneMs == 0) run.OnlineDoneMs = double(clock.nsecsElapsed()) / 1e6;
    if (clockPasses) {
        rtl::ProcessMessages();
        timerPhase = true;
        // Two timer passes as the station runs them (each sets at most two clocks).
        for (int pass = 0; pass < 2; ++pass) {
            table->SetCheckInterval(1);
            QElapsedTimer w;
            w.start();
            while (w.elapsed() < 1500) rtl::ProcessMessages();
        }
        table->SetCheckInterval(0);
    }
    tick.stop();
    table->DisconnectDevices(nullptr);
    table.reset();
    SetIPSystem(nullptr);
    SetIPChannelClass(TIPDeviceFamily(int(family)), nullptr);
    SimNet().Reset();
    SysHardwareFinalization();
    return run;
}

void ConnectFigure(benchmark::State& state, TSimNetFamily family, int silent) {
    double total = 0;
    for (auto _ : state) {
        const TRun r = Connect(family, silent, 0, false);
        total += r.OnlineDoneMs;
        state.SetIterationTime(r.OnlineDoneMs / 1000.0);
    }
    state.counters["online_done_ms"] = total / double(state.iterations());
}

void BM_Connect_Online(benchmark::State& s) { ConnectFigure(s, TSimNetFamily::Dahua, 0); }
void BM_Connect_TwoSilent(benchmark::State& s) { ConnectFigure(s, TSimNetFamily::Dahua, 2); }
void BM_Connect_ThirdFamily_Online(benchmark::State& s) { ConnectFigure(s, TSimNetFamily::Brimholt, 0); }
void BM_Connect_ThirdFamily_TwoSilent(benchmark::State& s) { ConnectFigure(s, TSimNetFamily::Brimholt, 2); }

void BM_MainThreadBlock(benchmark::State& state) {
    TRun worst;
    for (auto _ : state) {
        const TRun r = Connect(TSimNetFamily::Dahua, 0, 20, true);
        worst.MaxGapMs = std::max(worst.MaxGapMs, r.MaxGapMs);
        worst.MaxTimerGapMs = std::max(worst.MaxTimerGapMs, r.MaxTimerGapMs);
    }
    state.counters["connect_gap_ms"] = worst.MaxGapMs;
    state.counters["timer_gap_ms"] = worst.MaxTimerGapMs;
    state.counters["connect_share_of_tick"] = worst.MaxGapMs / 100.0;
    state.counters["timer_share_of_tick"] = worst.MaxTimerGapMs / 100.0;
}

BENCHMARK(BM_Connect_Online)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Connect_TwoSilent)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Connect_ThirdFamily_Online)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Connect_ThirdFamily_TwoSilent)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MainThreadBlock)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return RunGuiBenchmarks(argc, argv); }
