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

#include "ipdevices/TIPDeviceRecord.h"
#include "ipdevices/TIPFamily.h"

class TIPDevice_List;
class TVACIP_Abstract;
class TIPD_Abstract;

struct TIPDiskInfo {
    uint32_t Total = 0;  // MB
    uint32_t Free = 0;   // MB
    uint8_t State = 0;   // 1 sleeping, 2 active, 3 error, 4 not formatted, 5 SMART error, 7 offline
};

// Makes a channel of the device's channel class.
using TIPChannelClass = std::function<std::unique_ptr<TVACIP_Abstract>(TIPD_Abstract& Device)>;

// What a device's worker thread publishes: no thread, or its state (below 6 while a command
// runs; 7 done, 8 failed).
constexpr int32_t IPDEV_NO_THREAD = -1;
constexpr uint8_t IPDEV_STATE_WORKING = 5;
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
    // Switches the channels whose bit is set in Mask to the no-connection state and stores
    // Mask as fLostMask (0 clears the lost state); nothing when Mask equals fLostMask.
    virtual void MarkChannelsLost(uint32_t Mask);

    // Channels: made with the channel class into the components, or taken in; a channel is
    // taken out of the components before it is freed.
    TVACIP_Abstract* AddChannel(int32_t ChannelNo);
    void InsertComponent(std::unique_ptr<TVACIP_Abstract> Channel);
    std::unique_ptr<TVACIP_Abstract> RemoveComponent(TVACIP_Abstract* Channel);
    bool HasComponent(const TVACIP_Abstract* Channel) const;
    int ComponentCount() const { return static_cast<int>(fComponents.size()); }
    TVACIP_Abstract* Component(int Index) const;

    // The published state of the worker thread (IPDEV_NO_THREAD without one).
    int32_t WorkerState() const { return fWorkerState.load(); }
    void SetWorkerState(int32_t State) { fWorkerState.store(State); }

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
    int32_t fDiskCount = 0;
    std::array<TIPDiskInfo, 257> fDisks{};
    // Written by the watchdog and the main thread's disconnect handling, read by the threads.
    std::atomic<uint32_t> fLostMask{0};
    int32_t fConnectTimeout = 5000;
    bool fLastOk = false;
    std::string fStatusText;
    TIPDeviceRecord fRecord;

protected:
    const TIPFamilyDriver& fFamily;

private:
    bool SetUpLibrary();
    void CleanUpLibrary();

    TIPDevice_List* const fOwner;
    TIPChannelClass fChannelClass;
    std::vector<std::unique_ptr<TVACIP_Abstract>> fComponents;
    std::atomic<int32_t> fWorkerState{IPDEV_NO_THREAD};
    bool fLibraryReady = false;
};

// Devices of the family alive now (main thread).
int IPDeviceCount(TIPDeviceFamily Family);
