// The one-time import of the settings that earlier versions kept in the registry key
// HKEY_LOCAL_MACHINE\SOFTWARE\SOLMEK-DRAVO\Tervolanix. Runs inside the settings store's
// construction; after a successful import the key no longer exists.
//
// Steps: the settings file is moved aside (to "<file>.bak", or to a new unique name when
// that exists); the key is exported into the settings file's place; "copy.reg" next to it
// keeps the export with device passwords and user records blanked; the export is converted into ini text
// (subkeys become sections, dword values decimal, hex values hex text, strings unescaped),
// saved and loaded; "AutoRebootT"/"AutoPowerOffT" of "System" become date-time texts; each
// "IPDevices\IPDev nnn" gets its "User" and "Password" encrypted; the password text of each
// user record of "UserID" becomes its salted hash; the file is saved and the key deleted. When the export gives no file, the settings file is put back and the key stays.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class TTerMemRegistry;

constexpr const char* kLegacyRegistryKey = "\\SOFTWARE\\SOLMEK-DRAVO\\Tervolanix";

void ImportLegacyRegistry(TTerMemRegistry& reg);

// Helpers of the import (also used by its tests).
std::string Utf16LeToUtf8(std::string_view bytes);
std::string Utf8ToUtf16Le(std::string_view text);
// The export's lines (header line removed) rejoined and converted into ini lines.
std::vector<std::string> ConvertRegExportLines(std::vector<std::string> lines);
// The export's UTF-16LE text with every value named "Password", every device's "User" (the
// keys below "IPDevices") and every user record ("ID" values of the "UserID" key, which hold
// password texts) emptied.
std::string RedactRegExport(std::string_view utf16le);
// Whether a file's bytes are a registry export (UTF-16LE with its byte-order mark and header).
bool IsRegExport(std::string_view raw);
