// Export and conversion-queue file work against their baselines in the same run:
//
// * CopyAndJoin: the queue's AppendH264 (start-code search in 32 KiB blocks, copy in 25
//   pieces), the download dialog's join (1 KiB blocks) and its copy (CopyFileWithProgress) of
//   a 1 GiB file, each against `cp` of the same file on the same disk. Goal: ratio >= 0.8.
// * RecordingWhileExporting: the running engine records 1 s of 32 channels at 8 Mbit/s a
//   turn (the time from the feed to the end of the pass that recorded it, through the pause
//   handshake), with and without an export of a 200 MB record running on the same engine.
//   Goal: ratio >= 0.9.
#include <benchmark/benchmark.h>

#include "BenchRecordChannel.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "archive/RecordName.h"
#include "archive/TFileStreamSwitch.h"
#include "archive/TRecordChannel.h"
#include "core/TerTypeConst.h"
#include "engine/TH264FilePocessor.h"
#include "platform/os/ChildProcess.h"
#include "platform/os/DriveTable.h"
#include "platform/os/FileCopy.h"
#include "platform/rtl/MainThread.h"

namespace fs = std::filesystem;

namespace {

double Seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string Folder(const char* name) {
    auto p = fs::current_path() / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p.string();
}

void CopyAndJoin(benchmark::State& state) {
    const std::string dir = Folder("bench_export_copy");
    const std::string src = dir + "/src.h264";
    {
        // 1 GiB: 100 bytes before the stream's first sequence parameter set, then noise.
        std::ofstream o(src, std::ios::binary);
        std::vector<char> block(1 << 20);
        std::mt19937 rng(7);
        for (auto& c : block) c = static_cast<char>(rng() | 1);  // no zero bytes: no false start code
        o.write(block.data(), 100);
        o.write("\x00\x00\x00\x01\x67", 5);
        for (int i = 0; i < 1024; ++i) o.write(block.data(), i == 1023 ? (1 << 20) - 105 : (1 << 20));
    }
    const std::string out = dir + "/out.h264";
    double t[4] = {0, 0, 0, 0};  // cp, AppendH264, join, copy
    auto run = [&](int k) {
        fs::remove(out);
        auto t0 = std::chrono::steady_clock::now();
        switch (k) {
            case 0: os::RunProgram({"cp", src, out}); break;
            case 1: AppendFrom(out, src, FindH264Start(src, 32768), [] {}); break;
            case 2: AppendFrom(out, src, FindH264Start(src, 1024), [] {}); break;
            default: os::CopyFileWithProgress(src, out, [](int64_t, int64_t) {}); break;
        }
        t[k] += Seconds(t0);
    };
    int turn = 0;
    for (auto _ : state) {
        // The order turns each time, so no copy always runs after the same one.
        for (int k = 0; k < 4; ++k) run((k + turn) % 4);
        ++turn;
    }
    const double cp = t[0], queue = t[1], join = t[2], copy = t[3];
    const double gib = double(state.iterations());
    state.counters["cp_GiBps"] = gib / cp;
    state.counters["ratio_AppendH264"] = cp / queue;
    state.counters["ratio_join"] = cp / join;
    state.counters["ratio_copy"] = cp / copy;
    fs::remove_all(dir);
}

using TBenchChannel = TBenchRecordChannel;

void RecordingWhileExporting(benchmark::State& state) {
    const int channels = 32;
    const int32_t frameSize = 8 * 1000000 / 8 / 25;
    const std::string dir = Folder("bench_export_disk");
    os::ResetDriveTable();
    os::SetDriveFolder('E', dir);
    TDataFileStream::SetPreallocate(true);
    std::vector<std::unique_ptr<TBenchChannel>> chans;
    TRecordChannelTable table;
    double seconds[2] = {0, 0};
    int64_t recorded[2] = {0, 0};
    int exports = 0;
    {
        TFileStreamSwitch e("E", "0", "E");
        e.SetSystemDrive('C');
        if (!e.DiskCommand('E', TDiskCommand::Create, true, -(channels + 8))) {
            state.SkipWithError(e.StatusText().c_str());
            return;
        }
        e.Activate(false);
        e.SetChannels(&table);
        // Channel 99 holds a 200 MB record to export (recorded before the others start).
        auto source = std::make_unique<TBenchChannel>(99, 100000);
        table.Add(source.get());
        e.AddRing(&source->fRing);
        int released = 0;
        for (int s = 0; s < 80; ++s) {
            source->Feed();
            e.RecordStep(released);
        }
        source->fRecording = false;
        for (int i = 0; i < channels; ++i) {
            chans.push_back(std::make_unique<TBenchChannel>(i + 1, frameSize));
            table.Add(chans.back().get());
            e.AddRing(&chans.back()->fRing);
        }
        for (auto& c : chans) c->Feed();
        e.RecordStep(released);  // every channel's file allocated; channel 99's file let go
        TRecordEntry entry;
        {
            TEngineLock lock(e);
            for (uint32_t n = 1; n <= uint32_t(channels + 8) && entry.Name.Empty(); ++n) {
                if (e.OpenDataFile('E', n) == TFileStreamSwitch::kReaderFailed) continue;
                TDataFileStream* r = e.Reader();
                r->SaveState();
                if (r->Head().ChannelID == 99 && r->ReadIndexEntry(0)) {
                    entry.Kind = RECMODE_CONTINUOUS;
                    entry.Begin = r->IndexEntry().DTBegin;
                    entry.End = r->IndexEntry().DTEnd;
                    entry.Size = static_cast<uint32_t>(r->IndexEntry().GroupSize);
                    entry.Name = MakeRecordName('E', n, 0, r->IndexEntry().GroupPos);
                }
                r->RestoreState();
                e.CloseDataFile();
            }
        }
        if (!e.Activate(true)) {
            state.SkipWithError("the engine does not start");
            return;
        }
        const std::string exportFile = dir + "/export.o264";
        int turn = 0;
        for (auto _ : state) {
            // Turns alternate: without an export, then with one running on the same engine.
            const int with = turn++ % 2;
            e.StopExport();
            if (with && e.StartExport(99, entry, exportFile, 0, 0) == 0) ++exports;
            // The engine runs its loop (recording, export) for a while, then a second of
            // every channel arrives and is recorded by the next pass.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            int64_t bytes = 0;
            for (auto& c : chans) bytes += c->Feed();
            auto t0 = std::chrono::steady_clock::now();
            e.SetPaused(true);
            while (!e.IsPaused()) std::this_thread::yield();
            seconds[with] += Seconds(t0);
            e.SetPaused(false);
            recorded[with] += bytes;
        }
        e.StopExport();
        e.TerminateAndWait();
        source.reset();
    }
    chans.clear();
    fs::remove_all(dir);
    os::ResetDriveTable();
    const double without = double(recorded[0]) / seconds[0], with = double(recorded[1]) / seconds[1];
    state.counters["rec_MBps"] = without / 1e6;
    state.counters["rec_MBps_exporting"] = with / 1e6;
    state.counters["ratio"] = with / without;
    state.counters["exports_started"] = exports;
}

}  // namespace

BENCHMARK(CopyAndJoin)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(RecordingWhileExporting)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    rtl::InitMainThread();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
