// The record name of the local archive: "%s%.8x-%d-%d" of the disk letter, the data file
// number (eight upper-case hexadecimal digits), the group's index in the file's group index
// and the group's position in the file ("D0000002A-15-4096"). The searches make it; the
// records view stores it; playback and export read it back.
#pragma once

#include <cstdint>
#include <string>

std::string MakeRecordName(char Disk, uint32_t Number, int32_t Index, int64_t Position);
// False for a name shorter than 7 characters, a disk outside C..Z, a file number of 0, a
// negative or unreadable index, or a position of 0. Disk comes back upper-cased.
bool ParseRecordName(const std::string& Name, char& Disk, int64_t& Position, int32_t& Index, uint32_t& Number);
