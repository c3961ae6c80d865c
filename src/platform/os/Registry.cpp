/*
 * Registry keys are mapped to files: a root and a key path become one ".reg" path, and a key's
 * existence, deletion and export are then plain file operations on it. RegistryKeyFile is the
 * common step, and its empty result means a refused root or path, which callers must test before
 * using it. The folder setting is shared under a mutex, the export switch is atomic.
 */
#include "platform/os/Registry.h"

#include <unistd.h>

#include <atomic>
#include <mutex>

#include "platform/os/PrivateFile.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/SysUtils.h"

namespace os {

namespace {

std::mutex gFolderLock;
std::string gFolder;
std::atomic<bool> gExportFails{false};

// Trims both ends, whatever the name says: "\SOFTWARE\X\" becomes "SOFTWARE\X".
std::string StripLeadingSeparators(std::string_view key) {
    while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
    while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
    return std::string(key);
}

// A key path may not climb out of the registry folder.
bool SafeKeyPath(std::string_view key) {
    // A "/" inside a component is refused because it would act as one more folder level in the
    // file path.
    for (const auto& part : rtl::SplitString(key, '\\'))
        if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos) return false;
    return !key.empty();
}

}  // namespace

std::string GetRegistryFolder() {
    std::lock_guard<std::mutex> g(gFolderLock);
    if (!gFolder.empty()) return gFolder;
    // GetProgramFolder takes its own lock while this one is held, so code under that lock must not
    // call back here.
    return GetProgramFolder() + "Registry/";
}

void SetRegistryFolder(const std::string& folder) {
    std::lock_guard<std::mutex> g(gFolderLock);
    gFolder = folder;
    // The slash is needed because callers append to the folder; an empty value stays empty to
    // select the default.
    if (!gFolder.empty() && gFolder.back() != '/') gFolder += '/';
}

std::string RootKeyName(HKEY root) {
    switch (root) {
        case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
        case HKEY_CURRENT_USER: return "HKEY_CURRENT_USER";
        case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
        case HKEY_USERS: return "HKEY_USERS";
        default: return {};
    }
}

std::string RegistryKeyFile(HKEY root, std::string_view key) {
    std::string rootName = RootKeyName(root);
    std::string path = StripLeadingSeparators(key);
    if (rootName.empty() || !SafeKeyPath(path)) return {};
    // ResolveNoCase turns "\" into "/" and finds existing names in other case.
    return ResolveNoCase(GetRegistryFolder(), rootName + "\\" + path + ".reg");
}

bool TRegistry::OpenKey(std::string_view key, bool /*canCreate*/) {
    // On failure the previously opened path stays current.
    if (!KeyExists(key)) return false;
    fCurrentPath = StripLeadingSeparators(key);
    return true;
}

void TRegistry::CloseKey() { fCurrentPath.clear(); }

bool TRegistry::KeyExists(std::string_view key) const {
    std::string f = RegistryKeyFile(RootKey, key);
    return !f.empty() && rtl::FileExists(f);
}

bool TRegistry::DeleteKey(std::string_view key) {
    std::string f = RegistryKeyFile(RootKey, key);
    if (f.empty() || !rtl::FileExists(f)) return false;
    if (::unlink(f.c_str()) != 0) return false;
    // Deleting the open key also closes it; the comparison ignores case as the file lookup does.
    if (rtl::SameText(StripLeadingSeparators(key), fCurrentPath)) fCurrentPath.clear();
    return true;
}

void SetRegExportFails(bool fails) { gExportFails.store(fails); }

bool RegExportKey(std::string_view keyName, const std::string& fileName) {
    if (gExportFails.load()) return false;
    std::string name = StripLeadingSeparators(keyName);
    size_t sep = name.find('\\');
    // A root alone, without a key below it, cannot be exported.
    if (sep == std::string::npos) return false;
    std::string root = rtl::UpperCase(name.substr(0, sep));
    HKEY h;
    if (root == "HKLM" || root == "HKEY_LOCAL_MACHINE") h = HKEY_LOCAL_MACHINE;
    else if (root == "HKCU" || root == "HKEY_CURRENT_USER") h = HKEY_CURRENT_USER;
    else if (root == "HKCR" || root == "HKEY_CLASSES_ROOT") h = HKEY_CLASSES_ROOT;
    else if (root == "HKU" || root == "HKEY_USERS") h = HKEY_USERS;
    else return false;
    // "HKLM\SOFTWARE\X" splits into the root and "SOFTWARE\X", giving
    // HKEY_LOCAL_MACHINE/SOFTWARE/X.reg under the registry folder.
    std::string f = RegistryKeyFile(h, name.substr(sep + 1));
    if (f.empty() || !rtl::FileExists(f)) return false;
    // The bytes are copied unchanged, so the export keeps its encoding and byte-order mark.
    return CopyPrivateFile(f, fileName);
}

}  // namespace os
