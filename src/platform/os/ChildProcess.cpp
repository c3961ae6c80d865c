#include "platform/os/ChildProcess.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/rtl/SysUtils.h"

extern char** environ;

namespace os {

namespace {
bool IsExecutableFile(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}
}  // namespace

std::string FindProgram(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string p = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    for (const auto& dir : rtl::SplitString(p, ':')) {
        if (dir.empty()) continue;
        std::string cand = dir + "/" + name;
        if (IsExecutableFile(cand)) return cand;
    }
    return {};
}

TChildProcess::~TChildProcess() { Terminate(); }

bool TChildProcess::Start(const std::vector<std::string>& argv) {
    if (fPid > 0 || argv.empty()) return false;
    std::string exe = FindProgram(argv[0]);
    if (exe.empty()) return false;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    // Only standard input, output and error pass to the child.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    // The child starts with default signal handling and an empty signal mask.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, exe.c_str(), &fa, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return false;
    fPid = pid;
    return true;
}

bool TChildProcess::Running() {
    if (fPid <= 0) return false;
    int status = 0;
    pid_t r = ::waitpid(fPid, &status, WNOHANG);
    if (r == 0) return true;
    if (r < 0 && errno == EINTR) return true;
    fPid = 0;  // ended and reaped (or no longer ours)
    return false;
}

void TChildProcess::Terminate(unsigned graceMs) {
    if (!Running()) return;
    ::kill(fPid, SIGTERM);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (Running()) {
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(fPid, SIGKILL);
            int status;
            while (::waitpid(fPid, &status, 0) < 0 && errno == EINTR) {
            }
            fPid = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int TChildProcess::Wait() {
    if (fPid <= 0) return -1;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(fPid, &status, 0)) < 0 && errno == EINTR) {
    }
    fPid = 0;
    if (r < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

int RunProgram(const std::vector<std::string>& argv) {
    TChildProcess p;
    if (!p.Start(argv)) return -1;
    return p.Wait();
}

}  // namespace os
