/*
 * Processor times are served from snapshots: Snapshot lists the process keys and stores the times,
 * and the queries then answer from that stored state without reading again. A caller gets its
 * source from MakeProcTimes, must call Snapshot first, and passes the returned keys to
 * ProcessTimes. The simulated source keeps a live table apart from its snapshot, so its changes
 * show only after the next Snapshot.
 */
#include "platform/os/ProcTimes.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "platform/rtl/SysUtils.h"

namespace os {

namespace {

// Reads a small file whole; false when it cannot be opened or read. A read that leaves the
// buffer part empty reached the end (the kernel makes a stat file's text at once), so a
// process's file takes one read.
bool ReadSmallFile(const std::string& path, std::string& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out.clear();
    char buf[4096];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            ok = false;
            break;
        }
        out.append(buf, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < sizeof buf) break;
    }
    ::close(fd);
    return ok;
}

// Tells process folders from the other names in the root folder; a number above 32 bits is refused
// before the cast could cut it.
bool ParsePid(const char* name, uint32_t& pid) {
    uint64_t v = 0;
    if (!name || !rtl::TryDigitsToInt(name, 10, v) || v > UINT32_MAX) return false;
    pid = static_cast<uint32_t>(v);
    return true;
}

// Guards gFactory, which may be set and used from different threads.
std::mutex gFactoryLock;
std::function<std::unique_ptr<IProcTimes>()> gFactory;

}  // namespace

TProcReader::TProcReader(std::string root) : fRoot(std::move(root)) {}

bool TProcReader::ParseSystemStat(const std::string& text, TCpuTimes& times) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The space after "cpu" matters: it skips the per-processor lines such as "cpu0".
        if (line.rfind("cpu ", 0) != 0) continue;
        std::istringstream f(line.substr(4));
        uint64_t v[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // user nice system idle iowait irq softirq steal
        int n = 0;
        while (n < 8 && (f >> v[n])) ++n;
        // The first four counters are required; later ones that are absent stay 0.
        if (n < 4) return false;
        times.User = v[0] + v[1];
        // For "cpu 10 2 5 80 3 1 1 0" User is 12 and Kernel is 5+1+1+0+80+3 = 90.
        times.Kernel = v[2] + v[5] + v[6] + v[7] + v[3] + v[4];
        return true;
    }
    return false;
}

bool TProcReader::ParseProcessStat(const std::string& text, TCpuTimes& times, uint64_t& startTime) {
    // The process name stands in parentheses and may itself hold spaces or ")", so counting fields
    // is reliable only after the last one.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    // The first field after ")" is field 3 (the state).
    const char* p = text.c_str() + close + 1;
    uint64_t user = 0, kernel = 0, start = 0;
    int field = 3;
    bool haveStart = false;
    while (*p) {
        while (*p == ' ') ++p;
        if (!*p || *p == '\n') break;
        const char* b = p;
        while (*p && *p != ' ' && *p != '\n') ++p;
        if (field == 14 || field == 15 || field == 22) {
            uint64_t v = 0;
            if (!rtl::TryDigitsToInt(std::string_view(b, static_cast<size_t>(p - b)), 10, v)) return false;
            if (field == 14) user = v;
            if (field == 15) kernel = v;
            if (field == 22) {
                start = v;
                haveStart = true;
                // Nothing after the start time is needed.
                break;
            }
        }
        ++field;
    }
    // A text that ends before field 22 fails here, before the caller's values are touched.
    if (!haveStart) return false;
    times.User = user;
    times.Kernel = kernel;
    startTime = start;
    return true;
}

bool TProcReader::Snapshot(std::vector<TProcessKey>& processes) {
    processes.clear();
    fProcesses.clear();
    std::string text;
    TCpuTimes sys;
    // An unreadable system file gives zero times but does not fail the snapshot; only the process
    // list decides the result.
    fSystem = ReadSmallFile(fRoot + "/stat", text) && ParseSystemStat(text, sys) ? sys : TCpuTimes{};
    DIR* dir = ::opendir(fRoot.c_str());
    if (!dir) return false;
    std::string path = fRoot + "/";
    const size_t base = path.size();
    while (const dirent* e = ::readdir(dir)) {
        uint32_t pid = 0;
        if (!ParsePid(e->d_name, pid)) continue;
        // Cuts the path back to the root folder, so one string serves all processes.
        path.resize(base);
        path.append(e->d_name).append("/stat");
        // A process that ended meanwhile or cannot be read is left out: it contributes 0.
        if (!ReadSmallFile(path, text)) continue;
        TCpuTimes t;
        uint64_t start = 0;
        if (!ParseProcessStat(text, t, start)) continue;
        processes.push_back({pid, start});
        fProcesses.push_back({{pid, start}, t});
    }
    ::closedir(dir);
    // readdir gives no set order, and ProcessTimes needs sorted keys for its binary search. The
    // caller's list keeps the folder's order.
    std::sort(fProcesses.begin(), fProcesses.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return true;
}

bool TProcReader::ProcessTimes(const TProcessKey& process, TCpuTimes& times) const {
    const auto it = std::lower_bound(fProcesses.begin(), fProcesses.end(), process,
                                     [](const auto& e, const TProcessKey& k) { return e.first < k; });
    // lower_bound gives the first key not below the wanted one, which may be another. With {500,
    // 1000} stored, asking for {500, 900} lands on it and must fail, since the id was reused.
    if (it == fProcesses.end() || it->first != process) return false;
    times = it->second;
    return true;
}

bool TSimProcTimes::Snapshot(std::vector<TProcessKey>& processes) {
    processes.clear();
    // Leaves before the stored snapshot is cleared, so earlier times can still be queried after a
    // failed listing.
    if (fListFails) return false;
    fSnap.clear();
    fSnapSystem = fSystem;
    for (const auto& [pid, p] : fLive) {
        // Unreadable processes are listed too; only the query for their times fails.
        processes.push_back({pid, p.StartTime});
        fSnap[{pid, p.StartTime}] = p;
    }
    return true;
}

bool TSimProcTimes::ProcessTimes(const TProcessKey& process, TCpuTimes& times) const {
    const auto it = fSnap.find(process);
    if (it == fSnap.end() || it->second.Unreadable) return false;
    times = it->second.Times;
    return true;
}

// Starting an id that is already live replaces its entry, with times back at zero and readable
// again.
void TSimProcTimes::StartProcess(uint32_t pid, uint64_t startTime) { fLive[pid] = TProc{startTime, {}, false}; }

// The stored snapshot keeps the process until the next Snapshot.
void TSimProcTimes::EndProcess(uint32_t pid) { fLive.erase(pid); }

bool TSimProcTimes::AddProcessTicks(uint32_t pid, uint64_t kernel, uint64_t user) {
    const auto it = fLive.find(pid);
    if (it == fLive.end()) return false;
    it->second.Times.Kernel += kernel;
    it->second.Times.User += user;
    return true;
}

void TSimProcTimes::AddSystemTicks(uint64_t kernel, uint64_t user) {
    fSystem.Kernel += kernel;
    fSystem.User += user;
}

void TSimProcTimes::SetUnreadable(uint32_t pid, bool unreadable) {
    const auto it = fLive.find(pid);
    if (it != fLive.end()) it->second.Unreadable = unreadable;
}

std::unique_ptr<IProcTimes> MakeProcTimes() {
    std::lock_guard<std::mutex> lock(gFactoryLock);
    // The factory runs with the lock held, so it must not call MakeProcTimes or
    // SetProcTimesFactory: the mutex is not recursive.
    if (gFactory) return gFactory();
    return std::make_unique<TProcReader>();
}

void SetProcTimesFactory(std::function<std::unique_ptr<IProcTimes>()> factory) {
    std::lock_guard<std::mutex> lock(gFactoryLock);
    gFactory = std::move(factory);
}

}  // namespace os
