// The program folder (the executable's folder, or one a test or the run script sets) and
// the resolution of the station's relative paths written with "\" against it.
#pragma once

#include <string>
#include <string_view>

namespace os {

// The program folder, ending in "/". Found once from /proc/self/exe unless set.
std::string GetProgramFolder();
// Sets the program folder (tests, the run script through TERVO_PROGRAM_DIR).
void SetProgramFolder(const std::string& folder);

// "Ini\setup.ini" -> "<program folder>/Ini/setup.ini". Each component that does not exist
// as written is looked up without case, so "skins\interface.eng" finds "Skins/Interface.ENG".
std::string ProgramPath(std::string_view relative);
// Case-insensitive resolution of a path under an existing folder.
std::string ResolveNoCase(const std::string& folder, std::string_view relative);
// Replaces "\" by "/".
std::string ToPosixSeparators(std::string_view path);

// A name from a device or a user made safe as one file-name component: path separators,
// "..", ":", reserved and control characters become "_".
std::string SafeFileNameComponent(std::string_view name);

}  // namespace os
