// The software-motion event of a channel on the real decoder service: a generated stream
// with a moving square begins the event while the square moves and ends it after it stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "ChannelTestSupport.h"
#include "channels/TPlayH264MotionPorts.h"
#include "channels/mh264.h"
#include "core/TSystemTimer.h"
#include "platform/video/TH264TestPattern.h"

using namespace std::chrono;

namespace {

constexpr int kFrameMs = 40;

// The station clock as the decoder thread reads it: the time of the picture being decoded
// (picture number x 40 ms), so event times name pictures whatever the machine's speed. Each
// read also notes whether the channel's software-motion bit is set at that moment; the
// decoder reads the clock after every fast-filter period, before the event is told.
class TPictureClock : public TClockSource {
public:
    rtl::TSystemTime LocalTime() override {
        std::atomic<uint64_t>* counter = frames.load();
        const uint64_t picture = counter ? counter->load() : 0;
        if (TVAC_Abstract* c = channel.load()) {
            std::lock_guard<std::mutex> l(lock);
            reads.push_back({static_cast<int>(picture), (c->State() & CHST_MOTION_SOFT) != 0});
        }
        rtl::TSystemTime st;
        rtl::TryDecodeDateTime(rtl::MsToDateTime(rtl::DateTimeToMs(kBase) + int64_t(picture) * kFrameMs), st);
        return st;
    }
    uint32_t Ticks() override { return 0; }
    static int Picture(rtl::TDateTime t) {
        return static_cast<int>((rtl::DateTimeToMs(t) - rtl::DateTimeToMs(kBase)) / kFrameMs);
    }

    static inline const rtl::TDateTime kBase = rtl::EncodeDateTime(2024, 5, 6, 12, 0, 0, 0);
    std::atomic<std::atomic<uint64_t>*> frames{nullptr};
    std::atomic<TVAC_Abstract*> channel{nullptr};
    std::mutex lock;
    struct TRead {
        int picture;
        bool bit;
    };
    std::vector<TRead> reads;
};

class SoftMotionDecoder : public TChannelFixture {
protected:
    void SetUp() override {
        TChannelFixture::SetUp();
        clock = std::make_shared<TPictureClock>();
        SetClockSource(clock);
        service = std::make_unique<TPlayH264>();
        InstallMotionDecoder(service.get());  // as the station's start-up does with gPlayH264
        ch = TVAC_Abstract::Create<TTestChannel>();
    }
    void TearDown() override {
        ch.reset();
        InstallMotionDecoder(nullptr);
        service.reset();
        SetClockSource(nullptr);
        TChannelFixture::TearDown();
    }
    std::shared_ptr<TPictureClock> clock;
    std::unique_ptr<TPlayH264> service;
    std::unique_ptr<TTestChannel> ch;
};

// 320 x 240: the square moves 4 px a picture up to picture 59, then stands still.
const video::TH264PacketList& SquareStream() {
    static video::TH264PacketList list = [] {
        video::TH264PatternOptions o;
        o.frames = 160;
        auto square = video::TH264TestPattern::MovingSquare(48, 4);
        o.painter = [square](QImage& img, int n) { square(img, std::min(n, 59)); };
        return video::TH264TestPattern::Encode(o);
    }();
    return list;
}

TEST_F(SoftMotionDecoder, BeginsWhileTheSquareMovesEndsAfterItStops) {
    TEventMotionSoft& ev = *ch->fMotionSoft;
    ev.SetEnabled(true);
    ASSERT_TRUE(ev.Enabled());
    ASSERT_GE(ev.Port(), 0);
    TPortPtr port = service->Ports().GetPort(ev.Port());
    ASSERT_TRUE(port);
    clock->frames = &port->fFramesDecoded;
    clock->channel = ch.get();

    // As a camera delivers it: packet by packet.
    const auto& pk = SquareStream();
    for (const auto& p : pk) {
        auto end = steady_clock::now() + seconds(5);
        while (ev.FeedData(p.data.data(), static_cast<int32_t>(p.data.size())) != 1 && steady_clock::now() < end)
            std::this_thread::sleep_for(milliseconds(1));
        std::this_thread::sleep_for(milliseconds(1));
    }
    // The decoder keeps about two of the largest packets' worth of bytes back, so the last
    // pictures stay undecoded; the event has ended long before them.
    auto end = steady_clock::now() + seconds(10);
    while (ev.Ended() == 0 && steady_clock::now() < end) std::this_thread::sleep_for(milliseconds(5));
    ASSERT_GE(port->fFramesDecoded.load(), 110u);
    ASSERT_NE(ev.GetDetector(), nullptr);  // decoding

    // One event, begun while the square moved and ended after it stood still for three
    // fast-filter periods (7 pictures each; key frames at 50 and 75 carry no vectors).
    EXPECT_EQ(ev.Begun(), 1);
    EXPECT_EQ(ev.Ended(), 1);
    EXPECT_TRUE(ev.IsFinished());
    EXPECT_LT(TPictureClock::Picture(ev.FirstTime()), 60);
    EXPECT_GT(TPictureClock::Picture(ev.LastTime()), 60 + 2 * 7);
    EXPECT_LT(TPictureClock::Picture(ev.LastTime()), 110);
    EXPECT_EQ(ch->State() & CHST_MOTION_SOFT, 0u);

    // The channel bit seen at every period end: clear, then set from the begin, then clear
    // again from the end on.
    {
        std::lock_guard<std::mutex> l(clock->lock);
        std::vector<bool> runs;
        int firstSet = -1, lastSet = -1;
        for (const auto& r : clock->reads) {
            if (runs.empty() || runs.back() != r.bit) runs.push_back(r.bit);
            if (r.bit && firstSet < 0) firstSet = r.picture;
            if (r.bit) lastSet = r.picture;
        }
        EXPECT_EQ(runs, (std::vector<bool>{false, true, false}));
        EXPECT_GE(firstSet, TPictureClock::Picture(ev.FirstTime()));
        EXPECT_LE(lastSet, TPictureClock::Picture(ev.LastTime()));
    }

    // Disabling gives the port back; the channel bit stays clear.
    const int32_t number = ev.Port();
    clock->channel = nullptr;
    ev.SetEnabled(false);
    EXPECT_EQ(service->Ports().GetPortState(number), port_state::kNone);
    EXPECT_EQ(ev.Port(), -1);
}

// Each packet carries the time its picture was taken, a day before the station's clock: the
// event's begin and end are those pictures' times, not the time the decoder ran.
TEST_F(SoftMotionDecoder, EventTimesAreThoseOfThePictures) {
    TEventMotionSoft& ev = *ch->fMotionSoft;
    ev.SetEnabled(true);
    TPortPtr port = service->Ports().GetPort(ev.Port());
    ASSERT_TRUE(port);
    const int64_t shotBase = rtl::DateTimeToMs(TPictureClock::kBase) - 86400000;
    auto shot = [&](size_t i) { return rtl::MsToDateTime(shotBase + int64_t(i) * kFrameMs); };
    auto shotPicture = [&](rtl::TDateTime t) { return (rtl::DateTimeToMs(t) - shotBase) / double(kFrameMs); };
    const auto& pk = SquareStream();
    auto end = steady_clock::now() + seconds(10);
    for (size_t i = 0; i < pk.size(); ++i) {
        while (ev.FeedData(pk[i].data.data(), static_cast<int32_t>(pk[i].data.size()), shot(i)) != 1 &&
               steady_clock::now() < end)
            std::this_thread::sleep_for(milliseconds(1));
        std::this_thread::sleep_for(milliseconds(1));
    }
    while (ev.Ended() == 0 && steady_clock::now() < end) std::this_thread::sleep_for(milliseconds(5));
    ASSERT_EQ(ev.Begun(), 1);
    ASSERT_EQ(ev.Ended(), 1);
    // Whole picture numbers: each time is exactly one picture's.
    const double first = shotPicture(ev.FirstTime()), last = shotPicture(ev.LastTime());
    EXPECT_EQ(first, std::floor(first));
    EXPECT_EQ(last, std::floor(last));
    EXPECT_GE(first, 0);
    EXPECT_LT(first, 60);
    EXPECT_GT(last, 60 + 2 * 7);
    EXPECT_LT(last, 110);
    port.reset();
    ev.SetEnabled(false);
}

TEST_F(SoftMotionDecoder, StoppingThePortEndsARunningEvent) {
    TEventMotionSoft& ev = *ch->fMotionSoft;
    ev.SetEnabled(true);
    TPortPtr port = service->Ports().GetPort(ev.Port());
    ASSERT_TRUE(port);
    const auto& pk = SquareStream();
    // Only pictures of the moving square: the event is running when the source is disabled.
    auto end = steady_clock::now() + seconds(10);
    for (size_t i = 0; i < 50 && steady_clock::now() < end; ++i) {
        while (ev.FeedData(pk[i].data.data(), static_cast<int32_t>(pk[i].data.size())) != 1 && steady_clock::now() < end)
            std::this_thread::sleep_for(milliseconds(1));
        std::this_thread::sleep_for(milliseconds(1));
    }
    while (ev.Begun() == 0 && steady_clock::now() < end) std::this_thread::sleep_for(milliseconds(5));
    ASSERT_EQ(ev.Begun(), 1);
    EXPECT_EQ(ev.Ended(), 0);
    EXPECT_NE(ch->State() & CHST_MOTION_SOFT, 0u);
    port.reset();
    ev.SetEnabled(false);
    EXPECT_EQ(ev.Ended(), 1);  // ended when the port stopped, before the source was disabled
    EXPECT_EQ(ch->State() & CHST_MOTION_SOFT, 0u);
}

}  // namespace
