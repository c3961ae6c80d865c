// The process entry: module start-up in order, the program run, module finalization in
// reverse order.
#include <QApplication>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "channels/SysHardware.h"
#include "core/TerClasses.h"
#include "engine/SysCpuUsage.h"
#include "engine/SysMain.h"
#include "engine/TH264FilePocessor.h"
#include "platform/os/CommandLine.h"
#include "platform/os/StopSignals.h"
#include "platform/rtl/MainThread.h"
#include "platform/rtl/SysUtils.h"
#include "ui/StationRun.h"

namespace {

struct TModule {
    const char* name;
    void (*init)(const std::vector<std::string>& args);
    void (*fini)();
};

// The modules in their order of initialization; finalization runs in reverse. The core
// initializes last: the clock thread exists before the trace stamps its lines from it.
// The CPU meter samples before any window exists; the IP devices module joins after SysMain.
const TModule kModules[] = {
    {"DlgFileConvert", [](const std::vector<std::string>&) { DlgFileConvertInitialization(); },
     DlgFileConvertFinalization},
    {"SysCpuUsage", [](const std::vector<std::string>&) { SysCpuUsageInitialization(); }, SysCpuUsageFinalization},
    {"SysMain", [](const std::vector<std::string>&) { SysMainInitialization(); }, SysMainFinalization},
    {"SysHardware", [](const std::vector<std::string>&) { SysHardwareInitialization(); }, SysHardwareFinalization},
    {"TerClasses", TerClassesInitialization, TerClassesFinalization},
};


}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    rtl::InitMainThread();
    // Stop signals are noted from here on; the main loop ends the station when it hears them.
    os::InstallStopSignals();
    std::vector<std::string> args(argv + 1, argv + argc);
    os::SetParamStr0(argv[0]);
    os::SetCommandLine(args);

    size_t started = 0;
    int rc = 0;
    try {
        for (const auto& m : kModules) {
            m.init(args);
            ++started;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        rc = 1;
    }
    if (rc == 0) {
        InstallUserInterface();
        try {
            // With no capture board and no IP devices there is nothing to run: the loop ends at once.
            InstallSystemFactory();
            // With no capture board and no IP devices the system object ends the loop at once.
            rc = RunStation(true);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            rc = 1;
        }
        UninstallUserInterface();
    }
    rtl::MainLoopEnded();
    while (started > 0) {
        --started;
        kModules[started].fini();
    }
    return rc;
}
