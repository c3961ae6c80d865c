#include "channels/TVAC_Hawell.h"

#include "channels/BoardStream.h"
#include "channels/SysDSP_HW.h"
#include "core/SysGlobal.h"
#include "core/TSystemTimer.h"
#include "core/TTrace.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/TMemIniFile.h"

TVAC_Hawell::TVAC_Hawell(void* Owner, uint8_t OverlayMode) : TVAC_Abstract(Owner, OverlayMode) {}

TVAC_Hawell::~TVAC_Hawell() {
    if (IsOpen()) Close();
}

uint32_t TVAC_Hawell::GetNullHandle() const { return static_cast<uint32_t>(DSP_NULL_HANDLE); }

bool TVAC_Hawell::CheckSDKResult(int32_t Code) {
    if (Code == 0) return true;
    uint32_t e1 = 0, e2 = 0;
    HW_GetLastErrorNum(Handle(), &e1, &e2);
    if (e1 == 0 && e2 == 0) {
        fLastCallOk = 1;
        fLastError.clear();
        return true;
    }
    fLastCallOk = 0;
    fLastError = HardwareErrorText(0x1007, HWErrorText(static_cast<int32_t>(e2 != 0 ? e2 : e1)));
    return false;
}

void TVAC_Hawell::CalcBufferSize(int32_t& RingSize, int32_t& MaxFrameSize, int32_t SecondsFactor) {
    TVAC_Abstract::CalcBufferSize(RingSize, MaxFrameSize, SecondsFactor);
    fMainFormatCodes[0] = -1;
    fSubFormatCodes[0] = -1;
    switch (GetBoardType()) {
        case 0x4004:
        case 0x4006:
        case 0x400C:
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

bool TVAC_Hawell::ReadBoardInfo() {
    if (fBoardModel != 0) return true;
    if (IsNull(fHandle)) return false;
    uint32_t type = 0;
    std::array<uint8_t, 16> info{};
    if (!CheckSDKResult(HW_GetBoardInfo(Handle(), &type, info.data()))) return false;
    fBoardModel = type;
    fBoardInfo = info;
    return true;
}

uint32_t TVAC_Hawell::GetBoardType() {
    ReadBoardInfo();
    return fBoardModel;
}

void TVAC_Hawell::GetBoardInfo(std::array<uint8_t, 16>& Info) {
    ReadBoardInfo();
    Info = fBoardInfo;
}

void TVAC_Hawell::GetHardwareID(std::string& Id) {
    std::array<uint8_t, 16> info{};
    GetBoardInfo(info);
    Id = BoardHardwareID("PLN", BoardSerialText(info), fSDKChannel);
}

bool TVAC_Hawell::Capability(int Index) {
    if (fCapability[static_cast<size_t>(Index)] == 0 && !IsNull(fHandle)) {
        uint8_t rec[DSP_CAPABILITY_BYTES] = {};
        if (CheckSDKResult(HW_GetCapability(Handle(), rec)))
            for (size_t i = 0; i < fCapability.size(); ++i) fCapability[i] = rec[i];
    }
    return fCapability[static_cast<size_t>(Index)] != 0;
}

bool TVAC_Hawell::CapabilityByte0() { return Capability(0); }
bool TVAC_Hawell::CapabilityByte1() { return Capability(1); }
bool TVAC_Hawell::CapabilityByte2() { return false; }

bool TVAC_Hawell::ReadVideoParams() {
    if (IsNull(fHandle)) return false;
    int std = 0, b = 0, c = 0, s = 0, h = 0;
    if (!CheckSDKResult(HW_GetVideoPara(Handle(), &std, &b, &c, &s, &h))) return false;
    fVideoParams[vpBrightness].Value = b;
    fVideoParams[vpContrast].Value = c;
    fVideoParams[vpSaturation].Value = s;
    fVideoParams[vpHue].Value = h;
    fVideoStandard = std == 2 ? 2 : (std == 3 ? 1 : 0);
    return true;
}

namespace {
void SetRange(TVideoParam& p, int32_t Min, int32_t Max, int32_t Value) {
    p.Min = Min;
    p.Max = Max;
    p.Value = Value;
    p.Default = Value;
    p.Supported = 1;
}
}  // namespace

bool TVAC_Hawell::InitVideoParamRanges() {
    SetRange(fVideoParams[vpBrightness], -128, 127, 0);
    SetRange(fVideoParams[vpContrast], 0, 255, 127);
    SetRange(fVideoParams[vpSaturation], 0, 255, 127);
    bool ok = TVAC_Abstract::InitVideoParamRanges();
    if (ok) {
        int b = 0, c = 0, s = 0, h = 0;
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

bool TVAC_Hawell::ApplyVideoParams() {
    if (!IsOpen()) return false;
    TVAC_Abstract::ApplyVideoParams();
    const int b = fVideoParams[vpBrightness].Value, c = fVideoParams[vpContrast].Value,
              s = fVideoParams[vpSaturation].Value, h = fVideoParams[vpHue].Value;
    if (!CheckSDKResult(HW_SetVideoPara(Handle(), b, c, s, h))) return false;
    if (!ReadVideoParams()) return false;
    return fVideoParams[vpBrightness].Value == b && fVideoParams[vpContrast].Value == c &&
           fVideoParams[vpSaturation].Value == s && fVideoParams[vpHue].Value == h;
}

void TVAC_Hawell::SetVideoStandard(uint8_t Standard) {
    if (!IsOpen()) {
        ShowHardwareError(0x1008, fName);
        return;
    }
    int value;
    if (Standard == 1) value = 0;
    else if (Standard == 2 || Standard == 4) value = 1;
    else return;
    if (Standard != fVideoStandard) {
        // The driver reads its standard from this file when it starts.
        rtl::TMemIniFile cfg(rtl::Format("%sSDKConfig.ini", os::GetProgramFolder()));
        cfg.WriteInteger("VideoParameter", "VideoStandard", value);
        if (!cfg.UpdateFile()) TraceFmt(1, "Hawell: can't write %s", cfg.FileName());
        fVideoStandard = Standard;
    }
    // Also for the standard the driver reported at the open: the grid follows it.
    InitMotionParams();
}

void TVAC_Hawell::SetNoSignalLanguage(uint8_t Language) {
    if (!IsNull(fHandle) && (Language == 3 || Language == 1))
        CheckSDKResult(HW_SetVideoSignalLanguage(Handle(), Language == 3 ? 0 : 1));
    fNoSignalLanguage = Language;
}

void TVAC_Hawell::InitMotionParams() {
    fMotion->fCellWidth = 32;
    fMotion->fCellHeight = 32;
    switch (fVideoStandard) {
        case 1: fMotion->fColumns = 22, fMotion->fRows = 15; break;
        case 2: fMotion->fColumns = 22, fMotion->fRows = 18; break;
        default: fMotion->fColumns = 0, fMotion->fRows = 0; break;
    }
}

uint8_t TVAC_Hawell::DoPreview(uint8_t Mode) {
    if (IsNull(fHandle)) return fPreviewMode;
    if (Mode >= 16 && fPreviewMode < 16) {
        const DSP_RECT r{fPreviewRect.Left, fPreviewRect.Top, fPreviewRect.Right, fPreviewRect.Bottom};
        const int rc = HW_StartVideoPreview(Handle(), static_cast<DSP_HWND>(GetWindowHandle()), &r, fOverlayMode != 0 ? 1 : 0,
                                                0, fPreviewRate);
        return CheckSDKResult(rc) ? Mode : 0;
    }
    if (Mode < 16 && fPreviewMode >= 16)
        return CheckSDKResult(HW_StopVideoPreview(Handle())) ? Mode : fPreviewMode;
    return fPreviewMode;
}

bool TVAC_Hawell::DoCapture(bool On) {
    if (IsNull(fHandle)) return !On;
    if (On && !fCapturing) return CheckSDKResult(HW_StartVideoCapture(Handle()));
    if (!On && fCapturing) return CheckSDKResult(HW_StopVideoCapture(Handle()));
    return true;
}

bool TVAC_Hawell::DoMotionDetection(bool On) {
    if (!IsNull(fHandle) && On != fDetectorRunning) {
        const int rc = On ? HW_StartMotionDetection(Handle()) : HW_StopMotionDetection(Handle());
        if (CheckSDKResult(rc)) {
            fDetectorRunning = On;
            fMotion->SetEnabled(On);
        }
    }
    return fMotion->Enabled();
}

bool TVAC_Hawell::Open(int32_t SDKChannel) {
    if (!TVAC_Abstract::Open(SDKChannel)) return false;
    const int h = HW_ChannelOpen(SDKChannel);
    if (h == DSP_NULL_HANDLE) {
        ShowHardwareError(0x1003, fName);
        fHandle = GetNullHandle();
        return false;
    }
    fHandle = static_cast<uint32_t>(h);
    int32_t size = 0, maxFrame = 0;
    CalcBufferSize(size, maxFrame, 6);
    if (!fFrameBuffer->SetSize(size, maxFrame)) {
        Close();
        return false;
    }
    if (fVideoParams[vpBrightness].Value + fVideoParams[vpContrast].Value + fVideoParams[vpSaturation].Value +
            fVideoParams[vpHue].Value == 0) {
        ReadVideoParams();
        InitVideoParamRanges();
    }
    SetVideoStandard(2);
    fFrameRate = fVideoStandard == 1 ? 30 : 25;
    DoMotionDetection(true);
    return true;
}

bool TVAC_Hawell::Close() {
    if (!CheckSDKResult(HW_ChannelClose(Handle()))) return false;
    // The driver's channel is gone with its preview, encoder and detector.
    fDetectorRunning = false;
    fCapturing = 0;
    fPreviewMode = 0;
    fFrameRate = 0;
    return TVAC_Abstract::Close();
}

bool TVAC_Hawell::Reset() {
    if (!TVAC_Abstract::Reset()) return false;
    return CheckSDKResult(HW_ResetDSP(fSDKChannel));
}

bool TVAC_Hawell::ReadStream() {
    const rtl::TDateTime now = GetNow();
    fFrameTime = now;
    const int32_t size = fFrameHead.Size;
    if (!fPacketData || !fPacketContext || size <= 0 || size > fFrameBuffer->MaxFrameSize()) return false;
    fFrameHead.Time = now;
    for (int i = 0; i < 4; ++i) fFrameHead.Extra[i] = 0;
    bool ok = false;
    try {
        TFrameKind kind = FK_NONE;
        if (!HWPacketKind(static_cast<uint32_t>(fPacketType), kind)) {
            ShowHardwareError(0x1009, rtl::Format("%d", fSDKChannel));
        } else {
            ok = true;
            fFrameHead.Kind = kind;
            if (kind == FK_DATA_MOTION)
                ProcessBoardMotion(*this, 2, static_cast<const uint8_t*>(fPacketData), size, now);
        }
    } catch (...) {
        ok = false;
    }
    try {
        fFrameBuffer->WriteFrame(ok ? fPacketData : nullptr, fFrameHead);
    } catch (const std::exception&) {
        // The frame does not fit: dropped, the next packet goes on as usual.
    }
    return ok;
}
