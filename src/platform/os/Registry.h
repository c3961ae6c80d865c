// The system registry as the station uses it: only to find, export and delete the key in
// which earlier versions kept their settings. Each key is held as its export file, the
// text a registry export writes (UTF-16LE with a byte-order mark), at
//   <registry folder>/<root name>/<key path with "\" as "/">.reg
// for example Registry/HKEY_LOCAL_MACHINE/SOFTWARE/SOLMEK-DRAVO/Tervolanix.reg. A key
// exists while its file exists; names compare without case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace os {

using HKEY = uint32_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr HKEY HKEY_USERS = 0x80000003u;

// The folder of the stand-in's keys; by default "Registry/" in the program folder.
std::string GetRegistryFolder();
void SetRegistryFolder(const std::string& folder);  // empty: back to the default
// The root's name ("HKEY_LOCAL_MACHINE"); empty for an unknown root.
std::string RootKeyName(HKEY root);
// The export file that holds the key (whether or not it exists); empty for an unknown root.
std::string RegistryKeyFile(HKEY root, std::string_view key);

// The registry object: RootKey, then OpenKey/DeleteKey by path ("\SOFTWARE\...": a
// leading "\" is allowed). Keys are never created: OpenKey with CanCreate on a missing key
// fails, as it does for a user without the right to create under the root.
class TRegistry {
public:
    TRegistry() = default;
    HKEY RootKey = HKEY_CURRENT_USER;

    bool OpenKey(std::string_view key, bool canCreate);
    void CloseKey();
    bool KeyExists(std::string_view key) const;
    // Deletes the key with everything below it; false when it does not exist or cannot be deleted.
    bool DeleteKey(std::string_view key);
    const std::string& CurrentPath() const { return fCurrentPath; }

private:
    std::string fCurrentPath;
};

// "reg.exe export <root>\<key> <file>": writes the key's export to fileName (mode 0600,
// replacing it). keyName begins with the root's name or its short form, e.g.
// "HKLM\SOFTWARE\SOLMEK-DRAVO\Tervolanix". False when the key does not exist or the file
// cannot be written (no file is then written).
bool RegExportKey(std::string_view keyName, const std::string& fileName);

// Control of the stand-in for tests: every export fails (writes no file) while set.
void SetRegExportFails(bool fails);

}  // namespace os
