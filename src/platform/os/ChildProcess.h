// Child processes started from an argument vector: no shell, no descriptors beyond standard
// input, output and error inherited, always reaped.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace os {

// Finds a program: a name holding "/" is taken as it stands, otherwise the system's program
// folders are searched in a fixed order (/usr/local/sbin, /usr/local/bin, /usr/sbin, /usr/bin,
// /sbin, /bin); the environment's PATH plays no part.
// Empty when no executable file is found.
std::string FindProgram(const std::string& name);

// How a child starts: its standard input and standard error may be pipes the parent holds
// (standard output stays the station's own), and it may start in another working folder.
struct TChildStart {
    bool PipeStdIn = false;
    bool PipeStdErr = false;
    std::string Folder;  // empty: the station's working folder
};

class TChildProcess {
public:
    TChildProcess() = default;
    ~TChildProcess();  // terminates and reaps a child that still runs
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts argv[0] (looked up with FindProgram) with the given arguments; false (and
    // nothing running) when the program is missing or cannot be started.
    bool Start(const std::vector<std::string>& argv);
    // The same with pipes and a working folder; a missing folder fails the start. Writing
    // into the pipe of a child that has ended gives an error, never SIGPIPE.
    bool Start(const std::vector<std::string>& argv, const TChildStart& how);
    // True while the child runs; a child that has ended is reaped here.
    bool Running();
    // SIGTERM, then SIGKILL after graceMs; always reaps. Nothing happens without a child.
    void Terminate(unsigned graceMs = 2000);
    // Waits for the child to end by itself and returns its exit status (-1 without a child).
    int Wait();
    // The exit status of the child reaped last (128 + signal for a killed one), -1 before.
    int ExitStatus() const { return fExitStatus; }
    pid_t Pid() const { return fPid; }

    // Writes into the child's standard input; false when the pipe is closed or broken.
    bool WriteStdIn(const void* data, size_t size);
    // Reads what the child's standard error holds, waiting up to timeoutMs for something:
    // bytes read, 0 at the end of the stream (or with no pipe), -1 when nothing came yet.
    long ReadStdErr(void* buffer, size_t size, unsigned timeoutMs);
    // Closes both pipes (the child sees the end of its standard input).
    void ClosePipes();
    int StdInFd() const { return fStdIn; }
    int StdErrFd() const { return fStdErr; }

private:
    void Reaped(int status);

    pid_t fPid = 0;
    int fExitStatus = -1;
    int fStdIn = -1;   // write end of the child's standard input
    int fStdErr = -1;  // read end of the child's standard error
};

// Runs a program to its end; returns its exit status or -1 when it could not start.
int RunProgram(const std::vector<std::string>& argv);

}  // namespace os
