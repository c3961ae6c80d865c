#include "channels/TVAC_Higheasy.h"

#include "channels/BoardStream.h"
#include "channels/SysDSP_HE.h"
#include "core/SysGlobal.h"
#include "core/TSystemTimer.h"
#include "platform/rtl/Format.h"

TVAC_Higheasy::TVAC_Higheasy(void* Owner, uint8_t OverlayMode) : TVAC_Abstract(Owner, OverlayMode) {}

TVAC_Higheasy::~TVAC_Higheasy() {
    if (IsOpen()) Close();
}

uint32_t TVAC_Higheasy::GetNullHandle() const { return static_cast<uint32_t>(DSP_NULL_HANDLE); }

bool TVAC_Higheasy::CheckSDKResult(int32_t Code) {
    if (Code == 0) return true;
    uint32_t e1 = 0, e2 = 0;
    MP4Sys_GetLastErrorNum(Handle(), &e1, &e2);
    if (e1 == 0 && e2 == 0) {
        fLastCallOk = 1;
        fLastError.clear();
        return true;
    }
    fLastCallOk = 0;
    fLastError = HardwareErrorText(0x1007, HEErrorText(static_cast<int32_t>(e2 != 0 ? e2 : e1)));
    return false;
}

void TVAC_Higheasy::CalcBufferSize(int32_t& RingSize, int32_t& MaxFrameSize, int32_t SecondsFactor) {
    TVAC_Abstract::CalcBufferSize(RingSize, MaxFrameSize, SecondsFactor);
    fSubResolution = 1;
    fSubFormats = 0x02;
    fSubFormatCodes[1] = 1;
    switch (GetBoardType()) {
        case 2: fMainResolution = 4, fMainFormats = 0x10, fMainFormatCodes[4] = 2; break;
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

bool TVAC_Higheasy::ReadBoardInfo() {
    if (fBoardModel != 0) return true;
    if (IsNull(fHandle)) return false;
    uint32_t type = 0;
    std::array<uint8_t, 16> info{};
    if (!CheckSDKResult(MP4Sys_GetBoardInfo(Handle(), &type, info.data()))) return false;
    fBoardModel = type;
    fBoardInfo = info;
    return true;
}

uint32_t TVAC_Higheasy::GetBoardType() {
    ReadBoardInfo();
    return fBoardModel;
}

void TVAC_Higheasy::GetBoardInfo(std::array<uint8_t, 16>& Info) {
    ReadBoardInfo();
    Info = fBoardInfo;
}

void TVAC_Higheasy::GetHardwareID(std::string& Id) {
    std::array<uint8_t, 16> info{};
    GetBoardInfo(info);
    Id = BoardHardwareID("PLE", BoardSerialText(info), fSDKChannel);
}

bool TVAC_Higheasy::Capability(int Index) {
    if (fCapability[static_cast<size_t>(Index)] == 0 && !IsNull(fHandle)) {
        uint8_t rec[DSP_CAPABILITY_BYTES] = {};
        if (CheckSDKResult(MP4Sys_GetCapability(Handle(), rec)))
            for (size_t i = 0; i < fCapability.size(); ++i) fCapability[i] = rec[i];
    }
    return fCapability[static_cast<size_t>(Index)] != 0;
}

bool TVAC_Higheasy::CapabilityByte0() { return Capability(0); }
bool TVAC_Higheasy::CapabilityByte1() { return Capability(1); }
bool TVAC_Higheasy::CapabilityByte2() { return Capability(2); }

bool TVAC_Higheasy::ReadVideoParams() {
    if (IsNull(fHandle)) return false;
    int std = 0, b = 0, c = 0, s = 0, h = 0;
    if (!CheckSDKResult(MP4Sys_GetVideoPara(Handle(), &std, &b, &c, &s, &h))) return false;
    fVideoParams[vpBrightness].Value = b;
    fVideoParams[vpContrast].Value = c;
    fVideoParams[vpSaturation].Value = s;
    fVideoParams[vpHue].Value = h;
    fVideoStandard = (std == 1 || std == 2 || std == 4) ? static_cast<uint8_t>(std) : 0;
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

bool TVAC_Higheasy::InitVideoParamRanges() {
    SetRange(fVideoParams[vpBrightness], 0, 255, 127);
    SetRange(fVideoParams[vpContrast], 0, 127, 63);
    SetRange(fVideoParams[vpSaturation], 0, 127, 63);
    SetRange(fVideoParams[vpHue], 0, 255, 127);
    return TVAC_Abstract::InitVideoParamRanges();
}

bool TVAC_Higheasy::ApplyVideoParams() {
    if (!IsOpen()) return false;
    TVAC_Abstract::ApplyVideoParams();
    const int b = fVideoParams[vpBrightness].Value, c = fVideoParams[vpContrast].Value,
              s = fVideoParams[vpSaturation].Value, h = fVideoParams[vpHue].Value;
    if (!CheckSDKResult(MP4Sys_SetVideoPara(Handle(), b, c, s, h))) return false;
    if (!ReadVideoParams()) return false;
    return fVideoParams[vpBrightness].Value == b && fVideoParams[vpContrast].Value == c &&
           fVideoParams[vpSaturation].Value == s && fVideoParams[vpHue].Value == h;
}

void TVAC_Higheasy::SetVideoStandard(uint8_t Standard) {
    if (!IsOpen()) {
        ShowHardwareError(0x1008, fName);
        return;
    }
    if (Standard != 1 && Standard != 2 && Standard != 4) return;
    if (!CheckSDKResult(MP4Sys_SetVideoStandard(Handle(), Standard))) return;
    fVideoStandard = Standard;
    InitMotionParams();
}

void TVAC_Higheasy::SetNoSignalLanguage(uint8_t Language) {
    if (!IsNull(fHandle) && (Language == 3 || Language == 1))
        CheckSDKResult(MP4Sys_SetLanguage(Handle(), Language == 3 ? 0 : 1));
    fNoSignalLanguage = Language;
}

void TVAC_Higheasy::InitMotionParams() {
    fMotion->fCellWidth = 16;
    fMotion->fCellHeight = 16;
    switch (fVideoStandard) {
        case 1: fMotion->fColumns = 44, fMotion->fRows = 30; break;
        case 2:
        case 4: fMotion->fColumns = 44, fMotion->fRows = 36; break;
        default: fMotion->fColumns = 0, fMotion->fRows = 0; break;
    }
}

uint8_t TVAC_Higheasy::DoPreview(uint8_t Mode) {
    if (IsNull(fHandle)) return fPreviewMode;
    if (Mode >= 16 && fPreviewMode < 16) {
        const DSP_RECT r{fPreviewRect.Left, fPreviewRect.Top, fPreviewRect.Right, fPreviewRect.Bottom};
        const int rc = MP4Sys_StartVideoPreview(Handle(), static_cast<DSP_HWND>(GetWindowHandle()), &r, fOverlayMode,
                                                8, fPreviewRate);
        return CheckSDKResult(rc) ? Mode : 0;
    }
    if (Mode < 16 && fPreviewMode >= 16)
        return CheckSDKResult(MP4Sys_StopVideoPreview(Handle())) ? Mode : fPreviewMode;
    return fPreviewMode;
}

bool TVAC_Higheasy::DoCapture(bool On) {
    if (IsNull(fHandle)) return !On;
    if (On && !fCapturing) return CheckSDKResult(MP4Sys_StartVideoCapture(Handle()));
    if (!On && fCapturing) return CheckSDKResult(MP4Sys_StopVideoCapture(Handle()));
    return true;
}

bool TVAC_Higheasy::DoMotionDetection(bool On) {
    if (!IsNull(fHandle) && On != fDetectorRunning) {
        const int rc = On ? MP4Sys_StartMotionDetection(Handle()) : MP4Sys_StopMotionDetection(Handle());
        if (CheckSDKResult(rc)) {
            fDetectorRunning = On;
            fMotion->SetEnabled(On);
        }
    }
    return fMotion->Enabled();
}

bool TVAC_Higheasy::Open(int32_t SDKChannel) {
    if (!TVAC_Abstract::Open(SDKChannel)) return false;
    const int h = MP4Sys_ChannelOpen(SDKChannel);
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

bool TVAC_Higheasy::Close() {
    SetPreview(0);
    SetCapture(false);
    fMotion->SetEnabled(false);
    if (!CheckSDKResult(MP4Sys_ChannelClose(Handle()))) return false;
    fDetectorRunning = false;
    fFrameRate = 0;
    return TVAC_Abstract::Close();
}

bool TVAC_Higheasy::Reset() {
    if (!TVAC_Abstract::Reset()) return false;
    return CheckSDKResult(MP4Sys_ResetDSP(fSDKChannel));
}

bool TVAC_Higheasy::ReadStream() {
    const rtl::TDateTime now = GetNow();
    fFrameTime = now;
    fFrameHead.Time = now;
    for (int i = 0; i < 4; ++i) fFrameHead.Extra[i] = 0;
    int32_t capacity = 0;
    fDirectPayload = fFrameBuffer->BeginDirectWrite(&capacity);
    bool ok = false;
    try {
        if (fDirectPayload && capacity > 0) {
            uint32_t size = static_cast<uint32_t>(capacity), type = 0;
            const int rc = MP4Sys_ReadStreamData(Handle(), fDirectPayload, &size, &type);
            ok = CheckSDKResult(rc) && size > 0 && size <= static_cast<uint32_t>(fFrameBuffer->MaxFrameSize());
            if (ok) {
                fPacketType = static_cast<int32_t>(type);
                fFrameHead.Size = static_cast<int32_t>(size);
                TFrameKind kind = FK_NONE;
                if (!HEPacketKind(type, kind)) {
                    ShowHardwareError(0x1009, rtl::Format("%d", fSDKChannel));
                    ok = false;
                } else {
                    fFrameHead.Kind = kind;
                    if (kind == FK_DATA_MOTION)
                        ProcessBoardMotion(*this, 1, static_cast<const uint8_t*>(fDirectPayload), fFrameHead.Size,
                                           fFrameTime.load());
                }
            }
        }
    } catch (...) {
        ok = false;
    }
    if (!ok) fDirectPayload = nullptr;
    try {
        fFrameBuffer->WriteFrame(fDirectPayload, fFrameHead);
    } catch (const std::exception&) {
        // The frame does not fit: dropped, the next packet goes on as usual.
    }
    return ok;
}
