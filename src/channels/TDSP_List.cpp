/*
 * Brings up capture boards family by family, makes their channels and leads driver callbacks to
 * them. InitBoards starts a driver, checks its version, opens the channels, enters them in the
 * family's table through FamilyUp and registers the callback last. A callback gets the list back
 * as its context, finds the channel in that table by the driver's number and runs its ReadStream.
 * The destructor goes the other way: callbacks off, channels freed, drivers shut down. The channel
 * list mixes owned and borrowed channels, and only owned ones are freed with it.
 */
#include "channels/TDSP_List.h"

#include <algorithm>

#include "channels/SysDSP_HE.h"
#include "channels/SysDSP_HK.h"
#include "channels/SysDSP_HW.h"
#include "channels/SysDSP_JP.h"
#include "channels/TVAC_Hawell.h"
#include "channels/TVAC_Higheasy.h"
#include "channels/TVAC_Hikvision.h"
#include "channels/TVAC_Jinpeng.h"
#include "core/SysGlobal.h"
#include "core/TTrace.h"
#include "platform/rtl/Format.h"

TDSP_List* gDSPList = nullptr;

namespace {

// These three drivers must report exactly this version, or InitBoards shuts them down again.
// Hikvision is checked by its version words instead.
constexpr uint32_t kHEVersion = 20060606;
constexpr uint32_t kJPVersion = 0x022C4001;
constexpr uint32_t kHWVersion = 0x07D50519;

const char* FamilyName(uint8_t Family) {
    switch (Family) {
        case DSP_HIGHEASY: return "HighEasy";
        case DSP_JINPENG: return "Jinpeng";
        case DSP_HAWELL: return "Hawell";
        case DSP_HIKVISION: return "Hikvision";
        default: return "";
    }
}

// The channel of Family for a callback: in range, of the family's class, else nil.
template <class T>
T* CallbackChannel(uint8_t Family, int Channel, void* Context) {
    // Context is the list pointer given at registration, so the cast must name the same type. The
    // dynamic_cast also turns a missing channel into nullptr.
    const auto* list = static_cast<const TDSP_List*>(Context);
    if (!list) return nullptr;
    return dynamic_cast<T*>(list->FamilyChannel(Family, Channel));
}

// A packet announced on a channel: the channel's own ReadStream reads it.
int ReadNotify(uint8_t Family, int Channel, void* Context) {
    // No exception may pass into the driver that made the call, so each one becomes the failure
    // result 1.
    try {
        auto* ch = CallbackChannel<TVAC_Abstract>(Family, Channel, Context);
        if (!ch) return 1;
        return ch->ReadStream() ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

template <class T>
int DirectRead(uint8_t Family, int Channel, void* Data, uint32_t Length, uint32_t PacketType, void* Context,
               int Failure) {
    // Here the driver hands over the packet itself. ReadStream takes no arguments, so the packet
    // is put in the channel's fields first. Failure is the family's own error result: 1 for
    // Hawell, 0xC0000003 for Hikvision.
    try {
        auto* ch = CallbackChannel<T>(Family, Channel, Context);
        if (!ch) return Failure;
        ch->fPacketData = Data;
        ch->fPacketType = static_cast<int32_t>(PacketType);
        ch->fPacketContext = Context;
        // Size is signed, so a length above INT32_MAX, such as 0x80000000, is stored as -1 instead
        // of wrapping.
        ch->fFrameHead.Size = Length > static_cast<uint32_t>(INT32_MAX) ? -1 : static_cast<int32_t>(Length);
        for (int i = 0; i < 4; ++i) ch->fFrameHead.Extra[i] = 0;
        const bool ok = ch->ReadStream();
        ch->fPacketData = nullptr;  // the driver's buffer is valid only during the call
        return ok ? 0 : Failure;
    } catch (...) {
        return Failure;
    }
}

}  // namespace

int DSPReadNotifyHE(int Channel, void* Context) { return ReadNotify(DSP_HIGHEASY, Channel, Context); }
int DSPReadNotifyJP(int Channel, void* Context) { return ReadNotify(DSP_JINPENG, Channel, Context); }

int DSPDirectReadHW(int Channel, void* Data, uint32_t Length, uint32_t PacketType, void* Context) {
    return DirectRead<TVAC_Hawell>(DSP_HAWELL, Channel, Data, Length, PacketType, Context, 1);
}

int DSPDirectReadHK(int Channel, void* Data, uint32_t Length, uint32_t PacketType, void* Context) {
    return DirectRead<TVAC_Hikvision>(DSP_HIKVISION, Channel, Data, Length, PacketType, Context,
                                      static_cast<int>(0xC0000003u));
}

TDSP_List::TDSP_List() = default;

// Families are undone in the reverse of the order they came up. The drivers stay up until the last
// channel is freed.
TDSP_List::~TDSP_List() {
    // Callbacks first, so no driver thread reaches a channel being freed.
    for (auto it = fUpOrder.rbegin(); it != fUpOrder.rend(); ++it) Unregister(*it);
    // The tables hold plain pointers to the channels, so they are emptied before those are freed.
    for (auto& t : fFamilyChannels) t.clear();
    while (!fChannels.empty()) {
        // The entry is moved out before the pop, so the channel's destructor runs when the list no
        // longer contains it. A borrowed entry owns nothing and is just dropped.
        TEntry e = std::move(fChannels.back());
        fChannels.pop_back();
    }
    for (auto it = fUpOrder.rbegin(); it != fUpOrder.rend(); ++it) ShutDown(*it);
    // Another list may be the global one; it is left in place.
    if (gDSPList == this) gDSPList = nullptr;
}

// Gives the index into fFamilyChannels. An unknown family gives -1, which must be tested before it
// is used as an index.
int TDSP_List::FamilySlot(uint8_t Family) {
    switch (Family) {
        case DSP_HIGHEASY: return 0;
        case DSP_JINPENG: return 1;
        case DSP_HAWELL: return 2;
        case DSP_HIKVISION: return 3;
        default: return -1;
    }
}

// Takes the driver's channel number within one family, while GetChannel takes a place in the whole
// list. An unknown number gives nullptr with no error message.
TVAC_Abstract* TDSP_List::FamilyChannel(uint8_t Family, int32_t SDKChannel) const {
    const int slot = FamilySlot(Family);
    if (slot < 0) return nullptr;
    const auto& t = fFamilyChannels[slot];
    if (SDKChannel < 0 || SDKChannel >= static_cast<int32_t>(t.size())) return nullptr;
    return t[static_cast<size_t>(SDKChannel)];
}

TVAC_Abstract* TDSP_List::GetChannel(int32_t Index) const {
    if (Index < 0 || Index >= GetCount()) {
        ShowHardwareError(0x1101, rtl::Format("%d", Index));
        return nullptr;
    }
    return fChannels[static_cast<size_t>(Index)].Channel;
}

void TDSP_List::AddChannel(std::unique_ptr<TVAC_Abstract> Channel) {
    if (!Channel) return;
    // The plain pointer is taken first because the move below leaves Channel empty.
    TVAC_Abstract* raw = Channel.get();
    fChannels.push_back({std::move(Channel), raw});
}

// The caller becomes the owner of the channel returned. A borrowed channel also leaves the list
// but gives nullptr, the same as a channel not found, so OwnsChannel has to be asked beforehand to
// tell them apart.
std::unique_ptr<TVAC_Abstract> TDSP_List::RemoveChannel(TVAC_Abstract* Channel) {
    auto it = std::find_if(fChannels.begin(), fChannels.end(), [&](const TEntry& e) { return e.Channel == Channel; });
    if (it == fChannels.end()) return nullptr;
    std::unique_ptr<TVAC_Abstract> removed = std::move(it->Owned);
    fChannels.erase(it);
    return removed;
}

bool TDSP_List::OwnsChannel(const TVAC_Abstract* Channel) const {
    return std::any_of(fChannels.begin(), fChannels.end(),
                       [&](const TEntry& e) { return e.Channel == Channel && e.Owned; });
}

void TDSP_List::AddBorrowedChannel(TVAC_Abstract* Channel) {
    if (Channel) fChannels.push_back({nullptr, Channel});
}

template <class T>
size_t TDSP_List::MakeChannels(uint8_t OverlayMode, int32_t Count) {
    // Returns where the new channels begin, for FamilyUp or Discard. A channel enters the list
    // before it is opened, so the one that fails stays as the last entry: with Count 4 and Open(1)
    // failing, two entries are added.
    const size_t from = fChannels.size();
    for (int32_t i = 0; i < Count; ++i) {
        auto ch = TVAC_Abstract::Create<T>(this, OverlayMode);
        T* opened = ch.get();
        fChannels.push_back({std::move(ch), opened});
        if (!opened->Open(i)) break;
    }
    return from;
}

// Undoes MakeChannels from the newest entry back and leaves the channels before From alone.
// InitBoards calls it before the driver is shut down, so the channels close while the driver is
// still up.
void TDSP_List::Discard(size_t From) {
    while (fChannels.size() > From) {
        TEntry e = std::move(fChannels.back());
        // The last channel made may be the one whose Open failed, so its state is checked first.
        if (e.Channel->IsOpen()) e.Channel->Close();
        fChannels.pop_back();
    }
}

// Records a family as running. This comes before the callback is registered, because until the
// table is filled a callback finds no channel and returns failure.
void TDSP_List::FamilyUp(uint8_t Family, const char* Name, size_t From) {
    fBoardType = Family;
    fBoardName = Name;
    fFamiliesUp |= Family;
    fUpOrder.push_back(Family);
    auto& table = fFamilyChannels[FamilySlot(Family)];
    table.clear();
    // MakeChannels opened the channels with numbers 0, 1, 2 and so on from From, so the place in
    // this table equals the driver's channel number.
    for (size_t i = From; i < fChannels.size(); ++i) table.push_back(fChannels[i].Channel);
}

// Returns true when the family is running. Each failed step shuts the driver down again, after
// discarding any channels made, and leaves ok false, so the error is reported once at the end.
bool TDSP_List::InitBoards(uint8_t Family, uint8_t OverlayMode, uint32_t ColorKey, uint8_t VideoStandard) {
    if (FamilySlot(Family) >= 0 && (fFamiliesUp & Family) != 0) {
        // A switch given twice: the family runs already with its channels and callback.
        TraceFmt(0, "Boards %s are up already", FamilyName(Family));
        return true;
    }
    fOverlayMode = OverlayMode;
    bool ok = false;
    uint32_t info[6] = {};
    switch (Family) {
        case DSP_HIGHEASY: {
            const int n = MP4Sys_InitDSPs();
            if (n == 0) {
                MP4Sys_DeInitDSPs();
                break;
            }
            fSDKVersion = MP4Sys_GetSDKVersion(info);
            if (fSDKVersion != kHEVersion) {
                MP4Sys_DeInitDSPs();
                break;
            }
            std::copy(std::begin(info), std::end(info), fVersionInfo);
            const size_t from = MakeChannels<TVAC_Higheasy>(OverlayMode, MP4Sys_GetTotalDSPs());
            // The driver's channel total after opening must match the count its initialization
            // gave; otherwise the new channels and the driver are undone.
            if (MP4Sys_GetTotalChannels() == n) {
                FamilyUp(Family, "HighEasy", from);
                MP4Sys_RegisterStreamReadCallback(&DSPReadNotifyHE, this);
                ok = true;
            } else {
                Discard(from);
                MP4Sys_DeInitDSPs();
            }
            break;
        }
        case DSP_JINPENG: {
            const int n = JPInitDSPs();
            if (n == 0) {
                JPDeInitDSPs();
                break;
            }
            fSDKVersion = JPGetSdkVersion(info);
            if (fSDKVersion != kJPVersion) {
                JPDeInitDSPs();
                break;
            }
            std::copy(std::begin(info), std::end(info), fVersionInfo);
            const int total = JPGetTotalDSPs();
            const size_t from = MakeChannels<TVAC_Jinpeng>(OverlayMode, total);
            // Jinpeng is judged by the entries added instead: if opening stops at the second of
            // four, 2 differs from 4 and the family is dropped.
            if (static_cast<int>(fChannels.size() - from) == total) {
                FamilyUp(Family, "Jinpeng", from);
                JPRegisterStreamReadCallback(&DSPReadNotifyJP, this);
                ok = true;
            } else {
                Discard(from);
                JPDeInitDSPs();
            }
            break;
        }
        case DSP_HAWELL: {
            const int n = HW_InitDSPs();
            if (n == 0) {
                HW_DeInitDSPs();
                break;
            }
            fSDKVersion = HW_GetSDKVersion(info);
            if (fSDKVersion != kHWVersion) {
                HW_DeInitDSPs();
                break;
            }
            std::copy(std::begin(info), std::end(info), fVersionInfo);
            // Hawell runs without overlay whatever the caller asked for, and its channels are made
            // with mode 0.
            fOverlayMode = OVERLAY_MODE_OFF;
            HW_SetPreviewOverlayMode(0);
            const size_t from = MakeChannels<TVAC_Hawell>(0, HW_GetTotalDSPs());
            if (HW_GetTotalChannels() == n) {
                FamilyUp(Family, "Hawell", from);
                HW_RegisterStreamDirectReadCallback(&DSPDirectReadHW, this);
                ok = true;
            } else {
                Discard(from);
                HW_DeInitDSPs();
            }
            break;
        }
        case DSP_HIKVISION: {
            // The standard is set before InitDSPs; a value other than the three known ones is
            // replaced by 0x80000000.
            const bool known = VideoStandard == VSTD_NTSC || VideoStandard == VSTD_PAL ||
                               VideoStandard == VSTD_SECAM;
            ::SetDefaultVideoStandard(known ? VideoStandard : static_cast<int>(0x80000000u));
            const int n = ::InitDSPs();
            if (n == 0) {
                ::DeInitDSPs();
                break;
            }
            fSDKVersion = static_cast<uint32_t>(::GetSDKVersion(info));
            std::copy(std::begin(info), std::end(info), fVersionInfo);
            // The result must be 0 and the three words checked must match; one difference rejects
            // the driver.
            if (fSDKVersion != 0 || info[0] != 0x422 || info[2] != 0x200 || info[4] != 0x422) {
                ::DeInitDSPs();
                break;
            }
            // The overlay colour goes to this family's driver, so it is the active one now.
            const uint8_t previous = fBoardType;
            // SetOverlayColor chooses the driver by fBoardType, which FamilyUp would set only
            // later. The previous family is put back if this one has no channels.
            fBoardType = Family;
            const int c = ::GetEncodeChannelCount();
            ::GetDecodeChannelCount();
            ::GetDisplayChannelCount();
            uint8_t overlay = OverlayMode;
            if (overlay) {
                SetOverlayColor(ColorKey);
                // A nonzero result means the driver did not take overlay mode, so the channels are
                // made without it and the family still comes up.
                if (::SetPreviewOverlayMode(1) != 0) overlay = 0;
            }
            fOverlayMode = overlay;
            const size_t from = MakeChannels<TVAC_Hikvision>(overlay, c);
            // Only an encode channel count of 0 drops the family here.
            if (c != 0) {
                FamilyUp(Family, "Hikvision", from);
                ::RegisterStreamDirectReadCallback(&DSPDirectReadHK, this);
                ok = true;
            } else {
                fBoardType = previous;
                Discard(from);
                ::DeInitDSPs();
            }
            break;
        }
        default:
            break;
    }
    if (!ok) {
        // An unknown family also ends here, with an empty name in the message.
        ShowHardwareError(0x1100, FamilyName(Family));
        return false;
    }
    // The first list to bring a family up becomes the global one. The loop then covers all its
    // channels, including those of families started earlier.
    if (!gDSPList) gDSPList = this;
    for (int32_t i = 0; i < gDSPList->GetCount(); ++i) gDSPList->fChannels[static_cast<size_t>(i)].Channel->SetNoSignalLanguage(1);
    return true;
}

// The colour goes to one driver, that of the family brought up last, and is remembered only when
// the call gives 0. The Jinpeng result is not read, so its colour is always remembered.
void TDSP_List::SetOverlayColor(uint32_t ColorKey) {
    int rc = 0;
    switch (fBoardType) {
        case DSP_HIGHEASY: rc = MP4Sys_SetOverlayColorKey(ColorKey); break;
        case DSP_JINPENG: JPSetOverlayColorKey(ColorKey); break;
        case DSP_HAWELL: rc = HW_SetOverlayColorKey(ColorKey); break;
        case DSP_HIKVISION: rc = ::SetOverlayColorKey(ColorKey); break;
        default: ShowHardwareError(0x1102, "SetOverlayColor"); return;
    }
    if (rc == 0) fColorKey = ColorKey;
}

bool TDSP_List::SetPreviewRange(uint8_t Mode, const TPreviewModeSet& States, int32_t First, int32_t Last,
                                int32_t Monitor) {
    const int32_t count = GetCount();
    if (First < 0) First = 0;
    // Negative bounds stand for the ends of the list: with 8 channels, -1 and -1 cover 0 to 7. A
    // Last of 8 is refused, not cut to 7.
    if (Last < 0) Last = count - 1;
    if (count == 0 || First > Last || Last > count - 1) return false;
    // The monitor matters only when one is named and the layout has several; otherwise channels
    // without a cell are included too.
    const bool oneMonitor = Monitor < 0 || !fScreenLayout || fScreenLayout->MonitorCount() == 1;
    for (int32_t i = First; i <= Last; ++i) {
        TVAC_Abstract* ch = fChannels[static_cast<size_t>(i)].Channel;
        // An empty set lets every mode through. The size is compared first so that test is not
        // asked about a mode outside the set.
        if (States.any() && (ch->fPreviewMode >= States.size() || !States.test(ch->fPreviewMode))) continue;
        if (!oneMonitor) {
            const int32_t cell = fScreenLayout->CellOfChannel(ch);
            if (cell < 0 || fScreenLayout->MonitorOfCell(cell) != Monitor) continue;
        }
        ch->SetPreview(Mode);
    }
    // True means the range was valid, even if the filters skipped every channel in it.
    return true;
}

// Registering nullptr takes the callback away, together with the list pointer the driver held as
// context.
void TDSP_List::Unregister(uint8_t Family) {
    switch (Family) {
        case DSP_HIGHEASY: MP4Sys_RegisterStreamReadCallback(nullptr, nullptr); break;
        case DSP_JINPENG: JPRegisterStreamReadCallback(nullptr, nullptr); break;
        case DSP_HAWELL: HW_RegisterStreamDirectReadCallback(nullptr, nullptr); break;
        case DSP_HIKVISION: ::RegisterStreamDirectReadCallback(nullptr, nullptr); break;
        default: break;
    }
}

// The destructor calls this once for each family in fUpOrder, after the channels are gone.
void TDSP_List::ShutDown(uint8_t Family) {
    switch (Family) {
        case DSP_HIGHEASY: MP4Sys_DeInitDSPs(); break;
        case DSP_JINPENG: JPDeInitDSPs(); break;
        case DSP_HAWELL: HW_DeInitDSPs(); break;
        case DSP_HIKVISION: ::DeInitDSPs(); break;
        default: break;
    }
}
