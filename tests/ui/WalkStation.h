// The station's modules as a walk starts and ends them: in the program's order with the walk's
// command line, and in the opposite order at the end. Each walk makes and frees its own data
// module and main window between the two.
#pragma once

#include <string>
#include <vector>

#include "channels/SysHardware.h"
#include "core/TUser.h"
#include "core/TerClasses.h"
#include "engine/SysMain.h"
#include "engine/TH264FilePocessor.h"
#include "platform/os/CommandLine.h"
#include "platform/os/DriveTable.h"
#include "ui/FrmMain.h"
#include "ui/StationRun.h"

// A walk that converts downloads starts the conversion queue's module first and ends it last.
enum class TWalkConverter { Without, With };

// Starts the modules; false when the users did not come up (nothing more is started then).
inline bool StartWalkStation(const std::vector<std::string>& args, TWalkConverter converter) {
    os::SetCommandLine(args);
    if (converter == TWalkConverter::With) DlgFileConvertInitialization();
    SysMainInitialization();
    SysHardwareInitialization();
    TerClassesInitialization(args);
    if (!gUser) return false;
    InstallUserInterface();
    InstallSystemFactory();
    return true;
}

// Ends what StartWalkStation started, once the walk has freed its main window and data module.
inline void StopWalkStation(TWalkConverter converter) {
    UninstallUserInterface();
    TerClassesFinalization();
    SysHardwareFinalization();
    SysMainFinalization();
    if (converter == TWalkConverter::With) DlgFileConvertFinalization();
    SetMainSystemFactory(nullptr);
    os::ResetDriveTable();
}
