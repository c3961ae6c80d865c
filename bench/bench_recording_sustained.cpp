// Sustained recording in real time: a camera thread writes 25 pictures a second into every
// channel's ring (a key frame each second) while an engine thread runs the recording pass as
// the engine's loop does, into the archive's data files (reserved beforehand, or sparse
// files that take disk space as they fill). Reported as maxima over the
// whole run: the longest time the pass holds one ring's read lock, and the longest
// WriteFrame of the camera thread (what a camera waits for). A variant syncs every open data
// file (fdatasync) after each pass, which makes the kernel's write-back as slow as the disk.
//
// TERVO_SUSTAINED_SECONDS sets the run's length (default 60). Reserved files take
// (channels + 4) x 256 MiB of the current folder's disk at once; sparse ones what is written
// (at most as much). A disk that cannot hold the run is reported before any file is made.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "BenchDisk.h"
#include "BenchMain.h"
#include "archive/ArchiveFormat.h"
#include "archive/TFileStreamSwitch.h"
#include "archive/TRecordChannel.h"
#include "core/TerTypeConst.h"
#include "platform/os/DriveTable.h"
#include "platform/rtl/MainThread.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MicrosSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count();
}

class TLiveChannel : public TRecordChannel {
public:
    TLiveChannel(int32_t n, int32_t frameSize) : fNumber(n), fPayload(size_t(frameSize), 0x5A) {
        fRing.SetSize(frameSize * 100, frameSize * 2);  // 4 s of pictures
    }
    int32_t SettingsNumber() override { return fNumber; }
    bool RecordSchedule(TRecordScheduleInfo& i) override {
        i = {};
        return true;
    }
    uint16_t GetScheduleFlags() override { return RECMODE_CONTINUOUS; }
    rtl::TDateTime FrameTime() override { return fTime.load(); }
    TEventControl* EventSource(TRecordEvent) override { return nullptr; }
    void SetEventBit(int32_t) override {}
    TFrameBuffer* Ring() override { return &fRing; }
    // One picture; the time a WriteFrame took (µs).
    int64_t Write(bool key, rtl::TDateTime t) {
        TFrameRecordHead h;
        h.Kind = key ? FK_MAIN_KEY : FK_MAIN_PICTURE;
        h.Size = static_cast<int32_t>(fPayload.size());
        h.Time = t;
        const auto t0 = Clock::now();
        fRing.WriteFrame(fPayload.data(), h);
        const int64_t took = MicrosSince(t0);
        fTime.store(t);
        return took;
    }
    int32_t fNumber;
    std::vector<uint8_t> fPayload;
    TFrameBuffer fRing;
    std::atomic<rtl::TDateTime> fTime{0};
};

int RunSeconds() { return EnvSeconds("TERVO_SUSTAINED_SECONDS", 60); }

void SustainedRecording(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const int mbit = static_cast<int>(state.range(1));
    const bool sync = state.range(2) != 0;
    const bool reserve = state.range(3) != 0;
    const int32_t frameSize = mbit * 1000000 / 8 / 25;
    const int seconds = RunSeconds();
    const auto folder = std::filesystem::current_path() / "bench_sustained_disk";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const int files = channels + 4;
    const int64_t filesBytes = int64_t(files) * archive::DATA_FILE_SIZE;
    const int64_t fedBytes = int64_t(seconds) * channels * 25 * (frameSize + 4096);
    const std::string shortage =
        BenchDiskShortage(folder.string(), reserve ? filesBytes : std::min(filesBytes, fedBytes),
                          std::to_string(files) + (reserve ? " reserved" : " sparse") + " data files");
    if (!shortage.empty()) {
        state.SkipWithError(shortage.c_str());
        std::filesystem::remove_all(folder);
        return;
    }
    os::ResetDriveTable();
    os::SetDriveFolder('E', folder.string());
    TDataFileStream::SetPreallocate(reserve);
    std::vector<std::unique_ptr<TLiveChannel>> chans;
    TRecordChannelTable table;
    int64_t maxWrite = 0, maxLock = 0, maxPassMs = 0, passes = 0, lateTicks = 0, locks = 0, longLocks = 0;
    int64_t preempted = 0, longWrites = 0, longWritesPreempted = 0, longWritesBlocked = 0;
    double fed = 0, wall = 0;
    for (auto _ : state) {
        TFileStreamSwitch e("E", "0", "E");
        e.SetSystemDrive('C');
        if (!e.DiskCommand('E', TDiskCommand::Create, true, -files)) {
            state.SkipWithError(e.StatusText().c_str());
            break;
        }
        e.Activate(false);
        e.SetChannels(&table);
        for (int i = 0; i < channels; ++i) {
            chans.push_back(std::make_unique<TLiveChannel>(i + 1, frameSize));
            table.Add(chans.back().get());
            e.AddRing(&chans.back()->fRing);
        }
        std::atomic<bool> stop{false};
        std::atomic<int64_t> writeMax{0}, late{0}, writesOver1ms{0}, longPreempted{0}, longBlocked{0};
        std::atomic<double> bytes{0};
        const auto start = Clock::now();
        std::thread camera([&] {
            rtl::TDateTime t = rtl::SystemNow();
            for (int64_t tick = 0; !stop.load(); ++tick) {
                const bool key = tick % 25 == 0;
                int64_t longest = 0, longInTick = 0;
                rusage r0{}, r1{};
                getrusage(RUSAGE_THREAD, &r0);
                for (auto& c : chans) {
                    const int64_t took = c->Write(key, t);
                    longest = std::max(longest, took);
                    if (took >= 1000) ++longInTick;
                }
                if (longInTick > 0) {
                    // Why the camera waited: switched out by the scheduler (preempted), or
                    // blocked on the ring (a lock or a pinned group).
                    getrusage(RUSAGE_THREAD, &r1);
                    writesOver1ms.fetch_add(longInTick);
                    if (r1.ru_nivcsw > r0.ru_nivcsw) longPreempted.fetch_add(longInTick);
                    if (r1.ru_nvcsw > r0.ru_nvcsw) longBlocked.fetch_add(longInTick);
                }
                if (longest > writeMax.load()) writeMax.store(longest);
                bytes.store(bytes.load() + double(frameSize) * channels);
                t = rtl::IncMilliSecond(t, 40);
                const auto next = start + std::chrono::milliseconds(40 * (tick + 1));
                if (Clock::now() > next) late.fetch_add(1);
                std::this_thread::sleep_until(next);
            }
        });
        int released = 0;
        rusage before{};
        getrusage(RUSAGE_THREAD, &before);
        while (Clock::now() - start < std::chrono::seconds(seconds)) {
            const auto p0 = Clock::now();
            const int wait = e.RecordStep(released);
            if (sync)
                for (int i = 0; i < channels; ++i)
                    if (TDataFileStream* f = e.SlotFile(i)) ::fdatasync(f->Handle());
            maxPassMs = std::max<int64_t>(maxPassMs, MicrosSince(p0) / 1000);
            ++passes;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(wait, 1, 1000)));
        }
        rusage after{};
        getrusage(RUSAGE_THREAD, &after);
        preempted = after.ru_nivcsw - before.ru_nivcsw;
        stop.store(true);
        camera.join();
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        maxLock = e.MaxGroupLockMicros();
        maxWrite = writeMax.load();
        lateTicks = late.load();
        fed = bytes.load();
        locks = e.GroupLocks();
        longLocks = e.LongGroupLocks();
        longWrites = writesOver1ms.load();
        longWritesPreempted = longPreempted.load();
        longWritesBlocked = longBlocked.load();
    }
    chans.clear();
    std::filesystem::remove_all(folder);
    os::ResetDriveTable();
    state.counters["seconds"] = wall;
    state.counters["fed_MBps"] = fed / wall / 1e6;
    state.counters["max_lock_ms"] = double(maxLock) / 1000.0;
    state.counters["max_WriteFrame_ms"] = double(maxWrite) / 1000.0;
    state.counters["max_pass_ms"] = double(maxPassMs);
    state.counters["passes"] = double(passes);
    state.counters["late_ticks"] = double(lateTicks);
    state.counters["groups"] = double(locks);
    state.counters["locks_over_1ms"] = double(longLocks);
    state.counters["writes_over_1ms"] = double(longWrites);
    state.counters["of_them_camera_preempted"] = double(longWritesPreempted);
    state.counters["of_them_camera_blocked"] = double(longWritesBlocked);
    state.counters["engine_preempted"] = double(preempted);
}

}  // namespace

BENCHMARK(SustainedRecording)
    ->ArgNames({"channels", "mbit", "fdatasync", "reserved"})
    ->Args({128, 8, 0, 0})
    ->Args({128, 8, 1, 0})
    ->Args({32, 8, 0, 1})
    ->Args({32, 8, 1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

int main(int argc, char** argv) {
    rtl::InitMainThread();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
