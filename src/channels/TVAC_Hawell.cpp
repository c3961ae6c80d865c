/*
 * Binds one Hawell channel to the shared board steps through kDriver and supplies what differs:
 * stream formats by board type, start values for the picture parameters, a video standard written
 * to a file, and the packet path. A pushed packet is checked, stamped, classified and committed
 * straight from the driver's memory, in that order, because the head is written to the ring as the
 * earlier steps left it.
 */
#include "channels/TVAC_Hawell.h"

#include "channels/BoardStream.h"
#include "channels/SysDSP_HW.h"
#include "core/TSystemTimer.h"
#include "core/TTrace.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/TMemIniFile.h"

namespace {

// SetVideoStandard stays nil, so the standard goes through SendVideoStandard. The codes written
// and read differ: standard 1 is written as 0 but read back from 3, standard 2 is written as 1 and
// read back from 2. A motion grid of 22 x 18 cells of 32 pixels covers 704 x 576.
const TBoardDriver kDriver = {
    .FamilyCode = "PLN",
    .GetLastErrorNum = &HW_GetLastErrorNum,
    .ErrorText = &HWErrorText,
    .ChannelOpen = &HW_ChannelOpen,
    .ChannelClose = &HW_ChannelClose,
    .ResetDSP = &HW_ResetDSP,
    .GetBoardInfo = &HW_GetBoardInfo,
    .GetCapability = &HW_GetCapability,
    .GetVideoPara = &HW_GetVideoPara,
    .SetVideoPara = &HW_SetVideoPara,
    .Ranges = {{{true, -128, 127, 0}, {true, 0, 255, 127}, {true, 0, 255, 127}, {}}},
    .StandardCodes = {-1, 0, 1, -1, 1},
    .StandardsRead = {0, 0, 2, 1, 0},
    .SetLanguage = &HW_SetVideoSignalLanguage,
    .LanguageCodes = {-1, 1, -1, 0},
    .StartVideoPreview = &HW_StartVideoPreview,
    .StopVideoPreview = &HW_StopVideoPreview,
    .PreviewOverlayAsFlag = true,
    .StartVideoCapture = &HW_StartVideoCapture,
    .StopVideoCapture = &HW_StopVideoCapture,
    .StartMotionDetection = &HW_StartMotionDetection,
    .StopMotionDetection = &HW_StopMotionDetection,
    .MotionCell = 32,
    .MotionGrids = {{{0, 0}, {22, 15}, {22, 18}, {0, 0}, {0, 0}}},
    .PacketKind = &HWPacketKind,
    .MotionMode = MOTION_PACKET_HW,
};

}  // namespace

TVAC_Hawell::TVAC_Hawell(void* Owner, uint8_t OverlayMode) : TVAC_Board(Owner, OverlayMode, kDriver) {}

TVAC_Hawell::~TVAC_Hawell() {
    if (IsOpen()) Close();
}

void TVAC_Hawell::CalcBufferSize(int32_t& RingSize, int32_t& MaxFrameSize, int32_t SecondsFactor) {
    TVAC_Abstract::CalcBufferSize(RingSize, MaxFrameSize, SecondsFactor);
    fMainFormatCodes[0] = -1;
    fSubFormatCodes[0] = -1;
    switch (GetBoardType()) {
        case 0x4004:
        case 0x4006:
        case 0x400C:
            // A format mask has one bit for each resolution index: resolution 2 gives 1 << 2 =
            // 0x04, and its code is kept at index 2.
            fMainResolution = 2, fMainFormats = 0x04, fMainFormatCodes[2] = 0;
            fSubResolution = 0, fSubFormats = 0;
            break;
        default:
            fMainFormats = fSubFormats = 0;
            fMainResolution = fSubResolution = 0;
            break;
    }
    BoardRingSize(ResolutionFrameBytes(fMainResolution), ResolutionFrameBytes(fSubResolution), SecondsFactor,
                  RingSize, MaxFrameSize);
}

bool TVAC_Hawell::CapabilityByte2() { return false; }

bool TVAC_Hawell::InitVideoParamRanges() {
    bool ok = TVAC_Board::InitVideoParamRanges();
    if (ok) {
        int b = 0, c = 0, s = 0, h = 0;
        // The driver's values replace the table's (brightness 0, contrast and saturation 127), so
        // this has to follow the base call.
        ok = CheckSDKResult(HW_GetDefaultVideoPara(Handle(), &b, &c, &s, &h));
        if (ok) {
            fVideoParams[vpBrightness].Value = b;
            fVideoParams[vpContrast].Value = c;
            fVideoParams[vpSaturation].Value = s;
            fVideoParams[vpHue].Value = h;
        }
    }
    return ok;
}

bool TVAC_Hawell::SendVideoStandard(uint8_t Standard, int Code) {
    if (Standard != fVideoStandard) {
        // The driver reads its standard from this file when it starts.
        rtl::TMemIniFile cfg(rtl::Format("%sSDKConfig.ini", os::GetProgramFolder()));
        cfg.WriteInteger("VideoParameter", "VideoStandard", Code);
        // WriteInteger changes only the copy in memory; UpdateFile puts it on disk.
        if (!cfg.UpdateFile()) TraceFmt(1, "Hawell: can't write %s", cfg.FileName());
    }
    // Also for the standard the driver reported at the open: the grid follows it.
    return true;
}

bool TVAC_Hawell::ReadStream() {
    const rtl::TDateTime now = GetNow();
    fFrameTime = now;
    if (!PushedPacketAcceptable()) return false;
    StampHead(now);
    bool ok = false;
    try {
        TFrameKind kind = FK_NONE;
        ok = MapPacketType(static_cast<uint32_t>(fPacketType), kind);
        if (ok) TakePacketKind(kind, fPacketData, now);
    } catch (...) {
        ok = false;
    }
    // An unknown type or an exception commits nil, which stores nothing but still runs the closing
    // step.
    CommitFrame(ok ? fPacketData : nullptr);
    return ok;
}
