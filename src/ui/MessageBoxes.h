// The message boxes of the language texts as Qt dialogs.
#pragma once

#include <memory>

#include "core/TInterface.h"

// Makes the Qt view of one message box (not shown yet).
std::unique_ptr<TMessageBoxView> CreateQtMessageBox(const TMessageBoxSpec& spec);
// Installs the Qt message boxes for gInterface.
void InstallMessageBoxes();
