// Recording throughput of the archive engine against a raw sequential pwrite of the same
// bytes on the same disk, the engine's CPU time per recorded GB, and the longest time the
// recording pass holds one ring's read lock while it copies a group of pictures.
//
// Each iteration feeds one second of 25 fps groups of pictures into every channel's ring
// and runs one recording pass; the baseline writes the same number of bytes with pwrite in
// 1 MiB blocks into one file in the same folder. The rings hold 80 pictures, three seconds:
// the pass runs after each fed second, so no ring is overrun.
//
// The data files are reserved whole beforehand, as the station makes them (a channel takes a
// 256 MiB file of its own: 128 channels 33 GiB), or are sparse files that take the disk as
// they fill; a disk that cannot hold the run is reported before any file is made. After the
// run every fed group of every channel must be in the files and no picture refused by a
// ring; else the run reports the loss instead of figures.
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "BenchDisk.h"
#include "BenchRecordChannel.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/TFileStreamSwitch.h"
#include "archive/TRecordChannel.h"
#include "core/TSystemTimer.h"
#include "core/TerTypeConst.h"
#include "platform/os/DriveTable.h"
#include "platform/rtl/MainThread.h"

namespace {

using TBenchChannel = TBenchRecordChannel;

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::string BenchFolder() {
    auto p = std::filesystem::current_path() / "bench_recording_disk";
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

void Recording(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const int mbit = static_cast<int>(state.range(1));
    const bool reserved = state.range(2) != 0;
    const int32_t frameSize = mbit * 1000000 / 8 / 25;
    const int64_t groupBytes = int64_t(25) * frameSize;
    // One second fed before the timed loop (the pass that allocates the files), one in each
    // iteration; each baseline writes the seconds of the loop.
    const int64_t iterations = int64_t(state.max_iterations);
    const int64_t fedGroups = (iterations + 1) * channels;
    const int64_t baselineBytes = iterations * channels * groupBytes + (1 << 20);
    const std::string folder = BenchFolder();
    const int files = channels * mbit / 8 * 3 / 256 + channels + 4;
    const int64_t filesBytes =
        reserved ? files * archive::DATA_FILE_SIZE : fedGroups * (groupBytes + 4096) + files * 65536;
    const std::string shortage = BenchDiskShortage(
        folder, filesBytes + 2 * baselineBytes,
        std::to_string(files) + (reserved ? " reserved" : " sparse") + " data files and the baselines");
    if (!shortage.empty()) {
        state.SkipWithError(shortage.c_str());
        std::filesystem::remove_all(folder);
        return;
    }
    os::ResetDriveTable();
    os::SetDriveFolder('E', folder);
    TDataFileStream::SetPreallocate(reserved);
    std::vector<std::unique_ptr<TBenchChannel>> chans;
    TRecordChannelTable table;
    double recordSeconds = 0, rawSeconds = 0, preSeconds = 0, cpu = 0;
    int64_t recorded = 0;
    int64_t maxLock = 0, groupsIn = 0, refused = 0;
    {
        TFileStreamSwitch e("E", "0", "E");
        e.SetSystemDrive('C');
        if (!e.DiskCommand('E', TDiskCommand::Create, true, -files)) {
            // The files made before the disk ran short are removed with the folder.
            const std::string why = e.StatusText() + " (" + archive::FileErrorText(e.LastFileError()) + ")";
            state.SkipWithError(why.c_str());
            std::filesystem::remove_all(folder);
            os::ResetDriveTable();
            return;
        }
        e.Activate(false);
        e.SetChannels(&table);
        for (int i = 0; i < channels; ++i) {
            chans.push_back(std::make_unique<TBenchChannel>(i + 1, frameSize));
            table.Add(chans.back().get());
            e.AddRing(&chans.back()->fRing);
        }
        for (auto& c : chans) c->Feed();
        int released = 0;
        e.RecordStep(released);  // allocation of every channel's file
        e.ResetLockStats();
        std::vector<uint8_t> block(1 << 20, 0x5A);
        const std::string raw = folder + "/raw.bin";
        int fd = ::open(raw.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        int64_t rawOffset = 0;
        // The same writes into space reserved beforehand, as the archive's data files are.
        const std::string rawPre = folder + "/raw_reserved.bin";
        int fdPre = ::open(rawPre.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        int64_t preOffset = 0;
        ::posix_fallocate(fdPre, 0, baselineBytes);
        for (auto _ : state) {
            int64_t bytes = 0;
            for (auto& c : chans) bytes += c->Feed();
            const double c0 = ThreadCpuSeconds();
            auto t0 = std::chrono::steady_clock::now();
            e.RecordStep(released);
            auto t1 = std::chrono::steady_clock::now();
            cpu += ThreadCpuSeconds() - c0;
            recordSeconds += std::chrono::duration<double>(t1 - t0).count();
            recorded += bytes;
            auto r0 = std::chrono::steady_clock::now();
            for (int64_t left = bytes; left > 0; left -= int64_t(block.size())) {
                const size_t n = size_t(std::min<int64_t>(left, int64_t(block.size())));
                if (::pwrite(fd, block.data(), n, rawOffset) != ssize_t(n)) break;
                rawOffset += int64_t(n);
            }
            rawSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - r0).count();
            auto p0 = std::chrono::steady_clock::now();
            for (int64_t left = bytes; left > 0; left -= int64_t(block.size())) {
                const size_t n = size_t(std::min<int64_t>(left, int64_t(block.size())));
                if (::pwrite(fdPre, block.data(), n, preOffset) != ssize_t(n)) break;
                preOffset += int64_t(n);
            }
            preSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - p0).count();
        }
        ::close(fd);
        ::close(fdPre);
        maxLock = e.MaxGroupLockMicros();
        // What reached the files: a channel's bytes hold a whole group for each recorded one
        // (the heads add less than a group over the run).
        std::vector<int64_t> bytesOf(size_t(channels) + 1, 0);
        {
            TEngineLock lock(e);
            for (int n = 1; n <= files; ++n)
                if (e.OpenDataFile('E', static_cast<uint32_t>(n)) != TFileStreamSwitch::kReaderFailed) {
                    const archive::TDataFileHead& h = e.Reader()->Head();
                    if (h.ChannelID >= 1 && h.ChannelID <= channels && h.WriteOffset > archive::DATA_HEAD_SIZE)
                        bytesOf[size_t(h.ChannelID)] += h.WriteOffset - archive::DATA_HEAD_SIZE;
                    e.CloseDataFile();
                }
        }
        for (int c = 1; c <= channels; ++c) groupsIn += std::min(bytesOf[size_t(c)] / groupBytes, iterations + 1);
        for (auto& c : chans) refused += c->fRefused.load();
    }
    chans.clear();
    std::filesystem::remove_all(folder);
    os::ResetDriveTable();
    if (groupsIn != fedGroups || refused != 0) {
        const std::string loss = std::to_string(fedGroups - groupsIn) + " of " + std::to_string(fedGroups) +
                                 " fed groups not in the files, " + std::to_string(refused) +
                                 " pictures refused by a ring";
        state.SkipWithError(loss.c_str());
        return;
    }
    const double recRate = double(recorded) / recordSeconds;
    const double rawRate = double(recorded) / rawSeconds;
    state.counters["rec_MBps"] = recRate / 1e6;
    state.counters["raw_MBps"] = rawRate / 1e6;
    state.counters["ratio"] = recRate / rawRate;
    state.counters["ratio_reserved"] = recRate / (double(recorded) / preSeconds);
    state.counters["cpu_s_per_GB"] = cpu / (double(recorded) / 1e9);
    state.counters["max_lock_ms"] = double(maxLock) / 1000.0;
    state.counters["groups_recorded"] = double(groupsIn);
}

}  // namespace

BENCHMARK(Recording)
    ->ArgNames({"channels", "mbit", "reserved"})
    ->Args({64, 4, 1})
    ->Args({128, 8, 1})
    ->Args({128, 8, 0})
    ->Iterations(12)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
    rtl::InitMainThread();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
