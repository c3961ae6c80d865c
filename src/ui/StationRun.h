// The program run between the module initializations and their finalization.
#pragma once

// Installs the user interface's message boxes, start window and error dialog.
void InstallUserInterface();
// Removes them again (before the modules finalize).
void UninstallUserInterface();

#include <memory>

class TSystem;
class TfrmMain;
// Builds the system object from the settings and the command line (gSystem while it lives).
// When the settings lack what the station needs, a message names them and the message loop
// ends with exit code 1.
std::shared_ptr<TSystem> CreateStationSystem();
// The same for a main window, whose camera area, screens menu and skin manager it uses.
std::shared_ptr<TSystem> CreateStationSystem(TfrmMain* owner);
// Makes the main window build the system object at its creation.
void InstallSystemFactory();

// The start window and the single-instance decision; a second instance shows the
// running-instance message, waits for Close and returns false.
bool StartSingleInstance();

// Runs the station: single-instance decision, command set and main window, the message loop
// (only when runLoop), then the forms destroyed newest first and the after-exit action.
// Returns the loop's exit code (0 without a loop).
int RunStation(bool runLoop);
