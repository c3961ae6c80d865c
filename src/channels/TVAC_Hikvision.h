// TVAC_Hikvision: one channel of a Hikvision capture board (hk_dsp). The driver pushes each
// packet through its direct-read callback; ReadStream copies it into a slot reserved in the
// channel's frame ring. Without a video overlay the driver calls the channel's draw callback
// after each picture it paints, so the channel overlay is drawn on the live picture.
//
// The channel starts the board's motion detector when it opens (fDetectorRunning) and sets
// its encoder frame rate from the video standard (25 PAL, 30 NTSC), so SetCapture(True)
// starts the encoder.
#pragma once

#include "channels/TVAC_Abstract.h"

// Draws the overlay of Channel on the picture the driver just painted (Dc: the driver's
// drawing context, a QPainter* of the simulated library). Installed by the overlay work;
// none: nothing is drawn. Called on the driver's thread.
using THKOverlayDraw = void (*)(TVAC_Abstract* Channel, void* Dc);
void SetHikvisionOverlayDraw(THKOverlayDraw Draw);

class TVAC_Hikvision : public TVAC_Abstract {
public:
    TVAC_Hikvision(void* Owner, uint8_t OverlayMode);
    ~TVAC_Hikvision() override;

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
    bool IsFullSizePreview() override;

    // The board's motion detector runs (started by Open).
    bool fDetectorRunning = false;

private:
    int Handle() const { return static_cast<int>(fHandle); }
    bool ReadBoardInfo();
    bool Capability(int Index);
};
