/*
 * Settings are looked up in one ini file under the program folder; the flag reader builds on the
 * text reader, so both see the same trimmed value.
 */
#include "platform/os/PlatformConfig.h"

#include "platform/os/ProgramFolder.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TMemIniFile.h"

namespace os {

std::string PlatformConfigFile() { return ProgramPath("Ini\\platform.ini"); }

std::string ReadPlatformSetting(std::string_view section, std::string_view name, std::string_view def) {
    rtl::TMemIniFile ini(PlatformConfigFile());
    return rtl::Trim(ini.ReadString(section, name, def));
}

bool ReadPlatformFlag(std::string_view section, std::string_view name, bool def) {
    // The default goes in as "1" or "0", so a missing entry reads back as the default.
    std::string v = rtl::LowerCase(ReadPlatformSetting(section, name, def ? "1" : "0"));
    if (v == "1" || v == "yes" || v == "true" || v == "on") return true;
    if (v == "0" || v == "no" || v == "false" || v == "off") return false;
    return def;
}

}  // namespace os
