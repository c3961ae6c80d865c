#include "core/TerClasses.h"

#include <chrono>
#include <cstdlib>

#include "core/TTrace.h"

uint8_t gShutdownMode = 0;

void TerClassesInitialization(const std::vector<std::string>& args) {
    // 1. seed the random generator from the clock
    std::srand(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    // 5. the trace, from the "-trace" parameter
    bool enabled;
    int level;
    ParseTraceParameter(args, enabled, level);
    SetGlobalTrace(new TTrace(enabled, level));
    // 9. no after-exit action yet
    gShutdownMode = 0;
}

void TerClassesFinalization() {
    // The trace goes last; clearing it first makes late lines do nothing.
    SetGlobalTrace(nullptr);
}
