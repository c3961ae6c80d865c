// TVAC_Higheasy: one channel of a HighEasy capture board (he_dsp). The driver is pulled:
// its read-notify callback announces a packet and ReadStream reads it straight into the
// channel's frame ring.
//
// The channel starts the board's motion detector when it opens (fDetectorRunning) and sets
// its encoder frame rate from the video standard (25 PAL, 30 NTSC), so SetCapture(True)
// starts the encoder.
#pragma once

#include "channels/TVAC_Abstract.h"

class TVAC_Higheasy : public TVAC_Abstract {
public:
    TVAC_Higheasy(void* Owner, uint8_t OverlayMode);
    ~TVAC_Higheasy() override;

    void CalcBufferSize(int32_t& RingSize, int32_t& MaxFrameSize, int32_t SecondsFactor) override;
    uint32_t GetNullHandle() const override;
    bool CheckSDKResult(int32_t Code) override;
    uint8_t DoPreview(uint8_t Mode) override;
    bool DoCapture(bool On) override;
    bool DoMotionDetection(bool On) override;
    void InitMotionParams() override;
    void GetHardwareID(std::string& Id) override;
    uint32_t GetBoardType() override;
    void GetBoardInfo(std::array<uint8_t, 16>& Info) override;
    bool CapabilityByte0() override;
    bool CapabilityByte1() override;
    bool CapabilityByte2() override;
    bool ReadVideoParams() override;
    bool InitVideoParamRanges() override;
    bool ApplyVideoParams() override;
    void SetVideoStandard(uint8_t Standard) override;
    void SetNoSignalLanguage(uint8_t Language) override;
    bool Open(int32_t SDKChannel) override;
    bool Close() override;
    bool Reset() override;
    bool ReadStream() override;

    // The board's motion detector runs (started by Open).
    bool fDetectorRunning = false;

private:
    int Handle() const { return static_cast<int>(fHandle); }
    bool ReadBoardInfo();
    bool Capability(int Index);
};
