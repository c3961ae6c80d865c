// Firmware ("BIOS") update of IP devices: the one process-wide update state gBiosUpdate, the
// description files "BIOS\bios%s.inf" beside the program, the firmware checksum and the
// progress callbacks of the first and third family's libraries. The search
// (FindFirmwareUpdate) and the steps (FirmwareUpdateStep) are operations of the devices
// (SysIPDevice.h); the IP-device editor drives them on the main thread while the libraries'
// callbacks write the progress from their threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/rtl/TDateTime.h"

class TIPD_Abstract;

// Update states (the numbers the steps answer).
constexpr uint8_t BIOS_STATE_NONE = 0;
constexpr uint8_t BIOS_STATE_FAILED = 1;
constexpr uint8_t BIOS_STATE_FOUND = 2;
constexpr uint8_t BIOS_STATE_UPLOADING = 3;
constexpr uint8_t BIOS_STATE_UPLOADED = 4;
constexpr uint8_t BIOS_STATE_UPGRADING = 5;
constexpr uint8_t BIOS_STATE_NEXT_FILE = 6;
constexpr uint8_t BIOS_STATE_DONE = 7;

// States 3 to 5 that see no progress for this long fail (state 1).
constexpr uint32_t BIOS_STALL_MS = 10 * 60 * 1000;

// The description files, in the order they are read: "BIOS\bios%s.inf" with each suffix.
inline constexpr const char* kBiosInfSuffixes[] = {"", "-g", "-b", "-i", "-n", "-a"};

// The update state. Numbers are atomic: the libraries' progress callbacks write them from
// their threads while the main thread steps and reads them. The texts are written only by
// the search on the main thread.
struct TBiosUpdateState {
    std::atomic<TIPD_Abstract*> Device{nullptr};  // the device being updated (nullptr: none)
    std::atomic<uint32_t> UploadTotal{0};
    std::atomic<uint32_t> UploadDone{0};
    std::atomic<uint32_t> UpgradeTotal{0};
    std::atomic<uint32_t> UpgradeDone{0};
    std::atomic<uint8_t> State{BIOS_STATE_NONE};
    std::string Model;     // the device's model
    std::string FileName;  // the firmware file, finally with its full path
    std::atomic<uint32_t> FileCRC{0};
    std::atomic<uint32_t> FileSize{0};
    std::atomic<int32_t> SoftwareVerHi{0};
    std::atomic<int32_t> SoftwareVerLo{0};
    std::atomic<rtl::TDateTime> SoftwareDate{0};
    std::atomic<int32_t> HardwareVerHi{0};
    std::atomic<int32_t> HardwareVerLo{0};
    std::atomic<int32_t> CanUpdateBIOS{0};  // section whose version the device must run first
    std::atomic<int32_t> SubFileBIOS{0};    // next file section ("SUB%.3d"), 0 none
    // The description file the firmware came from (its next files are found there).
    std::string InfFile;
    // The last progress seen by a step in states 3 to 5 and the tick count when it changed.
    std::atomic<uint64_t> ProgressMark{0};
    std::atomic<uint32_t> ProgressTicks{0};

    TBiosUpdateState() = default;
    TBiosUpdateState(const TBiosUpdateState&) = delete;
    TBiosUpdateState& operator=(const TBiosUpdateState&) = delete;
    // Zeroes every field.
    void Clear();
};

extern TBiosUpdateState gBiosUpdate;

// Checksum of a firmware file: the complement of FileSize when the file's size differs (so
// it never matches); otherwise, over blocks of up to 1024 bytes whose bytes are numbered
// from 1, sum := index xor (byte + sum) in 32 bits, from 0 for the whole file.
uint32_t FirmwareChecksum(const std::string& FileName, uint32_t FileSize);
// The same sum carried over one block of bytes (numbered from 1).
uint32_t FirmwareChecksumBlock(uint32_t Sum, const uint8_t* Data, size_t Count);

// A firmware file name of a description: a bare name inside the folder "BIOS" (no path, no
// "..", no drive).
bool IsBareFirmwareName(const std::string& Name);

// Progress callbacks. First family: (upload handle, total, sent, user); third family: (login
// handle, upgrade channel, total, sent, user). Each acts only when the user value is the
// device being updated.
void DhUpgradeCallback(int32_t UpgradeHandle, int32_t Total, int32_t Sent, intptr_t User);
void BhUpgradeCallback(int32_t LoginHandle, int32_t Channel, int32_t Total, int32_t Sent, intptr_t User);

// Frees the update state when Device holds it (a device being destroyed).
void ReleaseBiosUpdate(const TIPD_Abstract* Device);
