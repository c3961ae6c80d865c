// Start of recording on an archive of 64 data files with the chain check against the same
// start with the check switched off, measured in the same iteration: the engine is made and
// initialized, eight channels are registered and the first recording pass opens each
// channel's file (repairing it as a continued file), then everything is closed again.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/TDataFileStream.h"
#include "archive/TDataMainFileStream.h"
#include "archive/TFileStreamSwitch.h"
#include "archive/TRecordChannel.h"
#include "channels/FrameKinds.h"
#include "core/TSystemTimer.h"
#include "core/TerTypeConst.h"
#include "platform/os/DriveTable.h"

using namespace archive;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDataFiles = 64;
constexpr int kChannels = 8;
constexpr int kGroups = 500;  // in each channel's file
std::string gDir;
const rtl::TDateTime kNow = rtl::EncodeDateTime(2024, 5, 1, 12, 0, 0, 0);

// A channel that records continuously and whose ring stays empty.
class TStartChannel : public TRecordChannel {
public:
    explicit TStartChannel(int32_t number) : fNumber(number) { fRing.SetSize(256000, 1024); }
    int32_t SettingsNumber() override { return fNumber; }
    bool RecordSchedule(TRecordScheduleInfo& Info) override {
        Info = {};
        return true;
    }
    uint16_t GetScheduleFlags() override { return RECMODE_CONTINUOUS; }
    rtl::TDateTime FrameTime() override { return kNow; }
    TEventControl* EventSource(TRecordEvent) override { return nullptr; }
    void SetEventBit(int32_t) override {}
    TFrameBuffer* Ring() override { return &fRing; }

private:
    int32_t fNumber;
    TFrameBuffer fRing;
};

struct TChannels {
    TRecordChannelTable table;
    std::vector<std::unique_ptr<TStartChannel>> channels;
    TChannels() {
        for (int c = 1; c <= kChannels; ++c) {
            channels.push_back(std::make_unique<TStartChannel>(c));
            table.Add(channels.back().get());
        }
    }
};

// One start: initialization (with or without the check), the channels, the first pass.
void Start(TChannels& ch, bool check) {
    TFileStreamSwitch e("E", "0", "E");
    e.SetSystemDrive('C');
    e.SetChainCheck(check);
    if (!e.Activate(false)) std::abort();
    e.SetChannels(&ch.table);
    for (auto& c : ch.channels) e.AddRing(c->Ring());
    int released = 0;
    e.RecordStep(released);
    for (int i = 0; i < kChannels; ++i)
        if (!e.SlotFile(i)) std::abort();
}

void Setup(TChannels& ch) {
    if (!gDir.empty()) return;
    char tmpl[] = "/tmp/tervo-bench-XXXXXX";
    gDir = ::mkdtemp(tmpl);
    os::SetDriveFolder('E', gDir);
    os::SetDriveSpace('E', 100000ull << 20, 200000ull << 20);
    SetClockSource(std::make_shared<TManualClock>(kNow));
    {
        TFileStreamSwitch e("E", "", "E");
        e.SetSystemDrive('C');
        if (!e.DiskCommand('E', TDiskCommand::Create, true, -kDataFiles)) std::abort();
    }
    Start(ch, true);  // every channel takes its file
    std::vector<uint8_t> payload(64, 7);
    for (int c = 1; c <= kChannels; ++c) {
        uint32_t n = 0;
        {
            auto m = TDataMainFileStream::Open('E', TMainFileMode::Open, false, false);
            n = m->Link(c)->LastFile;
        }
        auto f = TDataFileStream::Open('E', n, TDataFileMode::ReadWrite, false);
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
    }
}

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void BM_StartWithChainCheck(benchmark::State& state) {
    TChannels ch;
    Setup(ch);
    double base = 0, subject = 0;
    bool first = true;
    for (auto _ : state) {
        // The order alternates, so neither side always meets a warmer cache.
        double on = 0, off = 0;
        for (int k = 0; k < 2; ++k) {
            const bool check = (k == 0) == first;
            auto t0 = Clock::now();
            Start(ch, check);
            auto t1 = Clock::now();
            (check ? on : off) = Seconds(t0, t1);
        }
        first = !first;
        base += off;
        subject += on;
        state.SetIterationTime(on);
    }
    state.counters["baseline_ms"] = 1000 * base / static_cast<double>(state.iterations());
    state.counters["ratio"] = subject / base;
}
BENCHMARK(BM_StartWithChainCheck)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!gDir.empty()) std::filesystem::remove_all(gDir);
    return 0;
}
