// Child processes started from an argument vector: no shell, no descriptors beyond standard
// input, output and error inherited, always reaped.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace os {

// Finds a program: a name holding "/" is taken as it stands, otherwise PATH is searched.
// Empty when no executable file is found.
std::string FindProgram(const std::string& name);

class TChildProcess {
public:
    TChildProcess() = default;
    ~TChildProcess();  // terminates and reaps a child that still runs
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts argv[0] (looked up with FindProgram) with the given arguments; false (and
    // nothing running) when the program is missing or cannot be started.
    bool Start(const std::vector<std::string>& argv);
    // True while the child runs; a child that has ended is reaped here.
    bool Running();
    // SIGTERM, then SIGKILL after graceMs; always reaps. Nothing happens without a child.
    void Terminate(unsigned graceMs = 2000);
    // Waits for the child to end by itself and returns its exit status (-1 without a child).
    int Wait();
    pid_t Pid() const { return fPid; }

private:
    pid_t fPid = 0;
};

// Runs a program to its end; returns its exit status or -1 when it could not start.
int RunProgram(const std::vector<std::string>& argv);

}  // namespace os
