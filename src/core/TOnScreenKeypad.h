// The on-screen keyboard for dialogs that take text on a touch screen: the keyboard program
// of the platform configuration ([OnScreenKeypad] Program in Ini/platform.ini, default
// "onboard"), started from an argument vector without a shell, ended on hide and reaped.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/os/ChildProcess.h"

class TOnScreenKeypad {
public:
    TOnScreenKeypad() = default;
    ~TOnScreenKeypad();  // hides a keyboard this object started

    // True while the keyboard process this object started still runs.
    bool IsKeypadShown();
    void ShowOnScreenKeypad(bool show);
    // The configured program as an argument vector (blank-separated words, no shell).
    static std::vector<std::string> KeypadCommand();
    pid_t Pid() const { return fProcess ? fProcess->Pid() : 0; }

private:
    std::unique_ptr<os::TChildProcess> fProcess;
};

extern TOnScreenKeypad* gOnScreenKeypad;
