// Drive letters: the station names archive disks by letter ("D:\TervolanixDB\..."). Each
// letter maps to a folder of this machine through a small table, loaded from
// "Ini\drives.ini" in the program folder (section [Drives], lines "D=/some/folder").
// Texts and maps keep the lettered form; a path becomes a real one only at I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace os {

// Drive types as the station tests them.
constexpr uint32_t DRIVE_UNKNOWN = 0;
constexpr uint32_t DRIVE_NO_ROOT_DIR = 1;
constexpr uint32_t DRIVE_REMOVABLE = 2;
constexpr uint32_t DRIVE_FIXED = 3;
constexpr uint32_t DRIVE_REMOTE = 4;
constexpr uint32_t DRIVE_CDROM = 5;
constexpr uint32_t DRIVE_RAMDISK = 6;

// Reads the table file again (the entries set through the calls below are kept over it
// only until the next load). A missing file gives an empty table.
void LoadDriveTable();
// Forgets every entry and override; the file is read again on the next look-up.
void ResetDriveTable();

// Maps a letter (either case) to a folder; an empty folder removes the letter.
void SetDriveFolder(char letter, const std::string& folder);
// The folder of a letter, "" when the letter is not mapped.
std::string DriveFolder(char letter);
// Overrides the type of a mapped letter (DRIVE_FIXED unless set).
void SetDriveType(char letter, uint32_t type);
// DRIVE_NO_ROOT_DIR for an unmapped letter.
uint32_t GetDriveType(char letter);
// Overrides the free and total bytes of a letter (tests); ClearDriveSpace goes back to statvfs.
void SetDriveSpace(char letter, uint64_t freeBytes, uint64_t totalBytes);
void ClearDriveSpace(char letter);
// Free bytes available to the station and total bytes of the letter's file system.
bool GetDiskFreeSpace(char letter, uint64_t& freeBytes, uint64_t& totalBytes);
// Bit 0 for A, bit 1 for B ... for each mapped letter.
uint32_t GetLogicalDrives();
// The letter of the disk the operating system lives on: the first mapped letter (C to Z)
// whose folder lies on the file system of "/"; when none does, the first letter from C on
// that is not mapped (so no archive disk counts as the system disk).
char SystemDriveLetter();

// "D:\TervolanixDB\0000001A.ter" -> "<folder of D>/TervolanixDB/0000001A.ter". Components
// that exist under another case are found without case. "" when the path has no drive
// letter, the letter is not mapped, or a component is "..".
std::string MapDrivePath(std::string_view path);

}  // namespace os
