#include "core/TerClasses.h"

#include <chrono>
#include <cstdlib>
#include <memory>

#include "core/TInterface.h"
#include "core/TOnScreenKeypad.h"
#include "core/TTerMemRegistry.h"
#include "core/TTrace.h"
#include "core/TUser.h"
#include "core/UserCommands.h"
#include "platform/os/ProgramFolder.h"

TShutdownMode gShutdownMode = TShutdownMode::None;

namespace {
// What the module's start-up creates; gInterface, gUser and gOnScreenKeypad name them for
// the station until its end.
std::unique_ptr<TInterface> gOwnedInterface;
std::unique_ptr<TUser> gOwnedUser;
std::unique_ptr<TOnScreenKeypad> gOwnedKeypad;
}  // namespace

std::string ReadStartupLanguage() {
    // The language of the settings: "Language" of "\\System" when that section exists.
    if (!gMemRegistry || !gMemRegistry->SectionExists("System")) return {};
    return gMemRegistry->ReadString("System", "Language", "");
}

void TerClassesInitialization(const std::vector<std::string>& args) {
    // 1. seed the random generator from the clock
    std::srand(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    // 2. the settings store (runs the one-time legacy import)
    CreateMemRegistry(os::ProgramPath("Ini\\setup.ini"));
    // a file that cannot be read as settings is set aside before anything could save over it
    gMemRegistry->SetAsideDamagedFile();
    // 3., 4. the language texts in the language of the settings
    gOwnedInterface = std::make_unique<TInterface>(ReadStartupLanguage());
    gInterface = gOwnedInterface.get();
    // 5. the trace, from the "-trace" parameter
    bool enabled;
    int level;
    ParseTraceParameter(args, enabled, level);
    SetGlobalTrace(std::make_unique<TTrace>(enabled, level));
    // 6. the command catalogue's captions and hints in the language in use
    TranslateUserCommands();
    // 7. the users: default users when needed, the start user logged in
    gOwnedUser = std::make_unique<TUser>();
    gUser = gOwnedUser.get();
    // 8. the on-screen keyboard
    gOwnedKeypad = std::make_unique<TOnScreenKeypad>();
    gOnScreenKeypad = gOwnedKeypad.get();
    // 9. no after-exit action yet
    gShutdownMode = TShutdownMode::None;
}

void TerClassesFinalization() {
    // the keyboard is closed if it runs
    gOwnedKeypad.reset();
    gOnScreenKeypad = nullptr;
    gOwnedUser.reset();
    gUser = nullptr;
    gOwnedInterface.reset();
    gInterface = nullptr;
    // The settings store is freed without saving: every writer has saved what it wrote.
    FreeMemRegistry();
    // The trace goes last; clearing it first makes late lines do nothing.
    SetGlobalTrace(nullptr);
}
