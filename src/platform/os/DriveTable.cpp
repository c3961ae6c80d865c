/*
 * Maps drive letters to folders and answers type, space and path questions from that table. One
 * mutex guards the 26 entries, and the first call that needs them loads the file. The lock is not
 * recursive, so functions that need a folder while holding no lock go through DriveFolder, and the
 * loading helpers expect the lock to be held already. Results that need the file system are worked
 * out on a copy of the folder, after the lock is released.
 */
#include "platform/os/DriveTable.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <array>
#include <mutex>

#include "platform/os/ProgramFolder.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TMemIniFile.h"

namespace os {

namespace {

struct TDriveEntry {
    std::string folder;
    uint32_t type = DRIVE_FIXED;
    bool spaceSet = false;
    uint64_t freeBytes = 0, totalBytes = 0;
};

std::mutex gLock;
std::array<TDriveEntry, 26> gDrives;
bool gLoaded = false;

// Either case works: 'd' and 'D' give 3. Other characters give -1, which callers must test before
// indexing the table.
int Slot(char letter) {
    const char c = rtl::UpCase(letter);
    return c >= 'A' && c <= 'Z' ? c - 'A' : -1;
}

void LoadLocked() {
    gDrives = {};
    // Set even when the file gives no entries, so a missing file is not looked for again on every
    // call.
    gLoaded = true;
    std::string path = ProgramPath("Ini\\drives.ini");
    rtl::TMemIniFile ini(path);
    for (int i = 0; i < 26; ++i) {
        std::string key(1, static_cast<char>('A' + i));
        std::string folder = rtl::Trim(ini.ReadString("Drives", key, ""));
        // A relative folder lies in the program folder.
        if (!folder.empty() && folder[0] != '/') folder = GetProgramFolder() + folder;
        if (!folder.empty()) gDrives[i].folder = folder;
    }
}

void EnsureLoaded() {
    if (!gLoaded) LoadLocked();
}

}  // namespace

void LoadDriveTable() {
    std::lock_guard<std::mutex> l(gLock);
    LoadLocked();
}

void ResetDriveTable() {
    std::lock_guard<std::mutex> l(gLock);
    gDrives = {};
    gLoaded = false;
}

void SetDriveFolder(char letter, const std::string& folder) {
    int s = Slot(letter);
    if (s < 0) return;
    std::lock_guard<std::mutex> l(gLock);
    // Loading must come before the change; a first load afterwards would wipe the entry just set.
    EnsureLoaded();
    gDrives[s].folder = folder;
}

std::string DriveFolder(char letter) {
    int s = Slot(letter);
    if (s < 0) return {};
    std::lock_guard<std::mutex> l(gLock);
    EnsureLoaded();
    return gDrives[s].folder;
}

void SetDriveType(char letter, uint32_t type) {
    int s = Slot(letter);
    if (s < 0) return;
    std::lock_guard<std::mutex> l(gLock);
    EnsureLoaded();
    gDrives[s].type = type;
}

uint32_t GetDriveType(char letter) {
    int s = Slot(letter);
    if (s < 0) return DRIVE_NO_ROOT_DIR;
    std::lock_guard<std::mutex> l(gLock);
    EnsureLoaded();
    // A type set for an unmapped letter is kept but does not show until the letter gets a folder.
    return gDrives[s].folder.empty() ? DRIVE_NO_ROOT_DIR : gDrives[s].type;
}

void SetDriveSpace(char letter, uint64_t freeBytes, uint64_t totalBytes) {
    int s = Slot(letter);
    if (s < 0) return;
    std::lock_guard<std::mutex> l(gLock);
    EnsureLoaded();
    gDrives[s].spaceSet = true;
    gDrives[s].freeBytes = freeBytes;
    gDrives[s].totalBytes = totalBytes;
}

void ClearDriveSpace(char letter) {
    int s = Slot(letter);
    if (s < 0) return;
    std::lock_guard<std::mutex> l(gLock);
    EnsureLoaded();
    gDrives[s].spaceSet = false;
}

bool GetDiskFreeSpace(char letter, uint64_t& freeBytes, uint64_t& totalBytes) {
    int s = Slot(letter);
    if (s < 0) return false;
    std::string folder;
    {
        std::lock_guard<std::mutex> l(gLock);
        EnsureLoaded();
        const TDriveEntry& e = gDrives[s];
        if (e.folder.empty()) return false;
        if (e.spaceSet) {
            freeBytes = e.freeBytes;
            totalBytes = e.totalBytes;
            return true;
        }
        // Copied out so that statvfs runs without the lock; on a slow network mount it would
        // otherwise hold up every look-up.
        folder = e.folder;
    }
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) != 0) return false;
    // f_bavail leaves out blocks reserved for root, which the total includes. Counts are in units
    // of f_frsize: 2,000,000 blocks of 4096 bytes make 8,192,000,000, so the product needs 64
    // bits.
    freeBytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
    totalBytes = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
    return true;
}

uint32_t GetLogicalDrives() {
    std::lock_guard<std::mutex> l(gLock);
    EnsureLoaded();
    uint32_t mask = 0;
    // With C and D mapped the mask is 4 + 8 = 12.
    for (int i = 0; i < 26; ++i)
        if (!gDrives[i].folder.empty()) mask |= 1u << i;
    return mask;
}

char SystemDriveLetter() {
    struct stat root {};
    const bool rootKnown = ::stat("/", &root) == 0;
    char unmapped = 0;
    for (char c = 'C'; c <= 'Z'; ++c) {
        std::string folder = DriveFolder(c);
        if (folder.empty()) {
            if (!unmapped) unmapped = c;
            continue;
        }
        // A folder not made yet lies on the file system of its nearest existing parent.
        struct stat st {};
        while (::stat(folder.c_str(), &st) != 0) {
            // The search starts before the last character, to step over a trailing slash:
            // "/mnt/d/" is cut to "/mnt", then to "/".
            const size_t cut = folder.find_last_of('/', folder.size() > 1 ? folder.size() - 2 : 0);
            if (cut == std::string::npos || folder.size() <= 1) break;
            folder = cut == 0 ? "/" : folder.substr(0, cut);
        }
        // st_ino is still 0 when no part of the path could be examined, as with a relative folder
        // that does not exist; the zeroed device number must not count as a match.
        if (rootKnown && st.st_dev == root.st_dev && st.st_ino != 0) return c;
    }
    return unmapped ? unmapped : 'C';
}

std::string MapDrivePath(std::string_view path) {
    if (path.size() < 2 || path[1] != ':') return {};
    std::string folder = DriveFolder(path[0]);
    if (folder.empty()) return {};
    std::string_view rest = path.substr(2);
    // A ".." could climb out of the mapped folder. Whole components are compared, so "a..b"
    // passes.
    for (const std::string& part : rtl::SplitString(ToPosixSeparators(rest), '/'))
        if (part == "..") return {};
    while (!rest.empty() && (rest.front() == '\\' || rest.front() == '/')) rest.remove_prefix(1);
    // "D:\" and "D:" both name the mapped folder itself.
    if (rest.empty()) return folder;
    return ResolveNoCase(folder, rest);
}

}  // namespace os
