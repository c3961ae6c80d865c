// The core module: start-up and finalization of the process-wide core objects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// After-exit action chosen by the Exit command: 0 none, 1 restart, 2 power off.
extern uint8_t gShutdownMode;

// The language code of the station's settings: "Language" of the System section, empty when
// that section does not exist.
std::string ReadStartupLanguage();

// Runs the core's initialization steps in order (the core initializes last of all modules).
void TerClassesInitialization(const std::vector<std::string>& args);
// Frees the core objects in the reverse order.
void TerClassesFinalization();
