/*
 * Binds one Jinpeng channel to the shared board steps for live view only: the table names no
 * encoder, motion or packet calls, so the ring sizes are constants and ReadStream gives false. The
 * serial record read by FetchBoardInfo supplies both the board model and the hardware identifier.
 */
#include "channels/TVAC_Jinpeng.h"

#include <cstring>

#include "channels/BoardStream.h"
#include "channels/SysDSP_JP.h"
#include "platform/rtl/Format.h"

namespace {

// With no GetLastErrorNum, a call's non-zero result is itself the error number. Standard 1 is code
// 1 and standard 2 is code 0, in both directions.
const TBoardDriver kDriver = {
    .FamilyCode = "JP",
    .LiveViewOnly = true,
    .SecondsFactor = 60,
    .ErrorText = &JPErrorText,
    .ChannelOpen = &JPDSPOpen,
    .ChannelClose = &JPDSPClose,
    .ResetDSP = &JPResetDSP,
    .GetVideoPara = &JPGetVideoPara,
    .SetVideoPara = &JPSetVideoPara,
    .Ranges = {{{true, 0, 255, 128}, {true, 0, 255, 235}, {true, 0, 127, 64}, {}}},
    .SetVideoStandard = &JPSetVideoStandard,
    .StandardCodes = {-1, 1, 0, -1, -1},
    .StandardsRead = {2, 1, 0, 0, 0},
    .SetLanguage = &JPSelectNoVideoSignalLanguage,
    .LanguageCodes = {-1, 1, -1, 2},
    .StartVideoPreview = &JPBeginVideoPreview,
    .StopVideoPreview = &JPStopVideoPreview,
};

}  // namespace

TVAC_Jinpeng::TVAC_Jinpeng(void* Owner, uint8_t OverlayMode) : TVAC_Board(Owner, OverlayMode, kDriver) {}

TVAC_Jinpeng::~TVAC_Jinpeng() {
    if (IsOpen()) Close();
}

void TVAC_Jinpeng::CalcBufferSize(int32_t& RingSize, int32_t& MaxFrameSize, int32_t SecondsFactor) {
    TVAC_Abstract::CalcBufferSize(RingSize, MaxFrameSize, SecondsFactor);
    RingSize = kRingSize;
    MaxFrameSize = kMaxFrame;
}

bool TVAC_Jinpeng::FetchBoardInfo() {
    uint32_t words[DSP_JP_SERIAL_WORDS] = {};
    if (!CheckSDKResult(JPGetBoardSerialNumber(Handle(), words))) return false;
    // The model is derived, not read: words 0x12 and 0x10 give 0x02.
    fBoardModel = words[2] ^ words[3];
    std::memcpy(fBoardInfo.data(), words, fBoardInfo.size());
    return true;
}

void TVAC_Jinpeng::GetHardwareID(std::string& Id) {
    Id.clear();
    if (!ReadBoardInfo()) return;
    uint32_t w0 = 0, w1 = 0;
    std::memcpy(&w0, fBoardInfo.data(), 4);
    std::memcpy(&w1, fBoardInfo.data() + 4, 4);
    // Words 1234 and 56 give the serial "1234-56"; a zero second word leaves just "1234".
    Id = BoardHardwareID(kDriver.FamilyCode, w1 ? rtl::Format("%u-%u", w0, w1) : rtl::Format("%u", w0), fSDKChannel);
}

bool TVAC_Jinpeng::CapabilityByte0() { return true; }
bool TVAC_Jinpeng::CapabilityByte1() { return false; }
bool TVAC_Jinpeng::CapabilityByte2() { return false; }

bool TVAC_Jinpeng::DoCapture(bool) { throw rtl::Exception("Функция не тестировалась"); }

bool TVAC_Jinpeng::Reset() {
    if (!TVAC_Abstract::Reset()) return false;
    const bool ok = CheckSDKResult(JPResetDSP(fSDKChannel));
    // Set whatever the driver answered; no language call is made here.
    fNoSignalLanguage = 3;
    return ok;
}

bool TVAC_Jinpeng::ReadStream() { return false; }
