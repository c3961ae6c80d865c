// The core module: start-up and finalization of the process-wide core objects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What the station does after its exit, with the numbers the settings store ("OnExitAction").
enum class TShutdownMode : uint8_t { None = 0, Restart = 1, PowerOff = 2 };

// After-exit action chosen by the Exit command.
extern TShutdownMode gShutdownMode;

// The language code of the station's settings: "Language" of the System section, empty when
// that section does not exist.
std::string ReadStartupLanguage();

// Runs the core's initialization steps in order (the core initializes last of all modules).
void TerClassesInitialization(const std::vector<std::string>& args);
// Frees the core objects in the reverse order.
void TerClassesFinalization();
