/*
 * Binds one Hikvision channel to the shared board steps through kDriver and adds the draw
 * callback, which lives from AfterOpen to ReleaseDriverChannel when there is no video overlay.
 * ReadStream checks and stamps a pushed packet, reserves a ring slot, copies the packet into it
 * and commits. The refusal test comes before the reservation, so an early return leaves no direct
 * write open.
 */
#include "channels/TVAC_Hikvision.h"

#include "channels/BoardStream.h"
#include "channels/SysDSP_HK.h"
#include "core/SysGlobal.h"
#include "core/TSystemTimer.h"

#include <atomic>
#include <cstring>

namespace {

// Shared by the channels, and atomic because the draw callback reads it on the driver's thread
// while SetHikvisionOverlayDraw may change it on another.
std::atomic<THKOverlayDraw> gOverlayDraw{nullptr};

// Draw callback of the driver: the channel's overlay on the picture just painted.
void HKDraw(int, void* dc, void* user) {
    try {
        // One load serves both the null test and the call, so a change in between can't lead to a
        // call through null.
        if (THKOverlayDraw draw = gOverlayDraw.load(); draw && user) draw(static_cast<TVAC_Abstract*>(user), dc);
    } catch (...) {
        // Nothing leaves the driver's callback.
    }
}

// The library's entry points have no prefix.
const TBoardDriver kDriver = {
    .FamilyCode = "PLQ",
    .GetLastErrorNum = &::GetLastErrorNum,
    .ErrorText = &HKErrorText,
    .ChannelOpen = &::ChannelOpen,
    .ChannelClose = &::ChannelClose,
    .ResetDSP = &::ResetDSP,
    .GetBoardInfo = &::GetBoardInfo,
    .GetCapability = &::GetCapability,
    .GetVideoPara = &::GetVideoPara,
    .SetVideoPara = &::SetVideoPara,
    .Ranges = {{{true, 0, 255, 128}, {true, 0, 127, 64}, {true, 0, 127, 64}, {true, 0, 255, 0}}},
    .SetVideoStandard = &::SetVideoStandard,
    .StandardCodes = {-1, 1, 2, -1, 4},
    .StandardsRead = {0, 1, 2, 0, 4},
    // No no-signal language call.
    .StartVideoPreview = &::StartVideoPreview,
    .StopVideoPreview = &::StopVideoPreview,
    .PreviewFormat = 16,
    .PreviewFormatOverlay = 128,
    .StartVideoCapture = &::StartVideoCapture,
    .StopVideoCapture = &::StopVideoCapture,
    .StartMotionDetection = &::StartMotionDetection,
    .StopMotionDetection = &::StopMotionDetection,
    .MotionCell = 32,
    .MotionGrids = {{{0, 0}, {22, 15}, {22, 18}, {0, 0}, {22, 18}}},
    .PacketKind = &HWPacketKind,
    .MotionMode = MOTION_PACKET_HW,
};

}  // namespace

void SetHikvisionOverlayDraw(THKOverlayDraw Draw) { gOverlayDraw = Draw; }

TVAC_Hikvision::TVAC_Hikvision(void* Owner, uint8_t OverlayMode) : TVAC_Board(Owner, OverlayMode, kDriver) {}

TVAC_Hikvision::~TVAC_Hikvision() {
    if (IsOpen()) Close();
}

void TVAC_Hikvision::CalcBufferSize(int32_t& RingSize, int32_t& MaxFrameSize, int32_t SecondsFactor) {
    TVAC_Abstract::CalcBufferSize(RingSize, MaxFrameSize, SecondsFactor);
    fMainFormatCodes[0] = -1;
    fSubFormatCodes[0] = -1;
    const uint32_t type = GetBoardType();
    const bool d1 = type == 2 || type == 3 || type == 4;
    if (d1 || type == 18 || type == 19) {
        // 0xB6 is bits 1, 2, 4, 5 and 7 (2 + 4 + 16 + 32 + 128 = 182), the same indexes that get a
        // code below.
        fMainFormats = 0xB6;
        fMainFormatCodes[1] = 1;
        fMainFormatCodes[2] = 0;
        fMainFormatCodes[4] = 2;
        fMainFormatCodes[5] = 7;
        fMainFormatCodes[7] = 3;
    }
    if (d1) {
        fMainResolution = 7;
        fSubResolution = 2, fSubFormats = 0x06, fSubFormatCodes[1] = 6, fSubFormatCodes[2] = 5;
    } else if (type == 18 || type == 19) {
        fMainResolution = 2;
        fSubResolution = 0, fSubFormats = 0;
    } else {
        fMainFormats = fSubFormats = 0;
        fMainResolution = fSubResolution = 0;
    }
    BoardRingSize(ResolutionFrameBytes(fMainResolution), ResolutionFrameBytes(fSubResolution), SecondsFactor,
                  RingSize, MaxFrameSize);
}

bool TVAC_Hikvision::AfterOpen(int32_t SDKChannel) {
    // With a video overlay nothing is registered and the step succeeds. When registration fails,
    // the driver channel is closed and the handle nulled here, since Open leaves that undoing to
    // this step.
    if (fOverlayMode != OVERLAY_MODE_OFF || CheckSDKResult(::RegisterDrawFun(SDKChannel, &HKDraw, this))) return true;
    ::ChannelClose(Handle());
    fHandle = GetNullHandle();
    ShowHardwareError(0x1003, fName);
    return false;
}

bool TVAC_Hikvision::ReleaseDriverChannel() {
    // The callback goes first, as it carries a pointer to this object; if its removal fails, the
    // driver's close is not called.
    if (fOverlayMode == OVERLAY_MODE_OFF && !CheckSDKResult(::StopRegisterDrawFun(fSDKChannel))) return false;
    return TVAC_Board::ReleaseDriverChannel();
}

bool TVAC_Hikvision::ReadStream() {
    const rtl::TDateTime now = GetNow();
    fFrameTime = now;
    if (!PushedPacketAcceptable()) return false;
    StampHead(now);
    const int32_t size = fFrameHead.Size;
    int32_t capacity = 0;
    fDirectPayload = fFrameBuffer->BeginDirectWrite(&capacity);
    bool ok = false;
    try {
        TFrameKind kind = FK_NONE;
        // MapPacketType comes first, so an unknown type is reported even when no slot was given.
        // The size test guards the memcpy: with a capacity of 1000, a packet of 1001 bytes is
        // dropped.
        if (MapPacketType(static_cast<uint32_t>(fPacketType), kind) && fDirectPayload && size <= capacity) {
            ok = true;
            // The motion event runs on the system's own clock here, not the cached one.
            TakePacketKind(kind, fPacketData, kind == FK_DATA_MOTION ? rtl::SystemNow() : now);
            std::memcpy(fDirectPayload, fPacketData, static_cast<size_t>(size));
        }
    } catch (...) {
        ok = false;
    }
    if (!ok) fDirectPayload = nullptr;
    CommitFrame(fDirectPayload);
    return ok;
}

bool TVAC_Hikvision::IsFullSizePreview() {
    // The window counts only without a video overlay: 704 x 576 passes, 703 x 576 does not. With
    // an overlay the answer is true at any size, even with the preview off.
    if (fOverlayMode == OVERLAY_MODE_OFF && fPreviewMode >= PREVIEW_ON && fPreviewRect.Right - fPreviewRect.Left >= 704 &&
        fPreviewRect.Bottom - fPreviewRect.Top >= 576)
        return true;
    return fOverlayMode != OVERLAY_MODE_OFF;
}
