// Process and system processor times, in clock ticks. The reader of /proc takes one snapshot per
// step: "/proc/stat" once and each "/proc/<pid>/stat" once; the times it answers are those of
// the snapshot. A process is known by its id and its start time, so a reused id is another
// process. The simulated source lets tests start and end processes and reuse an id.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace os {

struct TProcessKey {
    uint32_t Pid = 0;
    uint64_t StartTime = 0;  // ticks after boot
    bool operator==(const TProcessKey&) const = default;
    auto operator<=>(const TProcessKey&) const = default;
};

struct TCpuTimes {
    uint64_t Kernel = 0;
    uint64_t User = 0;
};

class IProcTimes {
public:
    virtual ~IProcTimes() = default;
    // Takes a snapshot of the running processes and of the system's times. False when the
    // process list cannot be read.
    virtual bool Snapshot(std::vector<TProcessKey>& processes) = 0;
    // The system's times of the latest snapshot: user = user + nice; kernel = system + irq +
    // softirq + steal + idle + iowait (the idle time counts, so shares sum to the busy part).
    virtual TCpuTimes SystemTimes() const = 0;
    // One process's times of the latest snapshot; false when it could not be read.
    virtual bool ProcessTimes(const TProcessKey& process, TCpuTimes& times) const = 0;
};

// Reads Linux /proc (or another folder laid out like it, for tests).
class TProcReader : public IProcTimes {
public:
    explicit TProcReader(std::string root = "/proc");
    bool Snapshot(std::vector<TProcessKey>& processes) override;
    TCpuTimes SystemTimes() const override { return fSystem; }
    bool ProcessTimes(const TProcessKey& process, TCpuTimes& times) const override;

    // Parses a "/proc/stat" text: false when it holds no "cpu" line.
    static bool ParseSystemStat(const std::string& text, TCpuTimes& times);
    // Parses a "/proc/<pid>/stat" text after its last ")": fields 14 (user), 15 (kernel) and
    // 22 (start time). False when the fields are missing.
    static bool ParseProcessStat(const std::string& text, TCpuTimes& times, uint64_t& startTime);

private:
    std::string fRoot;
    TCpuTimes fSystem;
    std::vector<std::pair<TProcessKey, TCpuTimes>> fProcesses;  // sorted by key
};

// A process table the caller drives.
class TSimProcTimes : public IProcTimes {
public:
    bool Snapshot(std::vector<TProcessKey>& processes) override;
    TCpuTimes SystemTimes() const override { return fSnapSystem; }
    bool ProcessTimes(const TProcessKey& process, TCpuTimes& times) const override;

    void StartProcess(uint32_t pid, uint64_t startTime);
    void EndProcess(uint32_t pid);
    // Adds ticks to a running process; false when no process has that id.
    bool AddProcessTicks(uint32_t pid, uint64_t kernel, uint64_t user);
    void AddSystemTicks(uint64_t kernel, uint64_t user);
    // A process that cannot be read (access denied) still shows in the list.
    void SetUnreadable(uint32_t pid, bool unreadable);
    void SetListFails(bool fails) { fListFails = fails; }
    size_t ProcessCount() const { return fLive.size(); }

private:
    struct TProc {
        uint64_t StartTime = 0;
        TCpuTimes Times;
        bool Unreadable = false;
    };
    std::map<uint32_t, TProc> fLive;
    TCpuTimes fSystem;
    TCpuTimes fSnapSystem;
    std::map<TProcessKey, TProc> fSnap;
    bool fListFails = false;
};

// The source in use: the /proc reader unless a test installed a factory.
std::unique_ptr<IProcTimes> MakeProcTimes();
// Installs a factory (tests); an empty one restores the /proc reader.
void SetProcTimesFactory(std::function<std::unique_ptr<IProcTimes>()> factory);

}  // namespace os
