// TVAC_Hikvision: one channel of a Hikvision capture board (hk_dsp). The driver pushes each
// packet through its direct-read callback; ReadStream copies it into a slot reserved in the
// channel's frame ring. Without a video overlay the driver calls the channel's draw callback
// after each picture it paints, so the channel overlay is drawn on the live picture.
#pragma once

#include "channels/TVAC_Board.h"

// Draws the overlay of Channel on the picture the driver just painted (Dc: the driver's
// drawing context, a QPainter* of the simulated library). Installed by the overlay;
// none: nothing is drawn. Called on the driver's thread.
using THKOverlayDraw = void (*)(TVAC_Abstract* Channel, void* Dc);
void SetHikvisionOverlayDraw(THKOverlayDraw Draw);

class TVAC_Hikvision : public TVAC_Board {
public:
    TVAC_Hikvision(void* Owner, uint8_t OverlayMode);
    ~TVAC_Hikvision() override;

    void CalcBufferSize(int32_t& RingSize, int32_t& MaxFrameSize, int32_t SecondsFactor) override;
    bool ReadStream() override;
    bool IsFullSizePreview() override;

protected:
    // Without a video overlay: registers the draw callback (verified).
    bool AfterOpen(int32_t SDKChannel) override;
    // The draw callback's removal (without a video overlay), then the driver's close.
    bool ReleaseDriverChannel() override;
};
