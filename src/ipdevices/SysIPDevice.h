// TIPD_Abstract: one IP recorder or IP camera as the station sees it: its configuration
// record, its log-in handles with the family's network library, the information it reports
// about itself (disks among it), its lost-channel mask, the channels it owns and the state
// its worker thread publishes. The first device object of a family sets that family's
// library up and the last one cleans it up.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ipdevices/TBiosUpdate.h"
#include "ipdevices/TIPDeviceRecord.h"
#include "ipdevices/TIPFamily.h"
#include "platform/rtl/TDateTime.h"

class TIPDevice_List;
class TIPDeviceThread;
class TVACIP_Abstract;
class TIPD_Abstract;

// Disk states a device reports (TIPDiskInfo::State); any other value is unknown.
constexpr uint8_t IPDISK_UNKNOWN = 0;
constexpr uint8_t IPDISK_SLEEPING = 1;
constexpr uint8_t IPDISK_ACTIVE = 2;
constexpr uint8_t IPDISK_ERROR = 3;
constexpr uint8_t IPDISK_UNFORMATTED = 4;
constexpr uint8_t IPDISK_SMART_ERROR = 5;
constexpr uint8_t IPDISK_MS_MTC_ERROR = 6;
constexpr uint8_t IPDISK_OFFLINE = 7;

struct TIPDiskInfo {
    uint32_t Total = 0;  // MB
    uint32_t Free = 0;   // MB
    uint8_t State = IPDISK_UNKNOWN;
};

// Makes a channel of the device's channel class.
using TIPChannelClass = std::function<std::unique_ptr<TVACIP_Abstract>(TIPD_Abstract& Device)>;

// What a device's worker thread publishes: no thread, or its state (below
// IPDEV_STATE_COMMAND_END while a command runs; above it done or failed).
constexpr int32_t IPDEV_NO_THREAD = -1;
constexpr uint8_t IPDEV_STATE_WORKING = 5;
constexpr uint8_t IPDEV_STATE_COMMAND_END = 6;
constexpr uint8_t IPDEV_STATE_DONE = 7;
constexpr uint8_t IPDEV_STATE_FAILED = 8;

class TIPD_Abstract {
public:
    // Owner: the device table (or nil). A nil channel class raises "Can't use NIL metaclass
    // for IP Channel". Sets the family's library up when this is the family's first device.
    TIPD_Abstract(TIPDevice_List* Owner, const TIPFamilyDriver& Family, TIPChannelClass ChannelClass);
    virtual ~TIPD_Abstract();
    TIPD_Abstract(const TIPD_Abstract&) = delete;
    TIPD_Abstract& operator=(const TIPD_Abstract&) = delete;

    virtual bool IsLoggedIn() const;
    // Logs in (true) or out (false); acts only when On differs from IsLoggedIn or channels are
    // lost. The outcome is in fLoginHandle, fLastOk and fStatusText (never a credential).
    virtual void Login(bool On);
    // The device clock; Now when not logged in or the request fails (also for an impossible
    // date the device reports).
    virtual rtl::TDateTime GetDeviceTime();
    // Sets the device clock; false when not logged in, the time is not valid or it failed.
    virtual bool SetDeviceTime(rtl::TDateTime Time);
    virtual void SetConnectTimeout(int32_t Ms);
    // A Boolean library result: non-zero is a success; otherwise the family's last error, 0
    // counting as success; any other code shows message $1300 with the family's text.
    virtual bool CheckSDKResult(int32_t Result);
    // Reads the device information; the answer is fInfoValid. Base: clears it, false.
    virtual bool ReadDeviceInfo();
    // More than 15 whole seconds lie between Time and now.
    static bool IsCacheStale(rtl::TDateTime Time);
    // The software version as one number: Hi + Lo / 10^(digits of Lo).
    static double SoftVersionValue(uint16_t Hi, uint16_t Lo);
    // Whether version Hi.Lo lies below RefHi.RefLo, compared as decimal numbers in integers.
    static bool SoftVersionBelow(uint16_t Hi, uint16_t Lo, uint16_t RefHi, uint16_t RefLo);
    // Switches the channels whose bit is set in Mask to the no-connection state and stores
    // Mask as fLostMask (0 clears the lost state); nothing when Mask equals fLostMask.
    virtual void MarkChannelsLost(uint32_t Mask);
    // Firmware update. The search answers 2 with State at gBiosUpdate (its state 2 and this
    // device) when a fitting firmware was found in the description files, else 0 with State
    // nullptr; in state 6 it finds the firmware's next file. Skipped while another device
    // holds the update.
    virtual uint8_t FindFirmwareUpdate(TBiosUpdateState*& State);
    // Advances the update one step and answers the new state, or 1 for a refused library
    // call (the state stays). Raises "Multi stream update BIOS exception" for a state of
    // another device and "Unknown BIOS update state %x" for one above 7.
    virtual uint8_t FirmwareUpdateStep(TBiosUpdateState*& State);

    // Channels: made with the channel class into the components, or taken in; a channel is
    // taken out of the components before it is freed.
    TVACIP_Abstract* AddChannel(int32_t ChannelNo);
    void InsertComponent(std::unique_ptr<TVACIP_Abstract> Channel);
    std::unique_ptr<TVACIP_Abstract> RemoveComponent(TVACIP_Abstract* Channel);
    bool HasComponent(const TVACIP_Abstract* Channel) const;
    int ComponentCount() const { return static_cast<int>(fComponents.size()); }
    TVACIP_Abstract* Component(int Index) const;

    // The worker thread and the state it publishes (IPDEV_NO_THREAD without one).
    TIPDeviceThread* Thread() const { return fThread.get(); }
    int32_t WorkerState() const;
    // Ends the worker thread (command 4) and waits for it; done before the device logs out,
    // so the thread never works on a device being destroyed.
    void EndThread();

    // Any disk reports a capacity.
    bool HasDiskCapacity() const;
    const TIPFamilyDriver& Family() const { return fFamily; }
    TIPDevice_List* Owner() const { return fOwner; }
    // Whether the family's library was set up for this device (false after a failed set-up).
    bool LibraryReady() const { return fLibraryReady; }

    int32_t fLoginHandle = 0;
    int32_t fLoginHandle2 = 0;
    bool fInfoValid = false;
    std::string fSerial;
    std::string fModel;
    int32_t fDevType = 0;
    int32_t fVideoCount = 0;
    int32_t fAudioCount = 0;
    int32_t fIPChannelCount = 0;
    int32_t fTalkCount = 0;
    int32_t fAlarmInCount = 0;
    int32_t fAlarmOutCount = 0;
    int32_t fUSBCount = 0;
    int32_t fCOMCount = 0;
    uint16_t fSoftVerHi = 0;
    uint16_t fSoftVerLo = 0;
    double fSoftVersion = 0;
    rtl::TDateTime fSoftDate = 0;
    int32_t fDiskCount = 0;
    std::array<TIPDiskInfo, 257> fDisks{};
    // Written by the watchdog and the main thread's disconnect handling, read by the threads.
    std::atomic<uint32_t> fLostMask{0};
    int32_t fConnectTimeout = 5000;
    bool fLastOk = false;
    std::string fStatusText;
    TIPDeviceRecord fRecord;

protected:
    // The search through the description files (no family acceptance).
    uint8_t SearchFirmware(TBiosUpdateState*& State);
    // States 3 to 5 without progress for BIOS_STALL_MS become 1; true when that happened.
    static bool BiosUpdateStalled(TBiosUpdateState& State);
    // The result text of a key: the language file's, else Default.
    static std::string ResultText(const char* Key, const char* Default);
    // The status text of a failure: the device name before the first of a run of failures
    // ("%s\n%s"), the text alone after that.
    void SetFailureText(const std::string& Text);

    const TIPFamilyDriver& fFamily;
    bool fNamePrefixed = false;  // the name-prefix flag

private:
    bool SetUpLibrary();
    void CleanUpLibrary();

    TIPDevice_List* const fOwner;
    TIPChannelClass fChannelClass;
    std::vector<std::unique_ptr<TVACIP_Abstract>> fComponents;
    std::unique_ptr<TIPDeviceThread> fThread;
    bool fLibraryReady = false;
};

// The three families' devices.
class TIPD_Dahua : public TIPD_Abstract {
public:
    TIPD_Dahua(TIPDevice_List* Owner, TIPChannelClass ChannelClass);
    ~TIPD_Dahua() override;
    void Login(bool On) override;
    // The attribute block and the disk states.
    bool ReadDeviceInfo() override;
    // The device clock, read 2 seconds early.
    rtl::TDateTime GetDeviceTime() override;
    bool SetDeviceTime(rtl::TDateTime Time) override;
    // Firmware: offered when not older than the device's and logged in; the upload handle.
    uint8_t FindFirmwareUpdate(TBiosUpdateState*& State) override;
    uint8_t FirmwareUpdateStep(TBiosUpdateState*& State) override;
    // Closes an open upload handle (no callback comes after it).
    void CloseUpgrade();
    int32_t fUpgradeHandle = 0;
};

class TIPD_HikVision : public TIPD_Abstract {
public:
    TIPD_HikVision(TIPDevice_List* Owner, TIPChannelClass ChannelClass);
    ~TIPD_HikVision() override;
    void Login(bool On) override;
    // The device configuration and the disks of the work state; false when the configuration
    // cannot be read.
    bool ReadDeviceInfo() override;
    // The device clock, read 2 seconds early.
    rtl::TDateTime GetDeviceTime() override;
    // Writes the clock in the device's standard time (its zone block's daylight saving).
    bool SetDeviceTime(rtl::TDateTime Time) override;
    // The second family never offers firmware; its upload steps are refused.
    uint8_t FindFirmwareUpdate(TBiosUpdateState*& State) override;
    uint8_t FirmwareUpdateStep(TBiosUpdateState*& State) override;
    // The 80-byte device-information block of the log-in.
    std::array<uint8_t, 80> fLoginInfo{};
};

class TIPD_Brimholt : public TIPD_Abstract {
public:
    TIPD_Brimholt(TIPDevice_List* Owner, TIPChannelClass ChannelClass);
    ~TIPD_Brimholt() override;
    void Login(bool On) override;
    rtl::TDateTime GetDeviceTime() override;
    bool SetDeviceTime(rtl::TDateTime Time) override;
    void SetConnectTimeout(int32_t Ms) override;
    bool ReadDeviceInfo() override;
    // Firmware: offered when not older than the device's (to 4 decimals) and logged in; the
    // upgrade runs over a log-in of its own and the library's callback sets the states.
    uint8_t FindFirmwareUpdate(TBiosUpdateState*& State) override;
    uint8_t FirmwareUpdateStep(TBiosUpdateState*& State) override;
    // Closes an open upgrade handle (no callback comes after it).
    void CloseUpgrade();
    int32_t fUpgradeHandle = 0;
    std::array<uint8_t, 200> fUpgradeBlock{};
    // Read times of the two configuration caches of the channels.
    rtl::TDateTime fCommonConfigTime = 0;
    rtl::TDateTime fColourConfigTime = 0;
    // The caches the channels share (read and written under "BHSdkCS"): titles (command 31),
    // video blocks (30), title display (82) and colours (84).
    std::array<uint8_t, 2048> fTitles{};
    std::array<uint8_t, 11520> fVideoConfig{};
    std::array<uint8_t, 16> fTitleShow{};
    std::array<uint8_t, 3840> fColourConfig{};
    std::array<uint8_t, 8> fChannelBlock{};
    std::array<uint8_t, 192> fTimeBlock{};

private:
    void LogoutHandles();
};

// The second family's daylight-saving points (month, week number, weekday, hour, minute)
// and zone: the points of a year are found as the device describes them.
struct THkDaylightPoint {
    int32_t Month = 0, Week = 0, Weekday = 0, Hour = 0, Minute = 0;
};
struct THkDaylightZone {
    bool Enabled = false;
    int32_t ShiftMinutes = 0;
    THkDaylightPoint Start, End;
    // What a device that answers no zone block is taken to have: on, 60 minutes, from
    // (2, 4, 0, 3, 0) to (10, 4, 0, 4, 0).
    static THkDaylightZone Defaults();
};
// The point in Year: 1 January moved on by Month months; then Week + 1 weeks (Week below 4)
// or the Monday of the week of that month's last day; then Weekday - 1 days (6 for 0); a week
// back when the month then differs from Month; then Hour and Minute.
rtl::TDateTime HkDaylightPoint(int Year, const THkDaylightPoint& Point);
// Time less the shift when it lies between the zone's points of its year (both included).
rtl::TDateTime HkStandardTime(rtl::TDateTime Time, const THkDaylightZone& Zone);

// Devices of the family alive now (main thread).
int IPDeviceCount(TIPDeviceFamily Family);
