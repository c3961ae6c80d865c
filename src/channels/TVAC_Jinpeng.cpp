#include "channels/TVAC_Jinpeng.h"

#include <cstring>

#include "channels/BoardStream.h"
#include "channels/SysDSP_JP.h"
#include "core/SysGlobal.h"
#include "platform/rtl/Format.h"

TVAC_Jinpeng::TVAC_Jinpeng(void* Owner, uint8_t OverlayMode) : TVAC_Abstract(Owner, OverlayMode) {}

TVAC_Jinpeng::~TVAC_Jinpeng() {
    if (IsOpen()) Close();
}

uint32_t TVAC_Jinpeng::GetNullHandle() const { return static_cast<uint32_t>(DSP_NULL_HANDLE); }

bool TVAC_Jinpeng::CheckSDKResult(int32_t Code) {
    fLastCallOk = Code == 0 ? 1 : 0;
    fLastError.clear();
    if (Code != 0) fLastError = HardwareErrorText(0x1007, JPErrorText(Code));
    return Code == 0;
}

void TVAC_Jinpeng::CalcBufferSize(int32_t& RingSize, int32_t& MaxFrameSize, int32_t SecondsFactor) {
    TVAC_Abstract::CalcBufferSize(RingSize, MaxFrameSize, SecondsFactor);
    RingSize = kRingSize;
    MaxFrameSize = kMaxFrame;
}

bool TVAC_Jinpeng::ReadBoardInfo() {
    if (fBoardModel != 0) return true;
    if (IsNull(fHandle)) return false;
    uint32_t words[DSP_JP_SERIAL_WORDS] = {};
    if (!CheckSDKResult(JPGetBoardSerialNumber(Handle(), words))) return false;
    fBoardModel = words[2] ^ words[3];
    std::memcpy(fBoardInfo.data(), words, fBoardInfo.size());
    return true;
}

uint32_t TVAC_Jinpeng::GetBoardType() {
    ReadBoardInfo();
    return fBoardModel;
}

void TVAC_Jinpeng::GetBoardInfo(std::array<uint8_t, 16>& Info) {
    ReadBoardInfo();
    Info = fBoardInfo;
}

void TVAC_Jinpeng::GetHardwareID(std::string& Id) {
    Id.clear();
    if (!ReadBoardInfo()) return;
    uint32_t w0 = 0, w1 = 0;
    std::memcpy(&w0, fBoardInfo.data(), 4);
    std::memcpy(&w1, fBoardInfo.data() + 4, 4);
    Id = BoardHardwareID("JP", w1 ? rtl::Format("%u-%u", w0, w1) : rtl::Format("%u", w0), fSDKChannel);
}

bool TVAC_Jinpeng::CapabilityByte0() { return true; }
bool TVAC_Jinpeng::CapabilityByte1() { return false; }
bool TVAC_Jinpeng::CapabilityByte2() { return false; }

bool TVAC_Jinpeng::ReadVideoParams() {
    if (IsNull(fHandle)) return false;
    int std = 0, b = 0, c = 0, s = 0, h = 0;
    if (!CheckSDKResult(JPGetVideoPara(Handle(), &std, &b, &c, &s, &h))) return false;
    fVideoParams[vpBrightness].Value = b;
    fVideoParams[vpContrast].Value = c;
    fVideoParams[vpSaturation].Value = s;
    fVideoParams[vpHue].Value = h;
    fVideoStandard = std == 0 ? 2 : (std == 1 ? 1 : 0);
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

bool TVAC_Jinpeng::InitVideoParamRanges() {
    SetRange(fVideoParams[vpBrightness], 0, 255, 128);
    SetRange(fVideoParams[vpContrast], 0, 255, 235);
    SetRange(fVideoParams[vpSaturation], 0, 127, 64);
    return TVAC_Abstract::InitVideoParamRanges();
}

bool TVAC_Jinpeng::ApplyVideoParams() {
    if (!IsOpen()) return false;
    TVAC_Abstract::ApplyVideoParams();
    const int b = fVideoParams[vpBrightness].Value, c = fVideoParams[vpContrast].Value,
              s = fVideoParams[vpSaturation].Value, h = fVideoParams[vpHue].Value;
    if (!CheckSDKResult(JPSetVideoPara(Handle(), b, c, s, h))) return false;
    if (!ReadVideoParams()) return false;
    return fVideoParams[vpBrightness].Value == b && fVideoParams[vpContrast].Value == c &&
           fVideoParams[vpSaturation].Value == s && fVideoParams[vpHue].Value == h;
}

void TVAC_Jinpeng::SetVideoStandard(uint8_t Standard) {
    if (!IsOpen()) {
        ShowHardwareError(0x1008, fName);
        return;
    }
    if (Standard != 1 && Standard != 2) return;
    if (!CheckSDKResult(JPSetVideoStandard(Handle(), Standard == 1 ? 1 : 0))) return;
    fVideoStandard = Standard;
    InitMotionParams();
}

void TVAC_Jinpeng::SetNoSignalLanguage(uint8_t Language) {
    if (!IsNull(fHandle) && (Language == 3 || Language == 1))
        CheckSDKResult(JPSelectNoVideoSignalLanguage(Handle(), Language == 3 ? 2 : 1));
    fNoSignalLanguage = Language;
}

void TVAC_Jinpeng::InitMotionParams() {}

bool TVAC_Jinpeng::DoMotionDetection(bool) { return false; }

uint8_t TVAC_Jinpeng::DoPreview(uint8_t Mode) {
    if (IsNull(fHandle)) return fPreviewMode;
    if (Mode >= 16 && fPreviewMode < 16) {
        const DSP_RECT r{fPreviewRect.Left, fPreviewRect.Top, fPreviewRect.Right, fPreviewRect.Bottom};
        const int rc =
            JPBeginVideoPreview(Handle(), static_cast<DSP_HWND>(GetWindowHandle()), &r, fOverlayMode, 0, fPreviewRate);
        return CheckSDKResult(rc) ? Mode : 0;
    }
    if (Mode < 16 && fPreviewMode >= 16) return CheckSDKResult(JPStopVideoPreview(Handle())) ? Mode : fPreviewMode;
    return fPreviewMode;
}

bool TVAC_Jinpeng::DoCapture(bool) { throw rtl::Exception("Функция не тестировалась"); }

bool TVAC_Jinpeng::Open(int32_t SDKChannel) {
    if (!TVAC_Abstract::Open(SDKChannel)) return false;
    const int h = JPDSPOpen(SDKChannel);
    if (h == DSP_NULL_HANDLE) {
        ShowHardwareError(0x1003, fName);
        fHandle = GetNullHandle();
        return false;
    }
    fHandle = static_cast<uint32_t>(h);
    int32_t size = 0, maxFrame = 0;
    CalcBufferSize(size, maxFrame, 60);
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
    return true;
}

bool TVAC_Jinpeng::Close() {
    if (!CheckSDKResult(JPDSPClose(Handle()))) return false;
    fPreviewMode = 0;
    return TVAC_Abstract::Close();
}

bool TVAC_Jinpeng::Reset() {
    if (!TVAC_Abstract::Reset()) return false;
    const bool ok = CheckSDKResult(JPResetDSP(fSDKChannel));
    fNoSignalLanguage = 3;
    return ok;
}

bool TVAC_Jinpeng::ReadStream() { return false; }
