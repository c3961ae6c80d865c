// The third family's remote playback: what the data callback feeds and the clock before
// the first time stamp.
#include <gtest/gtest.h>

#include "IPTestSupport.h"
#include "ipdevices/TVACIP_Brimholt.h"
#include "platform/player/h264play.h"

namespace {

class BrimholtPlayback : public TIPFixture {};

// The channel drops packets until one carries a sequence parameter set, then passes on all that
// follow. The callback returns 1 either way, so the test tells the cases apart by the bytes
// waiting in the player.
TEST_F(BrimholtPlayback, PacketsFeedFromTheFirstSequenceParameterSetAndNoStampKeepsThePosition) {
    auto ch = TVAC_Abstract::Create<TVACIP_Brimholt>(nullptr, 0);
    int32_t port = -1;
    ASSERT_TRUE(H264_PLAY_GetPort(&port));
    const uint8_t header[1] = {0};
    ASSERT_TRUE(H264_PLAY_OpenStream(port, header, 1, 1 << 20));
    // Port and handle are set by hand in place of a started playback; the callback accepts packets
    // for handle 5 only.
    ch->fPlaybackPort.store(port);
    ch->fBhPlayHandle.store(5);
    auto feed = [&](int32_t type, std::vector<uint8_t> data, int32_t handle = 5) {
        PACKET_INFO_EX p{};
        p.nPacketType = type;
        p.pPacketBuffer = data.data();
        p.dwPacketSize = static_cast<uint32_t>(data.size());
        EXPECT_EQ(1, TVACIP_Brimholt::BhPlaybackDataCallback(handle, &p, reinterpret_cast<intptr_t>(ch.get())));
        return H264_PLAY_GetSourceBufferRemain(port);
    };
    EXPECT_EQ(0u, feed(BH_PACKET_VIDEO_P, {0, 0, 0, 1, 0x41, 1, 2, 3}));
    // The low five bits of the byte after the start code give the unit type: 0x65 is a key picture
    // (5), 0x67 a parameter set (7). A key picture alone does not open the feed.
    EXPECT_EQ(0u, feed(BH_PACKET_VIDEO_I, {0, 0, 0, 1, 0x65, 1, 2, 3}));
    EXPECT_EQ(0u, feed(BH_PACKET_VIDEO_I, {0, 1, 0x67}));  // shorter than four bytes: nothing searched
    EXPECT_EQ(0u, feed(BH_PACKET_VIDEO_I, {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E}, 6));  // another handle
    EXPECT_EQ(8u, feed(BH_PACKET_VIDEO_I, {0, 0, 0, 1, 0x67, 0x42, 0, 0x1E}));
    EXPECT_EQ(16u, feed(BH_PACKET_VIDEO_P, {0, 0, 0, 1, 0x41, 1, 2, 3}));
    // No time stamp yet: false, and the position stays.
    ch->fSource = SOURCE_DEVICE;
    ch->fPlayPort = 5;
    ch->fPlayState = PLAY_PLAYING;
    ch->fPlayBegin = rtl::EncodeDateTime(2026, 7, 15, 10, 0, 0, 0);
    ch->fPlayEnd.store(rtl::IncSecond(ch->fPlayBegin, 600));
    // Places the clock 30 s into the range, so the expected position is 30000 ms, unchanged by the
    // call.
    ch->fPlayClock.store(rtl::IncSecond(ch->fPlayBegin, 30));
    rtl::TDateTime t = 0;
    EXPECT_FALSE(ch->GetPlayBackTime(t, 250));
    EXPECT_EQ(30000, rtl::MilliSecondsBetween(ch->fPlayClock.load(), ch->fPlayBegin));
    // The playing state was set by hand and is taken back before the channel is destroyed.
    ch->fPlayPort = 0;
    ch->fPlayState = PLAY_NONE;
    ch->ReleasePlaybackPort();
    ch->fSource = SOURCE_NONE;
}

}  // namespace
