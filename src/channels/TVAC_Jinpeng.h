// TVAC_Jinpeng: one channel of a Jinpeng capture board (jp_Dfrm_dsp). These channels give
// live view only: the encoder frame rate stays 0, so SetCapture(True) never starts the
// (untested) capture; the channel has no board motion detection and reads no stream; its
// ring is small because no frame ever reaches it.
#pragma once

#include "channels/TVAC_Abstract.h"

class TVAC_Jinpeng : public TVAC_Abstract {
public:
    TVAC_Jinpeng(void* Owner, uint8_t OverlayMode);
    ~TVAC_Jinpeng() override;

    // Ring and largest frame of a live-view-only channel.
    static constexpr int32_t kRingSize = 64 * 1024;
    static constexpr int32_t kMaxFrame = 16 * 1024;

    void CalcBufferSize(int32_t& RingSize, int32_t& MaxFrameSize, int32_t SecondsFactor) override;
    uint32_t GetNullHandle() const override;
    bool CheckSDKResult(int32_t Code) override;
    uint8_t DoPreview(uint8_t Mode) override;
    // Raises: capture on these boards is not supported.
    bool DoCapture(bool On) override;
    bool DoMotionDetection(bool On) override;  // False
    void InitMotionParams() override;          // nothing
    void GetHardwareID(std::string& Id) override;
    uint32_t GetBoardType() override;
    void GetBoardInfo(std::array<uint8_t, 16>& Info) override;
    bool CapabilityByte0() override;  // True
    bool CapabilityByte1() override;  // False
    bool CapabilityByte2() override;  // False
    bool ReadVideoParams() override;
    bool InitVideoParamRanges() override;
    bool ApplyVideoParams() override;
    void SetVideoStandard(uint8_t Standard) override;
    void SetNoSignalLanguage(uint8_t Language) override;
    bool Open(int32_t SDKChannel) override;
    bool Close() override;
    bool Reset() override;
    bool ReadStream() override;  // False

private:
    int Handle() const { return static_cast<int>(fHandle); }
    bool ReadBoardInfo();
};
