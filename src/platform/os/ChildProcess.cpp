/*
 * Starts a program with posix_spawn, without a shell, and follows it until it is reaped. Start
 * leaves the process id and the parent's pipe ends in the object; Running, Terminate and Wait work
 * on that id, and Reaped keeps the exit status and sets the id to 0, which frees the object for
 * another Start. The pipes outlive the child, so its last error output can still be read until
 * ClosePipes.
 */
#include "platform/os/ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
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
    // The caller's PATH is not asked: whoever starts the station could otherwise put a
    // program of their own in place of the keyboard, the converter or the power command.
    static const char* const kSystemFolders[] = {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
                                                 "/usr/bin",        "/sbin",          "/bin"};
    for (const char* dir : kSystemFolders) {
        std::string cand = std::string(dir) + "/" + name;
        if (IsExecutableFile(cand)) return cand;
    }
    return {};
}

TChildProcess::~TChildProcess() {
    Terminate();
    ClosePipes();
}

// Exit code 3 gives 3; a child killed by SIGKILL (9) gives 128 + 9 = 137. The id is cleared
// because the system may hand a reaped id to another process, which a later kill would then hit.
void TChildProcess::Reaped(int status) {
    fExitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    fPid = 0;
}

bool TChildProcess::Start(const std::vector<std::string>& argv) { return Start(argv, TChildStart{}); }

bool TChildProcess::Start(const std::vector<std::string>& argv, const TChildStart& how) {
    // An ended child keeps its id until Running, Wait or Terminate collects it, and until then a
    // new start is refused; overwriting the id would leave that child unreaped.
    if (fPid > 0 || argv.empty()) return false;
    std::string exe = FindProgram(argv[0]);
    if (exe.empty()) return false;
    ClosePipes();
    fExitStatus = -1;
    // A write into the pipe of a child that has gone must fail, not end the station.
    if (how.PipeStdIn) ::signal(SIGPIPE, SIG_IGN);
    int in[2] = {-1, -1}, err[2] = {-1, -1};
    auto closeAll = [&] {
        for (int* p : {in, err})
            for (int k = 0; k < 2; ++k)
                if (p[k] >= 0) {
                    ::close(p[k]);
                    p[k] = -1;
                }
    };
    // Close-on-exec keeps these descriptors out of programs that other threads start meanwhile;
    // the dup2 copies made for the child do not carry the flag.
    if ((how.PipeStdIn && ::pipe2(in, O_CLOEXEC) != 0) || (how.PipeStdErr && ::pipe2(err, O_CLOEXEC) != 0)) {
        closeAll();
        return false;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    // The actions run in the order they are added, so both dup2 calls must come before the
    // closefrom that closes the original pipe ends.
    if (how.PipeStdIn) posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    if (how.PipeStdErr) posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    if (!how.Folder.empty()) posix_spawn_file_actions_addchdir_np(&fa, how.Folder.c_str());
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
    // The child's ends belong to the child only.
    if (in[0] >= 0) ::close(in[0]);
    // If the parent kept this write end open, reading the error pipe would not reach the end of
    // the stream after the child has gone.
    if (err[1] >= 0) ::close(err[1]);
    in[0] = err[1] = -1;
    if (rc != 0) {
        closeAll();
        return false;
    }
    fStdIn = in[1];
    fStdErr = err[0];
    // Just the parent's ends are made non-blocking: a full input pipe fails the write instead of
    // stalling the station, while the child reads and writes as usual.
    if (fStdErr >= 0) ::fcntl(fStdErr, F_SETFL, ::fcntl(fStdErr, F_GETFL) | O_NONBLOCK);
    if (fStdIn >= 0) ::fcntl(fStdIn, F_SETFL, ::fcntl(fStdIn, F_GETFL) | O_NONBLOCK);
    fPid = pid;
    return true;
}

// On false, the first part of the data may already be in the pipe, so sending the whole block
// again could repeat it.
bool TChildProcess::WriteStdIn(const void* data, size_t size) {
    if (fStdIn < 0) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fStdIn, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;  // full (the child does not read) or broken (it has gone)
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

long TChildProcess::ReadStdErr(void* buffer, size_t size, unsigned timeoutMs) {
    if (fStdErr < 0) return 0;
    pollfd pfd{fStdErr, POLLIN, 0};
    // A hang-up wakes poll too, so a closed stream goes on to the read and gives 0. A timeout and
    // an interrupted or failed poll both give -1.
    int r = ::poll(&pfd, 1, static_cast<int>(timeoutMs));
    if (r <= 0) return -1;
    for (;;) {
        ssize_t n = ::read(fStdErr, buffer, size);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return errno == EAGAIN ? -1 : 0;
    }
}

void TChildProcess::ClosePipes() {
    if (fStdIn >= 0) ::close(fStdIn);
    if (fStdErr >= 0) ::close(fStdErr);
    fStdIn = fStdErr = -1;
}

bool TChildProcess::Running() {
    if (fPid <= 0) return false;
    int status = 0;
    pid_t r = ::waitpid(fPid, &status, WNOHANG);
    if (r == 0) return true;
    if (r < 0 && errno == EINTR) return true;
    if (r == fPid) Reaped(status);
    // Reaped has done this already for a collected child; the line is for a failed waitpid, where
    // no status is known and the old exit status stays.
    fPid = 0;  // ended and reaped (or no longer ours)
    return false;
}

void TChildProcess::Terminate(unsigned graceMs) {
    if (!Running()) return;
    ::kill(fPid, SIGTERM);
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    // Running does the reaping here, asked about every 5 ms. Once the grace time is over the wait
    // blocks instead, since SIGKILL cannot be caught or ignored.
    while (Running()) {
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(fPid, SIGKILL);
            int status = 0;
            pid_t r;
            while ((r = ::waitpid(fPid, &status, 0)) < 0 && errno == EINTR) {
            }
            if (r == fPid) Reaped(status);
            fPid = 0;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// The pipes stay open here, so a child that reads its input to the end needs ClosePipes first, or
// both sides wait on each other. After Running has collected the child this gives -1, and
// ExitStatus has the result.
int TChildProcess::Wait() {
    if (fPid <= 0) return -1;
    int status = 0;
    pid_t r;
    while ((r = ::waitpid(fPid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r < 0) {
        fPid = 0;
        return -1;
    }
    Reaped(status);
    return fExitStatus;
}

int RunProgram(const std::vector<std::string>& argv) {
    TChildProcess p;
    if (!p.Start(argv)) return -1;
    return p.Wait();
}

}  // namespace os
