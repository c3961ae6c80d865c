// One step of the CPU load meter (OnLoadTimer over the /proc reader) with 1,000 extra sleeping
// processes, against what the step cannot do without: opening, reading and closing "/proc/stat"
// and each "/proc/<pid>/stat" once, measured in the same run over the same processes.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "engine/SysCpuUsage.h"
#include "platform/os/ProcTimes.h"

namespace {

constexpr int kExtraProcesses = 1000;

// Sleeping children, ended by id when the benchmark is done.
class TSleepers {
public:
    explicit TSleepers(int n) {
        for (int i = 0; i < n; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the benchmark
                for (;;) ::pause();
            }
            if (pid > 0) fPids.push_back(pid);
        }
    }
    ~TSleepers() {
        for (pid_t pid : fPids) ::kill(pid, SIGKILL);
        for (pid_t pid : fPids) ::waitpid(pid, nullptr, 0);
    }
    size_t Count() const { return fPids.size(); }

private:
    std::vector<pid_t> fPids;
};

std::unique_ptr<TSleepers> gSleepers;

void BM_LoadTimerStep(benchmark::State& state) {
    TCPULoad meter(std::make_unique<os::TProcReader>(), false);
    for (auto _ : state) {
        meter.OnLoadTimer();
        benchmark::DoNotOptimize(meter.Load());
    }
    state.counters["processes"] = static_cast<double>(meter.Entries().size());
}
BENCHMARK(BM_LoadTimerStep)->Unit(benchmark::kMillisecond);

// Opens, reads and closes the file into buf; the bytes read.
ssize_t ReadOnce(const std::string& path, char* buf, size_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const ssize_t n = ::read(fd, buf, size);
    ::close(fd);
    return n;
}

void BM_BaselineReadProcFiles(benchmark::State& state) {
    std::vector<std::string> files{"/proc/stat"};
    if (DIR* dir = ::opendir("/proc")) {
        while (const dirent* e = ::readdir(dir))
            if (e->d_name[0] >= '1' && e->d_name[0] <= '9')
                files.push_back(std::string("/proc/") + e->d_name + "/stat");
        ::closedir(dir);
    }
    char buf[4096];
    for (auto _ : state) {
        ssize_t total = 0;
        for (const auto& f : files) total += ReadOnce(f, buf, sizeof buf);
        benchmark::DoNotOptimize(total);
    }
    state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_BaselineReadProcFiles)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    gSleepers = std::make_unique<TSleepers>(kExtraProcesses);
    const int rc = RunGuiBenchmarks(argc, argv);
    gSleepers.reset();
    return rc;
}
