// TVACIP_Abstract: one channel of an IP recorder or IP camera as an ordinary channel of the
// station. It adds what every IP channel shares whatever its family: the owning device and
// the channel's number on it, the display name "device.channel", the device archive as a
// playback source, the pan-tilt-zoom permission of the device record, the no-data watchdog
// run by the main timer, the choice between the device's two streams by window width, and
// the library error bookkeeping. Family specifics come from the family's TIPFamilyDriver.
//
// The channel's own video panel holds no widget (channels are made on device threads): a
// video surface with visibility and bounds (TIPChannelPanel), owned by the channel.
//
// The device creates its channels, owns them as its components and takes a channel out of
// its components before it frees it: Free refuses a channel an owner still holds.
//
// Disconnect callbacks of the first and third family run on the library's thread: they only
// post (login, address, port) to the main thread, which finds the device in the device table
// and marks its channels lost (OnDeviceDisconnected), so no channel is closed inside the
// library's callback while its device may be freed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "channels/TVAC_Abstract.h"
#include "ipdevices/TIPChannelPanel.h"
#include "core/TMyCriticalSection.h"
#include "ipdevices/TIPFamily.h"

class TIPD_Abstract;

// Window widths of GetViewStream that force a stream.
constexpr int32_t IPVIEW_FORCE_MAIN = -1;
constexpr int32_t IPVIEW_FORCE_SECOND = -2;

// Raised by Free for a channel still in an owner's components.
class EIPChannelOwned : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

class TVACIP_Abstract : public TVAC_Abstract {
public:
    // Owner: the device (may be nil); Family: the family's table (static).
    TVACIP_Abstract(void* Owner, uint8_t OverlayMode, const TIPFamilyDriver& Family);
    ~TVACIP_Abstract() override;

    // Frees Channel unless an owner still holds it in its components: then raises
    // EIPChannelOwned "Can't delete IP Device when assigned owner IP-Device" and frees nothing.
    static void Free(std::unique_ptr<TVACIP_Abstract>& Channel);

    // --- channel model operations -------------------------------------------------------------
    uint32_t GetNullHandle() const override;
    // A Boolean library result: non-zero is a success; zero asks the family's last error, and
    // a no-error code (0; first family also -1) counts as success. A failure clears
    // fLastCallOk and keeps message $1300 with the family's error text as fLastError.
    bool CheckSDKResult(int32_t Code) override;
    void GetSysName(std::string& Name) override;
    bool IsLinked() override;
    uint16_t GetSourceMask() override;
    uint8_t Poll() override;
    bool PTZControl(int32_t Command, bool Flag, int32_t Param1, int32_t Param2, int32_t Value) override;
    // The stream value (the family's) to show in a window of WindowWidth; IPVIEW_FORCE_MAIN
    // forces the main stream, IPVIEW_FORCE_SECOND the second. A device "Stream" of 4 or more raises "<tag>: Unsupported View
    // Stream Type Number <n>".
    int32_t GetViewStream(int32_t WindowWidth) override;
    // The program folder's player folder of the family ("Player.PLT", "Player.PLQ",
    // "Player.PLW"; "" while it is missing).
    void GetPlayerFolder(const std::string& Name, std::string& Folder) override;

    // --- added -------------------------------------------------------------------------------------
    // Rereads the device configuration the channel shows; the base answers true.
    virtual bool RefreshConfig();
    // A library call that answers a handle: the null handle is a failure whatever the last
    // error says (reported like CheckSDKResult, with the family's error text).
    bool CheckSDKHandle(uint32_t Handle);
    // Enters (true) or leaves (false) the lock "BHSdkCS" while the third family's library is set
    // up; a leave matches an enter made by this thread, also when the library went meanwhile.
    static void LockBhSdk(bool Enter);
    // Sleeps Ms now, or, while this thread holds "BHSdkCS", once it has left it: a wait never
    // holds up the other devices' steps.
    static void SleepOutsideBhSdk(int Ms);
    const TIPFamilyDriver& Family() const { return fFamily; }
    TIPChannelPanel* OwnPanel() const { return fOwnPanel.get(); }

    TIPD_Abstract* fDevice = nullptr;
    int32_t fChannelNo = 0;

protected:
    // The device is logged in and no channel of it is lost: remote operations may run.
    bool DeviceReady() const;
    // The device's wait time of library calls, in ms.
    int32_t WaitTime() const;
    uint32_t ChannelBit() const { return fChannelNo >= 0 && fChannelNo < 32 ? 1u << fChannelNo : 0; }

    const TIPFamilyDriver& fFamily;
    std::unique_ptr<TIPChannelPanel> fOwnPanel;
};

// The disconnect callbacks handed to the first and third family's set-up (library thread).
void DhDisconnectCallback(int32_t Login, char* Address, int32_t Port, intptr_t User);
void BhDisconnectCallback(int32_t Login, char* Address, int32_t Port, intptr_t User);
// Main thread: the first device of the table with this address (exact text), login handle
// and port gets its channels marked lost ("Channel1x32", or every channel when 0).
void OnDeviceDisconnected(int32_t Login, const std::string& Address, int32_t Port);

// The process-wide lock "BHSdkCS" and whether the third family's library is set up.
TMyCriticalSection& BhSdkLock();
bool BhSdkLockOn();
void SetBhSdkLockOn(bool On);
