// What the IP devices need of the system object above them: the stream-choice settings, the
// camera window's layout and the device table. The system object installs its adapter while
// it exists; without one the settings count as 0 and -1 and there is no device table.
#pragma once

#include <cstdint>
#include <string>

class TDSP_List;
class TIPDevice_List;
class TVAC_Abstract;

// The device check's settings of "\IPDeviceCheck" (defaults as the settings read them).
struct TIPDevCheckParams {
    bool EnAll = false;     // checking on
    int32_t ValDelay = 24;  // hours between two checks of a device on line
    bool EnCon = false;     // connection test
    bool EnTime = false;    // clock test
    bool EnTimeOp = false;  // correct the clock
    int32_t ValTime = 1;    // minutes
    bool EnHDD = false;     // disk test
    bool EnArch = false;    // archive test
    bool EnArchOp = false;  // minimum record count
    int32_t ValArchNum = 10;
};

// "UseIPMnSmt": when IP channels show their main stream: the picture is wider than the limit,
// fewer cameras are shown than the limit, the CPU load is below the limit (stream balancing).
constexpr uint8_t IPSTREAM_CHOICE_WIDTH = 0;
constexpr uint8_t IPSTREAM_CHOICE_CELLS = 1;
constexpr uint8_t IPSTREAM_CHOICE_CPU_LOAD = 2;

class IIPSystem {
public:
    virtual ~IIPSystem() = default;
    // "UseIPMnSmt" (IPSTREAM_CHOICE_*) and "UseIPMnSmtVal" of the system settings.
    virtual uint8_t UseIPMnSmt() const = 0;
    virtual int32_t UseIPMnSmtVal() const = 0;
    // One cell of the camera window is enlarged; the cell count of the current layout.
    virtual bool CellEnlarged() const = 0;
    virtual int32_t LayoutCellCount() const = 0;
    // The device table (nullptr while there is none).
    virtual TIPDevice_List* DeviceTable() const = 0;
    // "ConntectTimeout" of the system settings: the libraries' connect and request wait, ms.
    virtual int32_t ConnectTimeout() const { return 5000; }
    // The device check's settings (main thread).
    virtual TIPDevCheckParams DeviceCheckParams() const { return {}; }
    // A network library of the wrong version: tells the operator (Text) and ends the station.
    virtual void IncompatibleLibrary(const std::string& Text) = 0;

    // The station's channel list (nullptr while there is none).
    virtual TDSP_List* ChannelList() const { return nullptr; }
    // Whether the archive engine exists: channels joining the list are then registered too.
    virtual bool ArchiveExists() const { return false; }
    // A device's channel joins the channel list (the device keeps owning it) and, while the
    // archive engine exists, is registered with it; the answer is its place, -1 without a list.
    virtual int ChannelAdd(TVAC_Abstract* Channel);
    // The channel leaves the channel list and the archive engine; the list does not free it.
    virtual bool ChannelRemove(TVAC_Abstract* Channel);
    // Queues a pan-tilt-zoom preset request ("name=preset@cooldown") of an alarm or motion.
    virtual void QueuePresetRequest(const std::string& /*Request*/) {}
};

// Installs (nullptr: removes) the system's adapter; main thread.
void SetIPSystem(IIPSystem* System);
IIPSystem* IPSystem();
