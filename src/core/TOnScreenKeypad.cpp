/*
 * Runs at most one keyboard process, kept in fProcess only after it has survived the start check.
 * IsKeypadShown drops a process that has ended, so each request is compared with the real state
 * and a repeated one does nothing.
 */
#include "core/TOnScreenKeypad.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "core/TTrace.h"
#include "platform/os/PlatformConfig.h"

TOnScreenKeypad* gOnScreenKeypad = nullptr;

namespace {
// A keyboard that ends within this time after its start did not come up.
constexpr int kStartCheckMs = 200;
}  // namespace

TOnScreenKeypad::~TOnScreenKeypad() { ShowOnScreenKeypad(false); }

std::vector<std::string> TOnScreenKeypad::KeypadCommand() {
    // Quotes have no effect, so a path with blanks is split; a blank setting gives an empty
    // vector.
    std::istringstream in(os::ReadPlatformSetting("OnScreenKeypad", "Program", "onboard"));
    std::vector<std::string> argv;
    for (std::string w; in >> w;) argv.push_back(w);
    return argv;
}

bool TOnScreenKeypad::IsKeypadShown() {
    if (fProcess && !fProcess->Running()) fProcess.reset();
    return fProcess != nullptr;
}

void TOnScreenKeypad::ShowOnScreenKeypad(bool show) {
    if (show == IsKeypadShown()) return;
    if (show) {
        auto p = std::make_unique<os::TChildProcess>();
        std::vector<std::string> argv = KeypadCommand();
        if (argv.empty() || !p->Start(argv)) {
            TraceLine(0, "On-screen keyboard could not be started", argv.empty() ? "" : argv[0]);
            return;
        }
        // A keyboard that ends at once did not come up: nothing is left running.
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartCheckMs);
        // Blocks the caller for about 200 ms, polling every 10 ms.
        while (std::chrono::steady_clock::now() < until) {
            if (!p->Running()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        fProcess = std::move(p);
    } else {
        // fProcess is set here: hiding gets past the first check only while a keyboard runs.
        fProcess->Terminate();
        fProcess.reset();
    }
}
