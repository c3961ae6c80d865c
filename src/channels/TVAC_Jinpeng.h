// TVAC_Jinpeng: one channel of a Jinpeng capture board (jp_Dfrm_dsp). These channels give
// live view only: the encoder frame rate stays 0, so SetCapture(True) never starts the
// capture; the channel has no board motion detection (DoMotionDetection False,
// no motion grid) and reads no stream; its ring is small because no frame ever reaches it.
// The driver's result code is its error number.
#pragma once

#include "channels/TVAC_Board.h"

class TVAC_Jinpeng : public TVAC_Board {
public:
    TVAC_Jinpeng(void* Owner, uint8_t OverlayMode);
    ~TVAC_Jinpeng() override;

    // Ring and largest frame of a live-view-only channel.
    static constexpr int32_t kRingSize = 64 * 1024;
    static constexpr int32_t kMaxFrame = 16 * 1024;

    void CalcBufferSize(int32_t& RingSize, int32_t& MaxFrameSize, int32_t SecondsFactor) override;
    // Raises: capture on these boards is not supported.
    bool DoCapture(bool On) override;
    // The serial record's words 0 and 1 ("<w0>" or "<w0>-<w1>").
    void GetHardwareID(std::string& Id) override;
    bool CapabilityByte0() override;  // True
    bool CapabilityByte1() override;  // False
    bool CapabilityByte2() override;  // False
    // The driver's reset, then the no-signal language 3.
    bool Reset() override;
    bool ReadStream() override;  // False

protected:
    // The serial record: board type = word 2 xor word 3; the record is the board information.
    bool FetchBoardInfo() override;
};
