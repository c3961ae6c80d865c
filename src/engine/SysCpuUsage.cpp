#include "engine/SysCpuUsage.h"

#include <QTimer>
#include <algorithm>

#include "platform/rtl/SysUtils.h"

std::unique_ptr<TCPULoad> gCPULoad;

namespace {

// A time step; a counter that went back gives 0, not a huge unsigned difference.
uint64_t Step(uint64_t now, uint64_t before) { return now > before ? now - before : 0; }

os::TProcessKey Key(const TProcessCpuUsage& e) { return {e.ProcessId, e.StartTime}; }

}  // namespace

TCPULoad::TCPULoad(std::unique_ptr<os::IProcTimes> times, bool runTimer) : fTimes(std::move(times)) {
    if (runTimer) {
        fTimer = std::make_unique<QTimer>();
        fTimer->setInterval(kIntervalMs);
        QObject::connect(fTimer.get(), &QTimer::timeout, [this] { OnLoadTimer(); });
    }
    GetTotalLoad();
    if (fTimer) fTimer->start();
    SetAverageCount(kSampleCount);
}

TCPULoad::~TCPULoad() {
    if (fTimer) fTimer->stop();
}

bool TCPULoad::UpdateProcessList() {
    if (!fTimes || !fTimes->Snapshot(fSnapshot)) return false;
    // Entries and snapshot are walked side by side in key order: an entry whose process is
    // in the snapshot stays, the others are dropped (ended processes), and a process without
    // an entry gets a fresh one.
    std::sort(fSnapshot.begin(), fSnapshot.end());
    fMerged.clear();
    fMerged.reserve(fSnapshot.size());
    size_t j = 0;
    for (const auto& key : fSnapshot) {
        while (j < fEntries.size() && Key(fEntries[j]) < key) ++j;
        if (j < fEntries.size() && Key(fEntries[j]) == key) {
            fMerged.push_back(fEntries[j++]);
            fMerged.back().Present = true;
            continue;
        }
        if (!fMerged.empty() && Key(fMerged.back()) == key) continue;  // listed twice
        TProcessCpuUsage e;
        e.Present = true;
        e.ProcessId = key.Pid;
        e.StartTime = key.StartTime;
        fMerged.push_back(e);
    }
    fEntries.swap(fMerged);
    return true;
}

double TCPULoad::GetProcessLoad(size_t i) {
    if (i >= fEntries.size() || !fTimes) return 0;
    TProcessCpuUsage& e = fEntries[i];
    os::TCpuTimes proc;
    if (!fTimes->ProcessTimes({e.ProcessId, e.StartTime}, proc)) return 0;
    const os::TCpuTimes sys = fTimes->SystemTimes();
    const uint64_t ds = Step(sys.Kernel, e.SystemKernelTime) + Step(sys.User, e.SystemUserTime);
    e.SystemKernelTime = sys.Kernel;
    e.SystemUserTime = sys.User;
    const uint64_t dp = Step(proc.Kernel, e.ProcessKernelTime) + Step(proc.User, e.ProcessUserTime);
    e.ProcessKernelTime = proc.Kernel;
    e.ProcessUserTime = proc.User;
    return ds > 0 ? static_cast<double>(dp) / static_cast<double>(ds) * 100.0 : 0;
}

double TCPULoad::GetTotalLoad() {
    if (!UpdateProcessList()) return 0;
    double sum = 0;
    for (size_t i = 0; i < fEntries.size(); ++i)
        if (fEntries[i].Present) sum += GetProcessLoad(i);
    return sum;
}

void TCPULoad::OnLoadTimer() {
    const double s = GetTotalLoad();
    fPosition = fPosition >= kSampleCount - 1 ? 0 : fPosition + 1;
    fSamples[fPosition] = s;
    fLastSample = s;
    const int r = static_cast<int>(rtl::Round(s));
    fLastSampleRounded = r;
    const int previous = fLoadRounded;
    const int64_t limit = std::min<int64_t>(100, rtl::Div(int64_t{previous} * 125, 100));
    // A jump of more than a quarter above the smoothed value shows at once.
    const bool boosted = limit < r;
    double acc = boosted ? static_cast<double>(rtl::Div(int64_t{r - previous} * fAverageCount, 2)) : 0.0;
    int k = 0;
    int p = fPosition;
    for (int n = 0; n < fAverageCount; ++n) {
        if (fSamples[p] != 0) {
            acc += fSamples[p];
            ++k;
        }
        p = p == 0 ? kSampleCount - 1 : p - 1;
    }
    k = std::max(k, 1);
    double load = std::min(acc / k, 100.0);
    // The boost never shows more than the newest sample: from idle, one sample of 25 % would
    // otherwise read 100 %.
    if (boosted) load = std::min(load, static_cast<double>(r));
    fLoad = load;
    fLoadRounded = static_cast<int>(rtl::Round(load));
}

void TCPULoad::SetAverageCount(int n) {
    fAverageCount = std::min(std::max(n, 1), kSampleCount);
    fSamples.fill(0);
}

void SysCpuUsageInitialization() { gCPULoad = std::make_unique<TCPULoad>(os::MakeProcTimes()); }

void SysCpuUsageFinalization() { gCPULoad.reset(); }
