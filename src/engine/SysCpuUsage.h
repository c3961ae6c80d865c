// The CPU load meter: every 330 ms it sums each running process's share of all processors'
// time since its previous sample and keeps a smoothed load from 0 to 100 percent. A sudden
// rise shows at once (never above the newest sample); falls are smoothed over the last
// samples. Runs on the main thread: its timer and its readers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/os/ProcTimes.h"

class QTimer;

// One process's entry: its key and the times at its previous sample.
struct TProcessCpuUsage {
    bool Present = false;
    uint32_t ProcessId = 0;
    uint64_t StartTime = 0;
    uint64_t SystemKernelTime = 0;
    uint64_t SystemUserTime = 0;
    uint64_t ProcessKernelTime = 0;
    uint64_t ProcessUserTime = 0;
};
using TArrayProcessCpuUsage = std::vector<TProcessCpuUsage>;

class TCPULoad {
public:
    static constexpr int kSampleCount = 6;
    static constexpr int kIntervalMs = 330;

    // Takes the first readings (so the first timed sample measures one interval); with
    // runTimer the 330 ms timer of the calling thread's message loop drives OnLoadTimer.
    explicit TCPULoad(std::unique_ptr<os::IProcTimes> times, bool runTimer = true);
    ~TCPULoad();
    TCPULoad(const TCPULoad&) = delete;
    TCPULoad& operator=(const TCPULoad&) = delete;

    // Refreshes the entries from a process snapshot: entries of ended processes are dropped.
    bool UpdateProcessList();
    // Entry i's share of the processors' time since its previous sample, in percent.
    double GetProcessLoad(size_t i);
    // The sum over the present entries; 0 when the process list cannot be read.
    double GetTotalLoad();
    // The timed step: stores a sample and computes the smoothed load.
    void OnLoadTimer();
    // The number of samples averaged, 1 to 6; clears the samples.
    void SetAverageCount(int n);

    int Load() const { return fLoadRounded; }  // the smoothed load, rounded: what others read
    double LoadValue() const { return fLoad; }
    int LastSample() const { return fLastSampleRounded; }
    int AverageCount() const { return fAverageCount; }
    const TArrayProcessCpuUsage& Entries() const { return fEntries; }

private:
    std::unique_ptr<os::IProcTimes> fTimes;
    std::array<double, kSampleCount> fSamples{};
    int fPosition = 0;
    int fAverageCount = kSampleCount;
    double fLastSample = 0;
    int fLastSampleRounded = 0;
    double fLoad = 0;
    int fLoadRounded = 0;
    std::unique_ptr<QTimer> fTimer;
    TArrayProcessCpuUsage fEntries;  // sorted by (pid, start time)
    TArrayProcessCpuUsage fMerged;   // the next step's entries, kept for its room
    std::vector<os::TProcessKey> fSnapshot;
};

// The station's meter, created by SysCpuUsageInitialization before any window exists.
extern std::unique_ptr<TCPULoad> gCPULoad;
void SysCpuUsageInitialization();
void SysCpuUsageFinalization();
