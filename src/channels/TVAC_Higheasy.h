// TVAC_Higheasy: one channel of a HighEasy capture board (he_dsp). The driver is pulled:
// its read-notify callback announces a packet and ReadStream reads it straight into the
// channel's frame ring.
#pragma once

#include "channels/TVAC_Board.h"

class TVAC_Higheasy : public TVAC_Board {
public:
    TVAC_Higheasy(void* Owner, uint8_t OverlayMode);
    ~TVAC_Higheasy() override;

    void CalcBufferSize(int32_t& RingSize, int32_t& MaxFrameSize, int32_t SecondsFactor) override;
    bool ReadStream() override;

protected:
    // Preview and encoder off and the motion event disabled before the driver's close.
    bool ReleaseDriverChannel() override;
};
