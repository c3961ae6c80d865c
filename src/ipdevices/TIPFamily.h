// What the IP-device code shares across the three device families: each family's binding
// unit describes its network library once in a TIPFamilyDriver table (null handle, last
// error, error texts, stream values, texts and set-up calls), and the channel base
// (TVACIP_Abstract) and the device base (TIPD_Abstract) run the shared steps through it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "channels/TVAC_Abstract.h"
#include "ipdevices/TIPDeviceRecord.h"

// The disconnect callback the first and third family hand to their library's set-up.
using TIPDisconnectCallback = void (*)(int32_t login, char* address, int32_t port, intptr_t user);

struct TIPFamilyDriver {
    TIPDeviceFamily Family = TIPDeviceFamily::Dahua;
    // Handle and port fields hold this when they hold nothing.
    uint32_t NullHandle = 0;
    // The library's last error, and the codes that mean "no error" (a failed Boolean call
    // with one of them counts as success).
    int32_t (*GetLastError)() = nullptr;
    std::array<int32_t, 2> NoErrorCodes{0, 0};
    std::string (*ErrorText)(int32_t Code) = nullptr;
    // Stream values handed to the library: main and second stream.
    int32_t MainStream = 0;
    int32_t SecondStream = 0;
    // Prefix of the "Unsupported View Stream Type Number" text.
    const char* StreamTag = "";
    // Window width at or below which the second stream is shown (0: from the channel's
    // second-stream resolution, 13/10 of its width).
    int32_t DefaultThreshold = 352;
    // Stream of the CPU-load balancing (UseIPMnSmt 2).
    bool BalancedMain = false;
    // "%s.%d" with serial and channel number; whether the lost-channel mask must be empty.
    const char* HardwareIdFormat = "";
    bool HardwareIdNeedsNoLoss = true;
    uint16_t DefaultPort = 0;
    const char* PlayerFolder = "";
    // Playback sources offered (SOURCE_MASK_*), panel repaint.
    uint16_t Sources = SOURCE_MASK_DEVICE;
    bool FullRepaint = true;
    // The library draws the live picture itself: the watchdog counts the channel as receiving.
    bool DrawsLivePicture = true;
    // Pan-tilt-zoom offered through the device record's ChCtrlPTZ1x32.
    bool OffersPTZ = false;
    // A lost channel is closed (third family); otherwise only its handle is forgotten.
    bool CloseLostChannels = false;

    // Library set-up and clean-up, run by the first and the last device of the family.
    // Init answers non-zero on success; the version must equal RequiredVersion (0: not checked;
    // VersionTag names the library in the message).
    int32_t (*Init)(TIPDisconnectCallback Callback, intptr_t User) = nullptr;
    void (*Cleanup)() = nullptr;
    uint32_t (*GetVersion)() = nullptr;
    uint32_t RequiredVersion = 0;
    const char* VersionTag = "";
    // Connect wait in ms for every later connection of the process.
    void (*SetConnectTime)(int32_t WaitMs) = nullptr;
    // The third family's library lock "BHSdkCS" is switched on by its set-up.
    bool UsesSdkLock = false;
};

// The three tables (in the binding units).
const TIPFamilyDriver& DhFamily();
const TIPFamilyDriver& HkFamily();
const TIPFamilyDriver& BhFamily();
const TIPFamilyDriver& IPFamily(TIPDeviceFamily Family);
