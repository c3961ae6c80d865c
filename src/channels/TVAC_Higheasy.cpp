/*
 * Binds one HighEasy channel to the shared board steps through kDriver and adds what differs:
 * stream formats by board type, an ordered close and the pulled read. ReadStream reserves a slot
 * in the ring, lets the driver fill it, then classifies the packet and commits the slot, so the
 * payload needs no second copy. Once reserved, the slot must reach CommitFrame, also on failure.
 */
#include "channels/TVAC_Higheasy.h"

#include "channels/BoardStream.h"
#include "channels/SysDSP_HE.h"
#include "core/TSystemTimer.h"

namespace {

// Standards 1, 2 and 4 keep their numbers as driver codes; 0 and 3 have -1 and are ignored.
// Language 1 is sent as 1 and language 3 as 0. A 44 x 30 grid of 16-pixel cells covers 704 x 480.
const TBoardDriver kDriver = {
    .FamilyCode = "PLE",
    .GetLastErrorNum = &MP4Sys_GetLastErrorNum,
    .ErrorText = &HEErrorText,
    .ChannelOpen = &MP4Sys_ChannelOpen,
    .ChannelClose = &MP4Sys_ChannelClose,
    .ResetDSP = &MP4Sys_ResetDSP,
    .GetBoardInfo = &MP4Sys_GetBoardInfo,
    .GetCapability = &MP4Sys_GetCapability,
    .GetVideoPara = &MP4Sys_GetVideoPara,
    .SetVideoPara = &MP4Sys_SetVideoPara,
    .Ranges = {{{true, 0, 255, 127}, {true, 0, 127, 63}, {true, 0, 127, 63}, {true, 0, 255, 127}}},
    .SetVideoStandard = &MP4Sys_SetVideoStandard,
    .StandardCodes = {-1, 1, 2, -1, 4},
    .StandardsRead = {0, 1, 2, 0, 4},
    .SetLanguage = &MP4Sys_SetLanguage,
    .LanguageCodes = {-1, 1, -1, 0},
    .StartVideoPreview = &MP4Sys_StartVideoPreview,
    .StopVideoPreview = &MP4Sys_StopVideoPreview,
    .PreviewFormat = 8,
    .PreviewFormatOverlay = 8,
    .StartVideoCapture = &MP4Sys_StartVideoCapture,
    .StopVideoCapture = &MP4Sys_StopVideoCapture,
    .StartMotionDetection = &MP4Sys_StartMotionDetection,
    .StopMotionDetection = &MP4Sys_StopMotionDetection,
    .MotionCell = 16,
    .MotionGrids = {{{0, 0}, {44, 30}, {44, 36}, {0, 0}, {44, 36}}},
    .PacketKind = &HEPacketKind,
    .MotionMode = MOTION_PACKET_HE,
};

}  // namespace

TVAC_Higheasy::TVAC_Higheasy(void* Owner, uint8_t OverlayMode) : TVAC_Board(Owner, OverlayMode, kDriver) {}

TVAC_Higheasy::~TVAC_Higheasy() {
    // Closing here, not in a base destructor, keeps this class's ReleaseDriverChannel in effect:
    // virtual calls made from a base destructor no longer reach it.
    if (IsOpen()) Close();
}

void TVAC_Higheasy::CalcBufferSize(int32_t& RingSize, int32_t& MaxFrameSize, int32_t SecondsFactor) {
    TVAC_Abstract::CalcBufferSize(RingSize, MaxFrameSize, SecondsFactor);
    fSubResolution = 1;
    fSubFormats = 0x02;
    fSubFormatCodes[1] = 1;
    switch (GetBoardType()) {
        case 2: fMainResolution = 4, fMainFormats = 0x10, fMainFormatCodes[4] = 2; break;
        // Bit n of a mask stands for resolution n: 7 gives 1 << 7 = 0x80, with its code 4 at index
        // 7.
        case 5: fMainResolution = 7, fMainFormats = 0x80, fMainFormatCodes[7] = 4; break;
        case 13: fMainResolution = 5, fMainFormats = 0x20, fMainFormatCodes[5] = 3; break;
        case 133:
            fMainResolution = 7, fMainFormats = 0x80, fMainFormatCodes[7] = 4;
            fSubFormats = 0x04, fSubFormatCodes[1] = 0, fSubFormatCodes[2] = 0;
            break;
        case 138: fMainResolution = 2, fMainFormats = 0x04, fMainFormatCodes[2] = 0; break;
        default:
            fMainFormats = fSubFormats = 0;
            fMainResolution = fSubResolution = 0;
            fSubFormatCodes[1] = 0;
            break;
    }
    // The second stream's frames are sized as the main stream's.
    const int32_t m = ResolutionFrameBytes(fMainResolution);
    BoardRingSize(m, m, SecondsFactor, RingSize, MaxFrameSize);
}

bool TVAC_Higheasy::ReleaseDriverChannel() {
    SetPreview(PREVIEW_OFF);
    SetCapture(false);
    fMotion->SetEnabled(false);
    return CheckSDKResult(MP4Sys_ChannelClose(Handle()));
}

bool TVAC_Higheasy::ReadStream() {
    const rtl::TDateTime now = GetNow();
    fFrameTime = now;
    StampHead(now);
    int32_t capacity = 0;
    fDirectPayload = fFrameBuffer->BeginDirectWrite(&capacity);
    bool ok = false;
    try {
        if (fDirectPayload && capacity > 0) {
            uint32_t size = static_cast<uint32_t>(capacity), type = 0;
            // size goes in as the slot's room and is read back as the packet's length; 0 or more
            // than MaxFrameSize is refused.
            const int rc = MP4Sys_ReadStreamData(Handle(), fDirectPayload, &size, &type);
            ok = CheckSDKResult(rc) && size > 0 && size <= static_cast<uint32_t>(fFrameBuffer->MaxFrameSize());
            if (ok) {
                fPacketType = static_cast<int32_t>(type);
                // Must be set before TakePacketKind, which takes a motion packet's length from the
                // head.
                fFrameHead.Size = static_cast<int32_t>(size);
                TFrameKind kind = FK_NONE;
                ok = MapPacketType(type, kind);
                if (ok) TakePacketKind(kind, fDirectPayload, now);
            }
        }
    } catch (...) {
        ok = false;
    }
    // Nil makes CommitFrame store nothing while still ending the direct write.
    if (!ok) fDirectPayload = nullptr;
    CommitFrame(fDirectPayload);
    return ok;
}
