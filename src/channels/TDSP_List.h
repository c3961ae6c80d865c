// TDSP_List: the channel list of the station. It holds every channel, board and IP alike,
// in the order they were added (a channel's place in it is its fIndex), and brings up the
// capture-board families: it starts a family's driver, checks its exact version, creates
// and opens one channel per board channel and registers the family's stream callback.
//
// Families (InitBoards): 1 HighEasy, 2 Jinpeng, 4 Hawell, 8 Hikvision. A family already up
// is not brought up again. Each family's callback finds its channels in a table of that
// family, indexed by the driver channel number and fixed while the family runs, so
// callbacks of two families never mix and never read the list while it changes.
//
// Threads: the list changes only on the main thread; the driver callbacks run on the
// drivers' threads, read only their family's table and never let an exception out. Errors
// raised there go through the non-blocking error sink (ShowHardwareError).
#pragma once

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "channels/TVAC_Abstract.h"

constexpr uint8_t DSP_HIGHEASY = 1;
constexpr uint8_t DSP_JINPENG = 2;
constexpr uint8_t DSP_HAWELL = 4;
constexpr uint8_t DSP_HIKVISION = 8;

// Live-view modes 0..71 (SetPreviewRange's filter).
using TPreviewModeSet = std::bitset<72>;

// What SetPreviewRange needs of the current screen layout: how many monitors it spans and
// on which monitor a channel's cell lies. Installed by the screen layouts; none: one monitor.
class IDSPScreenLayout {
public:
    virtual ~IDSPScreenLayout() = default;
    virtual int32_t MonitorCount() const = 0;
    // The layout cell that shows Channel, -1 when none.
    virtual int32_t CellOfChannel(const TVAC_Abstract* Channel) const = 0;
    virtual int32_t MonitorOfCell(int32_t Cell) const = 0;
};

class TDSP_List {
public:
    TDSP_List();
    // Unregisters the stream callback of every family that came up, frees the channels the
    // list owns (each closes itself) and shuts those drivers down.
    ~TDSP_List();
    TDSP_List(const TDSP_List&) = delete;
    TDSP_List& operator=(const TDSP_List&) = delete;

    int32_t GetCount() const { return static_cast<int32_t>(fChannels.size()); }
    // The channel at Index; outside 0..count-1 message $1101 with the index and nil.
    TVAC_Abstract* GetChannel(int32_t Index) const;

    bool InitBoards(uint8_t Family, uint8_t OverlayMode, uint32_t ColorKey, uint8_t VideoStandard);
    // Hands the colour key to the active family's driver; kept when the driver accepts it.
    void SetOverlayColor(uint32_t ColorKey);
    // Live view Mode for the channels First..Last (First < 0: 0; Last < 0: the last one)
    // whose mode is in States (empty: all) and, with Monitor >= 0 on a layout of several
    // monitors, whose cell lies on that monitor. False for an empty list or a bad range.
    bool SetPreviewRange(uint8_t Mode, const TPreviewModeSet& States, int32_t First, int32_t Last, int32_t Monitor);

    // Adds a channel at the end, which the list frees; removes one and hands it back (empty
    // when the list does not hold it). For the channel registration of the system object.
    void AddChannel(std::unique_ptr<TVAC_Abstract> Channel);
    std::unique_ptr<TVAC_Abstract> RemoveChannel(TVAC_Abstract* Channel);
    // Adds a channel another object owns (an IP channel belongs to its device): the list
    // shows it and never frees it; RemoveChannel hands back nothing for it.
    void AddBorrowedChannel(TVAC_Abstract* Channel);
    bool OwnsChannel(const TVAC_Abstract* Channel) const;

    void SetScreenLayout(IDSPScreenLayout* Layout) { fScreenLayout = Layout; }

    // The family's channel for a driver channel number (nil when out of range): what the
    // stream callbacks use.
    TVAC_Abstract* FamilyChannel(uint8_t Family, int32_t SDKChannel) const;
    // Families brought up (bit mask of DSP_*).
    uint8_t FamiliesUp() const { return fFamiliesUp; }

    uint8_t fBoardType = 0;
    std::string fBoardName;
    uint32_t fSDKVersion = 0;
    uint32_t fVersionInfo[6] = {};
    uint32_t fColorKey = 0;
    uint8_t fOverlayMode = OVERLAY_MODE_OFF;

private:
    struct TEntry {
        std::unique_ptr<TVAC_Abstract> Owned;  // empty for a borrowed channel
        TVAC_Abstract* Channel = nullptr;
    };
    static int FamilySlot(uint8_t Family);
    // Creates and opens channels 0..Count-1 of class T, stopping at the first that fails to
    // open (it stays in the list); returns the list place of the first one.
    template <class T>
    size_t MakeChannels(uint8_t OverlayMode, int32_t Count);
    // Closes, removes and frees the channels from place From on, last first.
    void Discard(size_t From);
    void FamilyUp(uint8_t Family, const char* Name, size_t From);
    void Unregister(uint8_t Family);
    void ShutDown(uint8_t Family);

    std::vector<TEntry> fChannels;
    std::vector<TVAC_Abstract*> fFamilyChannels[4];  // by driver channel number
    uint8_t fFamiliesUp = 0;
    std::vector<uint8_t> fUpOrder;
    IDSPScreenLayout* fScreenLayout = nullptr;
};

// The first list that brought a family up (cleared when that list is destroyed).
extern TDSP_List* gDSPList;

// The stream callbacks (Context: the list that registered them).
int DSPReadNotifyHE(int Channel, void* Context);
int DSPReadNotifyJP(int Channel, void* Context);
int DSPDirectReadHW(int Channel, void* Data, uint32_t Length, uint32_t PacketType, void* Context);
int DSPDirectReadHK(int Channel, void* Data, uint32_t Length, uint32_t PacketType, void* Context);
