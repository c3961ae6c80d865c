#include "channels/TVAC_Hikvision.h"

#include "channels/BoardStream.h"
#include "channels/SysDSP_HK.h"
#include "core/SysGlobal.h"
#include "core/TSystemTimer.h"
#include "platform/rtl/Format.h"

#include <atomic>
#include <cstring>

namespace {

std::atomic<THKOverlayDraw> gOverlayDraw{nullptr};

// Draw callback of the driver: the channel's overlay on the picture just painted.
void HKDraw(int, void* dc, void* user) {
    try {
        if (THKOverlayDraw draw = gOverlayDraw.load(); draw && user) draw(static_cast<TVAC_Abstract*>(user), dc);
    } catch (...) {
        // Nothing leaves the driver's callback.
    }
}

}  // namespace

void SetHikvisionOverlayDraw(THKOverlayDraw Draw) { gOverlayDraw = Draw; }

TVAC_Hikvision::TVAC_Hikvision(void* Owner, uint8_t OverlayMode) : TVAC_Abstract(Owner, OverlayMode) {}

TVAC_Hikvision::~TVAC_Hikvision() {
    if (IsOpen()) Close();
}

uint32_t TVAC_Hikvision::GetNullHandle() const { return static_cast<uint32_t>(DSP_NULL_HANDLE); }

bool TVAC_Hikvision::CheckSDKResult(int32_t Code) {
    if (Code == 0) return true;
    uint32_t e1 = 0, e2 = 0;
    ::GetLastErrorNum(Handle(), &e1, &e2);
    if (e1 == 0 && e2 == 0) {
        fLastCallOk = 1;
        fLastError.clear();
        return true;
    }
    fLastCallOk = 0;
    fLastError = HardwareErrorText(0x1007, HKErrorText(static_cast<int32_t>(e2 != 0 ? e2 : e1)));
    return false;
}

void TVAC_Hikvision::CalcBufferSize(int32_t& RingSize, int32_t& MaxFrameSize, int32_t SecondsFactor) {
    TVAC_Abstract::CalcBufferSize(RingSize, MaxFrameSize, SecondsFactor);
    fMainFormatCodes[0] = -1;
    fSubFormatCodes[0] = -1;
    const uint32_t type = GetBoardType();
    const bool d1 = type == 2 || type == 3 || type == 4;
    if (d1 || type == 18 || type == 19) {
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

bool TVAC_Hikvision::ReadBoardInfo() {
    if (fBoardModel != 0) return true;
    if (IsNull(fHandle)) return false;
    uint32_t type = 0;
    std::array<uint8_t, 16> info{};
    if (!CheckSDKResult(::GetBoardInfo(Handle(), &type, info.data()))) return false;
    fBoardModel = type;
    fBoardInfo = info;
    return true;
}

uint32_t TVAC_Hikvision::GetBoardType() {
    ReadBoardInfo();
    return fBoardModel;
}

void TVAC_Hikvision::GetBoardInfo(std::array<uint8_t, 16>& Info) {
    ReadBoardInfo();
    Info = fBoardInfo;
}

void TVAC_Hikvision::GetHardwareID(std::string& Id) {
    std::array<uint8_t, 16> info{};
    GetBoardInfo(info);
    Id = BoardHardwareID("PLQ", BoardSerialText(info), fSDKChannel);
}

bool TVAC_Hikvision::Capability(int Index) {
    if (fCapability[static_cast<size_t>(Index)] == 0 && !IsNull(fHandle)) {
        uint8_t rec[DSP_CAPABILITY_BYTES] = {};
        if (CheckSDKResult(::GetCapability(Handle(), rec)))
            for (size_t i = 0; i < fCapability.size(); ++i) fCapability[i] = rec[i];
    }
    return fCapability[static_cast<size_t>(Index)] != 0;
}

bool TVAC_Hikvision::CapabilityByte0() { return Capability(0); }
bool TVAC_Hikvision::CapabilityByte1() { return Capability(1); }
bool TVAC_Hikvision::CapabilityByte2() { return Capability(2); }

bool TVAC_Hikvision::ReadVideoParams() {
    if (IsNull(fHandle)) return false;
    int std = 0, b = 0, c = 0, s = 0, h = 0;
    if (!CheckSDKResult(::GetVideoPara(Handle(), &std, &b, &c, &s, &h))) return false;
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

bool TVAC_Hikvision::InitVideoParamRanges() {
    SetRange(fVideoParams[vpBrightness], 0, 255, 128);
    SetRange(fVideoParams[vpContrast], 0, 127, 64);
    SetRange(fVideoParams[vpSaturation], 0, 127, 64);
    SetRange(fVideoParams[vpHue], 0, 255, 0);
    return TVAC_Abstract::InitVideoParamRanges();
}

bool TVAC_Hikvision::ApplyVideoParams() {
    if (!IsOpen()) return false;
    TVAC_Abstract::ApplyVideoParams();
    const int b = fVideoParams[vpBrightness].Value, c = fVideoParams[vpContrast].Value,
              s = fVideoParams[vpSaturation].Value, h = fVideoParams[vpHue].Value;
    if (!CheckSDKResult(::SetVideoPara(Handle(), b, c, s, h))) return false;
    if (!ReadVideoParams()) return false;
    return fVideoParams[vpBrightness].Value == b && fVideoParams[vpContrast].Value == c &&
           fVideoParams[vpSaturation].Value == s && fVideoParams[vpHue].Value == h;
}

void TVAC_Hikvision::SetVideoStandard(uint8_t Standard) {
    if (!IsOpen()) {
        ShowHardwareError(0x1008, fName);
        return;
    }
    if (Standard != 1 && Standard != 2 && Standard != 4) return;
    if (!CheckSDKResult(::SetVideoStandard(Handle(), Standard))) return;
    fVideoStandard = Standard;
    InitMotionParams();
}

void TVAC_Hikvision::SetNoSignalLanguage(uint8_t Language) { fNoSignalLanguage = Language; }

void TVAC_Hikvision::InitMotionParams() {
    fMotion->fCellWidth = 32;
    fMotion->fCellHeight = 32;
    switch (fVideoStandard) {
        case 1: fMotion->fColumns = 22, fMotion->fRows = 15; break;
        case 2:
        case 4: fMotion->fColumns = 22, fMotion->fRows = 18; break;
        default: fMotion->fColumns = 0, fMotion->fRows = 0; break;
    }
}

uint8_t TVAC_Hikvision::DoPreview(uint8_t Mode) {
    if (IsNull(fHandle)) return fPreviewMode;
    if (Mode >= 16 && fPreviewMode < 16) {
        const DSP_RECT r{fPreviewRect.Left, fPreviewRect.Top, fPreviewRect.Right, fPreviewRect.Bottom};
        const int rc = ::StartVideoPreview(Handle(), static_cast<DSP_HWND>(GetWindowHandle()), &r, fOverlayMode,
                                                fOverlayMode != 0 ? 128 : 16, fPreviewRate);
        return CheckSDKResult(rc) ? Mode : 0;
    }
    if (Mode < 16 && fPreviewMode >= 16)
        return CheckSDKResult(::StopVideoPreview(Handle())) ? Mode : fPreviewMode;
    return fPreviewMode;
}

bool TVAC_Hikvision::DoCapture(bool On) {
    if (IsNull(fHandle)) return !On;
    if (On && !fCapturing) return CheckSDKResult(::StartVideoCapture(Handle()));
    if (!On && fCapturing) return CheckSDKResult(::StopVideoCapture(Handle()));
    return true;
}

bool TVAC_Hikvision::DoMotionDetection(bool On) {
    if (!IsNull(fHandle) && On != fDetectorRunning) {
        const int rc = On ? ::StartMotionDetection(Handle()) : ::StopMotionDetection(Handle());
        if (CheckSDKResult(rc)) {
            fDetectorRunning = On;
            fMotion->SetEnabled(On);
        }
    }
    return fMotion->Enabled();
}

bool TVAC_Hikvision::Open(int32_t SDKChannel) {
    if (!TVAC_Abstract::Open(SDKChannel)) return false;
    const int h = ::ChannelOpen(SDKChannel);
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
    if (fOverlayMode == 0 && !CheckSDKResult(::RegisterDrawFun(SDKChannel, &HKDraw, this))) {
        ::ChannelClose(Handle());
        fHandle = GetNullHandle();
        ShowHardwareError(0x1003, fName);
        return false;
    }
    fFrameRate = fVideoStandard == 1 ? 30 : 25;
    DoMotionDetection(true);
    return true;
}

bool TVAC_Hikvision::Close() {
    if (fOverlayMode == 0 && !CheckSDKResult(::StopRegisterDrawFun(fSDKChannel))) return false;
    if (!CheckSDKResult(::ChannelClose(Handle()))) return false;
    // The driver's channel is gone with its preview, encoder and detector.
    fDetectorRunning = false;
    fCapturing = 0;
    fPreviewMode = 0;
    fFrameRate = 0;
    return TVAC_Abstract::Close();
}

bool TVAC_Hikvision::Reset() {
    if (!TVAC_Abstract::Reset()) return false;
    return CheckSDKResult(::ResetDSP(fSDKChannel));
}

bool TVAC_Hikvision::ReadStream() {
    const rtl::TDateTime now = GetNow();
    fFrameTime = now;
    const int32_t size = fFrameHead.Size;
    if (!fPacketData || !fPacketContext || size <= 0 || size > fFrameBuffer->MaxFrameSize()) return false;
    fFrameHead.Time = now;
    for (int i = 0; i < 4; ++i) fFrameHead.Extra[i] = 0;
    int32_t capacity = 0;
    fDirectPayload = fFrameBuffer->BeginDirectWrite(&capacity);
    bool ok = false;
    try {
        TFrameKind kind = FK_NONE;
        if (!HWPacketKind(static_cast<uint32_t>(fPacketType), kind)) {
            ShowHardwareError(0x1009, rtl::Format("%d", fSDKChannel));
        } else if (fDirectPayload && size <= capacity) {
            ok = true;
            fFrameHead.Kind = kind;
            if (kind == FK_DATA_MOTION)
                ProcessBoardMotion(*this, 2, static_cast<const uint8_t*>(fPacketData), size, rtl::SystemNow());
            std::memcpy(fDirectPayload, fPacketData, static_cast<size_t>(size));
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

bool TVAC_Hikvision::IsFullSizePreview() {
    if (fOverlayMode == 0 && fPreviewMode >= 16 && fPreviewRect.Right - fPreviewRect.Left >= 704 &&
        fPreviewRect.Bottom - fPreviewRect.Top >= 576)
        return true;
    return fOverlayMode != 0;
}
