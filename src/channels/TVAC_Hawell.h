// TVAC_Hawell: one channel of a Hawell capture board (hw_dsp). The driver pushes each packet
// through its direct-read callback; ReadStream copies it once into the channel's frame ring.
// The video standard goes to the driver through "SDKConfig.ini" in the program folder,
// which the driver reads when it starts.
#pragma once

#include "channels/TVAC_Board.h"

class TVAC_Hawell : public TVAC_Board {
public:
    TVAC_Hawell(void* Owner, uint8_t OverlayMode);
    ~TVAC_Hawell() override;

    void CalcBufferSize(int32_t& RingSize, int32_t& MaxFrameSize, int32_t SecondsFactor) override;
    bool CapabilityByte2() override;  // False
    // The ranges, then the driver's current values.
    bool InitVideoParamRanges() override;
    bool ReadStream() override;

protected:
    // Writes the driver's standard file when the standard changes (no driver call).
    bool SendVideoStandard(uint8_t Standard, int Code) override;
};
