// The station's entry in the desktop's auto-start list: an XDG autostart desktop entry
// "tervolanix.desktop" whose command line is the one the station was started with.
#pragma once

#include <string>
#include <vector>

namespace os {

// The autostart folder: $XDG_CONFIG_HOME/autostart, else ~/.config/autostart (or the one a
// test set).
std::string AutoStartFolder();
void SetAutoStartFolder(const std::string& folder);  // "" returns to the default
std::string AutoStartFile();

// Writes the entry with the given command line (program first). False when the folder
// cannot be made or the file cannot be written.
bool AutoStartWrite(const std::vector<std::string>& commandLine);
// Removes the entry (true when none is left).
bool AutoStartDelete();
// The command line of an existing entry, empty when none.
std::vector<std::string> AutoStartRead();

// One argument quoted for a desktop entry's Exec line.
std::string DesktopExecQuote(const std::string& arg);

}  // namespace os
