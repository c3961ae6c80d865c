#include "core/TerClasses.h"

#include <chrono>
#include <cstdlib>

#include "core/TTerMemRegistry.h"
#include "core/TTrace.h"
#include "platform/os/ProgramFolder.h"

uint8_t gShutdownMode = 0;

void TerClassesInitialization(const std::vector<std::string>& args) {
    // 1. seed the random generator from the clock
    std::srand(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    // 2. the settings store (runs the one-time legacy import)
    CreateMemRegistry(os::ProgramPath("Ini\\setup.ini"));
    // 5. the trace, from the "-trace" parameter
    bool enabled;
    int level;
    ParseTraceParameter(args, enabled, level);
    SetGlobalTrace(new TTrace(enabled, level));
    // 9. no after-exit action yet
    gShutdownMode = 0;
}

void TerClassesFinalization() {
    // The settings store is freed without saving: every writer has saved what it wrote.
    FreeMemRegistry();
    // The trace goes last; clearing it first makes late lines do nothing.
    SetGlobalTrace(nullptr);
}
