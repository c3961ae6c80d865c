// The database manager against the archive engine alone, in the same run:
//
// RecordingWhileMapRefreshes: four channels fed with groups of pictures at a fixed rate
// while the engine records them; groups recorded per second with the manager's "Record file
// list" page open and refreshing (each refresh pauses the engine) against the same run
// without the manager, and the groups lost (fed but never recorded).
//
// CreateFilesThroughDialog: 64 data files made with the manager's Add (the engine's disk
// command, the progress poll, the window served after every file) against 64 direct
// CreateArchiveFile calls; and the longest wait between two served main-thread events
// during the Add against the time one file takes.
#include <benchmark/benchmark.h>

#include "BenchRecordChannel.h"

#include "BenchDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "archive/TDataFileStream.h"
#include "archive/TFileStreamSwitch.h"
#include "archive/TRecordChannel.h"
#include "core/TerTypeConst.h"
#include "platform/os/DriveTable.h"
#include "platform/rtl/MainThread.h"
#include "ui/DlgHDDManager.h"
#include "ui/MainSystem.h"

namespace {

constexpr uint64_t kMiB = 1048576;

// Its ring holds 400 frames.
class TBenchChannel : public TBenchRecordChannel {
public:
    TBenchChannel(int32_t n, int32_t frameSize) : TBenchRecordChannel(n, frameSize, 400) {}
};

std::string Folder(const char* name) {
    auto p = std::filesystem::current_path() / name;
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        rtl::CheckSynchronize();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Bytes recorded so far over every data file of E (the engine paused while it counts).
// Every group of pictures fed has the same size, so byte rates compare as group rates.
int64_t RecordedBytes(TFileStreamSwitch& e, int files) {
    TPauseGuard pause(&e);
    TEngineLock lock(e);
    int64_t groups = 0;
    for (int n = 1; n <= files; ++n)
        if (e.OpenDataFile('E', static_cast<uint32_t>(n)) != TFileStreamSwitch::kReaderFailed) {
            if (e.Reader()->Head().ChannelID >= 0) groups += e.Reader()->Head().WriteOffset;
            e.CloseDataFile();
        }
    return groups;
}

QTreeWidgetItem* Row(TDlgManagerHDD& d, char letter) {
    for (int i = 0; i < d.lvHddInfo->topLevelItemCount(); ++i)
        if (TDlgManagerHDD::RowLetter(d.lvHddInfo->topLevelItem(i)) == letter) return d.lvHddInfo->topLevelItem(i);
    return nullptr;
}

void RecordingWhileMapRefreshes(benchmark::State& state) {
    const std::string folder = Folder("bench_dbmanager_rec");
    os::ResetDriveTable();
    os::SetDriveFolder('E', folder);
    TDataFileStream::SetPreallocate(false);
    constexpr int kChannels = 4, kFiles = 24, kPhaseMs = 8000, kGroupMs = 200;
    double rateAlone = 0, rateDialog = 0, bytesPerGroup = 1, payloadGroups = 0;
    int64_t fed = 0, recorded = 0, refused = 0, firstBytes = 0, firstGroups = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<TBenchChannel>> chans;
        TRecordChannelTable table;
        TFileStreamSwitch e("E", "0", "E");
        e.SetSystemDrive('C');
        if (!e.DiskCommand('E', TDiskCommand::Create, true, -kFiles) || !e.SetDisks("E", "E", "0") ||
            !e.Activate(false)) {
            state.SkipWithError(e.StatusText().c_str());
            return;
        }
        e.SetChannels(&table);
        for (int i = 0; i < kChannels; ++i) {
            chans.push_back(std::make_unique<TBenchChannel>(i + 1, 8000));
            table.Add(chans.back().get());
            e.AddRing(&chans.back()->fRing);
        }
        e.Activate(true);
        std::atomic<bool> feeding{true};
        std::atomic<int64_t> groups{0};
        std::thread feeder([&] {
            auto next = std::chrono::steady_clock::now();
            while (feeding.load()) {
                for (auto& c : chans) c->Feed();
                groups.fetch_add(kChannels);
                next += std::chrono::milliseconds(kGroupMs);
                std::this_thread::sleep_until(next);
            }
        });
        Pump(1000);  // every channel has its file
        // A: the engine alone
        int64_t r0 = RecordedBytes(e, kFiles);
        firstBytes = r0;
        firstGroups = groups.load();
        auto t0 = std::chrono::steady_clock::now();
        Pump(kPhaseMs);
        int64_t r1 = RecordedBytes(e, kFiles);
        auto t1 = std::chrono::steady_clock::now();
        rateAlone = double(r1 - r0) / std::chrono::duration<double>(t1 - t0).count();
        // B: the manager's file map page open, refreshing on its timer
        {
            IMainSystem sys;
            TDlgManagerHDD d;
            d.fEngine = &e;
            d.fSystem = &sys;
            d.fRights = 0;
            d.FormActivate();
            d.pcManagerHDD->setCurrentIndex(1);
            d.cbDiskName->setCurrentIndex(d.cbDiskName->findText("E"));
            d.cbDiskNameChange();
            auto t2 = std::chrono::steady_clock::now();
            Pump(kPhaseMs);
            int64_t r2 = RecordedBytes(e, kFiles);
            auto t3 = std::chrono::steady_clock::now();
            rateDialog = double(r2 - r1) / std::chrono::duration<double>(t3 - t2).count();
            d.FormClose();
        }
        feeding.store(false);
        feeder.join();
        Pump(1500);  // the engine records what is left in the rings
        fed = groups.load();
        recorded = RecordedBytes(e, kFiles);
        refused = 0;
        for (auto& c : chans) refused += c->fRefused.load();
        // what one group takes in a data file, from the whole run
        bytesPerGroup = double(recorded - firstBytes) / double(fed - firstGroups);
        // a group's frames alone take 25 x 8000 bytes: fewer recorded bytes would mean lost groups
        payloadGroups = double(recorded) / (25.0 * 8000.0);
        e.TerminateAndWait();
    }
    std::filesystem::remove_all(folder);
    os::ResetDriveTable();
    state.counters["groups_per_s_alone"] = rateAlone / bytesPerGroup;
    state.counters["groups_per_s_dialog"] = rateDialog / bytesPerGroup;
    state.counters["ratio"] = rateDialog / rateAlone;
    state.counters["groups_fed"] = double(fed);
    state.counters["groups_in_files_min"] = payloadGroups;
    // frames a full ring refused: a group the engine did not take in time
    state.counters["refused_frames"] = double(refused);
}

void CreateFilesThroughDialog(benchmark::State& state) {
    constexpr int kFiles = 64;
    TDataFileStream::SetPreallocate(true);
    double direct = 0, dialog = 0, maxGapMs = 0, slowestFile = 0;
    for (auto _ : state) {
        // direct: the main file and 64 data files
        {
            const std::string folder = Folder("bench_dbmanager_create");
            os::ResetDriveTable();
            os::SetDriveFolder('E', folder);
            TFileStreamSwitch e("E", "0", "E");
            auto t0 = std::chrono::steady_clock::now();
            bool ok = e.CreateArchiveFile('E', 0) > 0;
            slowestFile = 0;
            for (uint32_t n = 1; ok && n <= kFiles; ++n) {
                auto f0 = std::chrono::steady_clock::now();
                ok = e.CreateArchiveFile('E', n) > 0;
                slowestFile = std::max(slowestFile, std::chrono::duration<double>(std::chrono::steady_clock::now() - f0).count());
            }
            direct = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (!ok) {
                state.SkipWithError(e.StatusText().c_str());
                return;
            }
        }
        // through the manager: Add with the reserve that leaves room for 64 files
        {
            const std::string folder = Folder("bench_dbmanager_create");
            os::ResetDriveTable();
            os::SetDriveFolder('E', folder);
            const uint64_t freeMiB = kFiles * 256 + 1024;
            os::SetDriveSpace('E', freeMiB * kMiB, 2 * freeMiB * kMiB);
            TFileStreamSwitch e("", "", "");
            e.SetSystemDrive('C');
            IMainSystem sys;
            TDlgManagerHDD d;
            d.fEngine = &e;
            d.fSystem = &sys;
            d.fRights = DBRIGHT_CREATE;
            d.FormActivate();
            d.lvHddInfo->setCurrentItem(Row(d, 'E'));
            d.lvHddInfoClick(d.lvHddInfo);
            d.rxseFreeSize->setValue(1024);
            QElapsedTimer gap;
            int64_t worst = 0;
            QTimer probe;
            QObject::connect(&probe, &QTimer::timeout, [&] {
                if (e.DiskOperation() == TDiskCommand::None) return;
                if (gap.isValid()) worst = std::max<int64_t>(worst, gap.nsecsElapsed());
                gap.restart();
            });
            probe.start(0);
            auto t0 = std::chrono::steady_clock::now();
            d.bbtnDBOperationClick(d.bbtnAddDB);
            dialog = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            probe.stop();
            maxGapMs = double(worst) / 1e6;
            if (e.GetDataFileCount() != kFiles) {
                state.SkipWithError(e.StatusText().c_str());
                return;
            }
        }
        std::filesystem::remove_all(std::filesystem::current_path() / "bench_dbmanager_create");
    }
    os::ResetDriveTable();
    TDataFileStream::SetPreallocate(false);
    state.counters["direct_ms"] = direct * 1000;
    state.counters["dialog_ms"] = dialog * 1000;
    state.counters["ratio"] = dialog / direct;
    state.counters["max_gap_ms"] = maxGapMs;
    state.counters["one_file_ms"] = direct * 1000 / kFiles;
    state.counters["gap_ratio"] = maxGapMs / (direct * 1000 / kFiles);
    state.counters["slowest_file_ms"] = slowestFile * 1000;
    state.counters["gap_to_slowest"] = maxGapMs / (slowestFile * 1000);
}

}  // namespace

BENCHMARK(RecordingWhileMapRefreshes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CreateFilesThroughDialog)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) { return RunWidgetBenchmarks(argc, argv); }
