// The platform configuration of this installation: "Ini\platform.ini" in the program folder.
// It holds what only the machine's owner decides (whether the station may restart or power
// off the machine, which on-screen keyboard program to run). Read afresh on each call.
#pragma once

#include <string>
#include <string_view>

namespace os {
std::string PlatformConfigFile();
std::string ReadPlatformSetting(std::string_view section, std::string_view name, std::string_view def);
bool ReadPlatformFlag(std::string_view section, std::string_view name, bool def);
}  // namespace os
