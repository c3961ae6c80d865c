#include "core/TerClasses.h"

#include <chrono>
#include <cstdlib>

#include "core/TInterface.h"
#include "core/TOnScreenKeypad.h"
#include "core/TTerMemRegistry.h"
#include "core/TTrace.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/TMemIniFile.h"

uint8_t gShutdownMode = 0;

namespace {
// Values may be wrapped in double quotes, any number of times.
std::string StripQuotes(std::string s) {
    while (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    return s;
}
}  // namespace

std::string ReadStartupLanguage() {
    rtl::TMemIniFile ini(os::ProgramPath("Ini\\setup.ini"));
    if (!ini.SectionExists("System")) return {};
    return StripQuotes(ini.ReadString("System", "Language", ""));
}

void TerClassesInitialization(const std::vector<std::string>& args) {
    // 1. seed the random generator from the clock
    std::srand(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    // 2. the settings store (runs the one-time legacy import)
    CreateMemRegistry(os::ProgramPath("Ini\\setup.ini"));
    // 3., 4. the language texts in the language of the settings
    gInterface = new TInterface(ReadStartupLanguage());
    // 5. the trace, from the "-trace" parameter
    bool enabled;
    int level;
    ParseTraceParameter(args, enabled, level);
    SetGlobalTrace(new TTrace(enabled, level));
    // 8. the on-screen keyboard
    gOnScreenKeypad = new TOnScreenKeypad();
    // 9. no after-exit action yet
    gShutdownMode = 0;
}

void TerClassesFinalization() {
    // the keyboard is closed if it runs
    delete gOnScreenKeypad;
    gOnScreenKeypad = nullptr;
    delete gInterface;
    gInterface = nullptr;
    // The settings store is freed without saving: every writer has saved what it wrote.
    FreeMemRegistry();
    // The trace goes last; clearing it first makes late lines do nothing.
    SetGlobalTrace(nullptr);
}
