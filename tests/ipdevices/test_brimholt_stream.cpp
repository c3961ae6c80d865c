// The third family's channel: opening its streams, the frame road into the ring and the
// player, stamps, the stream switch and the device's alarm messages.
#include <gtest/gtest.h>

#include "BrimholtTestSupport.h"
#include "platform/rtl/Format.h"

using netlib::SimNet;
using netlib::TSimNetFamily;

namespace {

constexpr auto BH = TSimNetFamily::Brimholt;

class BhStream : public TBhFixture {};

TEST_F(BhStream, AGroupLandsInTheRingWithItsMarkerAndTheFedPlayer) {
    TIPD_Brimholt* d = Device();
    TVACIP_Brimholt* ch = Channel(d);
    ASSERT_NE(0u, ch->MainHandle());
    Show(ch, 704);
    ASSERT_GE(ch->fLivePort.load(), 0);
    player::SetCallLog(true);
    const rtl::TDateTime t0 = rtl::EncodeDateTime(2026, 5, 4, 12, 0, 0, 0);
    for (int g = 0; g < 2; ++g) {
        Deliver(ch, ch->MainHandle(), BH_PACKET_VIDEO_I, KeyFrame(), t0 + g * rtl::OneSecond);
        for (int i = 0; i < 24; ++i) Deliver(ch, ch->MainHandle(), BH_PACKET_VIDEO_P, Picture(), t0);
    }
    const auto records = RingRecords(ch);
    ASSERT_EQ(52u, records.size());
    EXPECT_EQ(FK_MAIN_KEY, records[0].Kind);
    EXPECT_EQ(FK_KEY_MARKER, records[1].Kind);
    for (size_t i = 2; i < 26; ++i) EXPECT_EQ(0x13, records[i].Kind) << i;
    EXPECT_EQ(FK_MAIN_KEY, records[26].Kind);
    EXPECT_EQ(BH_LIVE_PLAYING, ch->fLiveState.load());
    EXPECT_EQ(50, Count(player::CallLog(), "H264_PLAY_InputData"));
}

TEST_F(BhStream, AKeyFrameWithoutItsPictureSetDropsItsGroup) {
    TVACIP_Brimholt* ch = Channel(Device());
    Show(ch, 704);
    player::SetCallLog(true);
    const rtl::TDateTime t0 = rtl::EncodeDateTime(2026, 5, 4, 12, 0, 0, 0);
    Deliver(ch, ch->MainHandle(), BH_PACKET_VIDEO_I, KeyFrame(false), t0);
    for (int i = 0; i < 5; ++i) Deliver(ch, ch->MainHandle(), BH_PACKET_VIDEO_P, Picture(), t0);
    // A frame of fewer than five bytes is no key frame either.
    Deliver(ch, ch->MainHandle(), BH_PACKET_VIDEO_I, {0, 0, 0, 1}, t0);
    Deliver(ch, ch->MainHandle(), BH_PACKET_VIDEO_P, Picture(), t0);
    EXPECT_TRUE(RingRecords(ch).empty());
    EXPECT_EQ(0, Count(player::CallLog(), "H264_PLAY_InputData"));
    // Frames of a handle the channel does not hold are dropped.
    Deliver(ch, ch->MainHandle() + 7, BH_PACKET_VIDEO_I, KeyFrame(), t0);
    EXPECT_TRUE(RingRecords(ch).empty());
}

TEST_F(BhStream, StampsFollowTheDeviceClockAndTheTickCount) {
    TVACIP_Brimholt* ch = Channel(Device());
    const uint32_t h = ch->MainHandle();
    const rtl::TDateTime t0 = rtl::EncodeDateTime(2026, 5, 4, 12, 0, 0, 0);
    auto ms = [](rtl::TDateTime t) { return rtl::DateTimeToMs(t); };
    Deliver(ch, h, BH_PACKET_VIDEO_I, KeyFrame(), t0);
    EXPECT_EQ(ms(t0), ms(ch->fFrameTime.load()));
    // Later pictures with the ticks standing still: 8 ms apart.
    Deliver(ch, h, BH_PACKET_VIDEO_P, Picture(), t0);
    EXPECT_EQ(ms(t0) + 8, ms(ch->fFrameTime.load()));
    fClock->SetTicks(fClock->Ticks() + 40);
    Deliver(ch, h, BH_PACKET_VIDEO_P, Picture(), t0);
    EXPECT_EQ(ms(t0) + 40, ms(ch->fFrameTime.load()));
    // A second key frame in the same device second: 5 ms after the last stamp.
    const int64_t last = ms(ch->fFrameTime.load());
    Deliver(ch, h, BH_PACKET_VIDEO_I, KeyFrame(), t0);
    EXPECT_EQ(last + 5, ms(ch->fFrameTime.load()));
    // A jump of the ticks by more than 1.2 s: previous + 10 ms.
    fClock->SetTicks(fClock->Ticks() + 5000);
    const int64_t before = ms(ch->fFrameTime.load());
    Deliver(ch, h, BH_PACKET_VIDEO_P, Picture(), t0);
    EXPECT_EQ(before + 10, ms(ch->fFrameTime.load()));
    // The device clock set back by one hour: the next key frame takes the new time.
    Deliver(ch, h, BH_PACKET_VIDEO_I, KeyFrame(), t0 - rtl::OneSecond * 3600);
    EXPECT_EQ(ms(t0 - rtl::OneSecond * 3600), ms(ch->fFrameTime.load()));
    // An impossible device date: stamped from the previous stamp.
    PACKET_INFO_EX bad{BH_PACKET_VIDEO_I, nullptr, 0, 2026, 13, 40, 25, 0, 0, 0};
    const auto key = KeyFrame();
    bad.pPacketBuffer = key.data();
    bad.dwPacketSize = static_cast<uint32_t>(key.size());
    const int64_t prev = ms(ch->fFrameTime.load());
    TVACIP_Brimholt::BhRealDataCallback(static_cast<int32_t>(h), &bad, reinterpret_cast<intptr_t>(ch));
    EXPECT_EQ(prev + 5, ms(ch->fFrameTime.load()));
}

TEST_F(BhStream, OutsideTheScheduleNothingIsRecordedButThePictureShows) {
    for (auto& day : fSchedule.TimeAxis) day.fill(0);
    TVACIP_Brimholt* ch = Channel(Device());
    Show(ch, 704);
    player::SetCallLog(true);
    const rtl::TDateTime t0 = rtl::EncodeDateTime(2026, 5, 4, 12, 0, 0, 0);
    Deliver(ch, ch->MainHandle(), BH_PACKET_VIDEO_I, KeyFrame(), t0);
    Deliver(ch, ch->MainHandle(), BH_PACKET_VIDEO_P, Picture(), t0);
    EXPECT_TRUE(RingRecords(ch).empty());
    EXPECT_EQ(2, Count(player::CallLog(), "H264_PLAY_InputData"));
}

TEST_F(BhStream, StreamSettingsChooseTheKinds) {
    struct TCase {
        uint8_t stream;
        bool second;  // deliver on the second stream's handle
        TFrameKind key, picture;
        size_t audio;  // audio records kept
    };
    const TCase cases[] = {
        {IPSTREAM_AUTO_BOTH, true, FK_SECOND_KEY, 0x43, 0},
        {IPSTREAM_AUTO_BOTH, false, FK_MAIN_KEY, 0x13, 1},
        {IPSTREAM_AUTO_ONE, true, FK_MAIN_KEY, 0x13, 1},
        {IPSTREAM_SECOND, true, FK_MAIN_KEY, 0x13, 1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(int(c.stream) * 10 + c.second);
        fTable = std::make_unique<TIPDevice_List>();
        fSystem.table = fTable.get();
        TIPD_Brimholt* d = Device(c.stream);
        TVACIP_Brimholt* ch = Channel(d);
        // Stream 2 and 3 start the second stream for a narrow window; Stream 2 also the main.
        if (c.second) {
            ASSERT_NE(0u, ch->SubHandle());
        }
        if (c.stream == IPSTREAM_AUTO_BOTH && !c.second) {
            ASSERT_NE(0u, ch->MainHandle());
        }
        const uint32_t h = c.second ? ch->SubHandle() : ch->MainHandle();
        const rtl::TDateTime t0 = rtl::EncodeDateTime(2026, 5, 4, 12, 0, 0, 0);
        Deliver(ch, h, BH_PACKET_VIDEO_I, KeyFrame(), t0);
        Deliver(ch, h, BH_PACKET_VIDEO_P, Picture(), t0);
        Deliver(ch, h, BH_PACKET_AUDIO, std::vector<uint8_t>(32, 0x55), t0);
        const auto r = RingRecords(ch);
        ASSERT_GE(r.size(), 3u);
        EXPECT_EQ(c.key, r[0].Kind);
        EXPECT_EQ(c.picture, r[2].Kind);
        EXPECT_EQ(c.audio, static_cast<size_t>(
                               std::count_if(r.begin(), r.end(), [](const TRecord& x) { return x.Kind == FK_AUDIO; })));
    }
}

TEST_F(BhStream, SwitchingToTheSecondStreamKeepsTheMainUntilItsKeyFrame) {
    TIPD_Brimholt* d = Device(IPSTREAM_AUTO_ONE);
    TVACIP_Brimholt* ch = Channel(d, 1, false);
    // A wide cell (above 13/10 of the second stream's D1 width) calls for the main stream.
    ch->SetPreviewRect(TRect{0, 0, 1024, 768});
    ASSERT_TRUE(ch->Open(1));
    Show(ch, 1024);
    const uint32_t main = ch->MainHandle();
    ASSERT_NE(0u, main);
    ASSERT_EQ(0u, ch->SubHandle());
    const rtl::TDateTime t0 = rtl::EncodeDateTime(2026, 5, 4, 12, 0, 0, 0);
    Deliver(ch, main, BH_PACKET_VIDEO_I, KeyFrame(), t0);
    ASSERT_EQ(BH_LIVE_PLAYING, ch->fLiveState.load());
    // A narrow cell calls for the second stream: it starts, the main one keeps feeding.
    ch->SetPreviewRect(TRect{0, 0, 320, 240});
    ch->SetPreview(PREVIEW_ON);
    EXPECT_EQ(BH_LIVE_SWITCHING, ch->fLiveState.load());
    EXPECT_EQ(PREVIEW_IP_SECOND, ch->fPreviewMode);
    const uint32_t sub = ch->SubHandle();
    ASSERT_NE(0u, sub);
    player::SetCallLog(true);
    Deliver(ch, main, BH_PACKET_VIDEO_P, Picture(), t0);
    Deliver(ch, sub, BH_PACKET_VIDEO_P, Picture(), t0);  // before its key frame: dropped
    EXPECT_EQ(1, Count(player::CallLog(), "H264_PLAY_InputData"));
    // A poll while the switch waits stops nothing.
    ch->Poll();
    EXPECT_EQ(main, ch->MainHandle());
    Deliver(ch, sub, BH_PACKET_VIDEO_I, KeyFrame(), t0);
    EXPECT_EQ(BH_LIVE_PLAYING, ch->fLiveState.load());
    Deliver(ch, main, BH_PACKET_VIDEO_P, Picture(), t0);  // no longer shown
    EXPECT_EQ(2, Count(player::CallLog(), "H264_PLAY_InputData"));
    // The next poll with the worker idle (state 7) stops the main stream.
    SimNet().ClearCalls();
    ch->Poll();
    EXPECT_EQ(0u, ch->MainHandle());
    EXPECT_EQ(sub, ch->SubHandle());
    EXPECT_EQ(1, Count(SimNet().Calls(BH), rtl::Format("H264_DVR_StopRealPlay(%d)", int(main))));
}

TEST_F(BhStream, AFailingSecondStreamStopsTheMainOneAndFailsTheOpen) {
    TIPD_Brimholt* d = Device(IPSTREAM_AUTO_BOTH);
    // The second log-in is gone: its stream cannot start.
    H264_DVR_Logout(d->fLoginHandle2);
    TVACIP_Brimholt* ch = Channel(d, 1, false);
    SimNet().ClearCalls();
    EXPECT_FALSE(ch->Open(1));
    EXPECT_EQ(0u, ch->MainHandle());
    EXPECT_EQ(0u, ch->SubHandle());
    EXPECT_FALSE(ch->IsOpen());
    EXPECT_EQ(0, SimNet().RealPlayCount(BH));
    const auto calls = SimNet().Calls(BH);
    EXPECT_EQ(1, Count(calls, "H264_DVR_DelRealDataCallBack_V2"));
    EXPECT_EQ(1, Count(calls, "H264_DVR_StopRealPlay"));
    EXPECT_FALSE(ch->LastError().empty());
}

TEST_F(BhStream, CloseStopsBothStreamsAndTheView) {
    TVACIP_Brimholt* ch = Channel(Device(IPSTREAM_AUTO_BOTH));
    Show(ch, 320);
    ASSERT_NE(0u, ch->MainHandle());
    ASSERT_NE(0u, ch->SubHandle());
    const int32_t port = ch->fLivePort.load();
    ASSERT_GE(port, 0);
    EXPECT_TRUE(ch->Close());
    EXPECT_EQ(0, SimNet().RealPlayCount(BH));
    EXPECT_EQ(PREVIEW_OFF, ch->fPreviewMode);
    EXPECT_FALSE(player::PortOpen(port));
}

TEST_F(BhStream, AlarmMessagesBeginAndEndTheChannelsEventsOnTheMainThread) {
    TIPD_Brimholt* d = Device();
    TVACIP_Brimholt* ch = Channel(d, 2);
    ch->fMotion->SetEnabled(true);
    ch->fAlarm->SetEnabled(true);
    ch->SetPTZLinkText("Office.CAM3=5@3");
    netlib::TSimAlarm a;
    a.Channel = 2;
    a.Event = BH_EVENT_MOTION_FIRST + 1;  // inside the motion events
    a.Status = BH_STATUS_BEGIN;
    a.DeviceTime = false;
    a.Year = 2026, a.Month = 5, a.Day = 4, a.Hour = 12, a.Minute = 30, a.Second = 10;
    SimNet().RaiseAlarm(kAddr, kPort, a);
    auto pump = [&](auto done) {
        for (int i = 0; i < 200 && !done(); ++i) {
            rtl::ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    pump([&] { return ch->fMotion->Begun() > 0; });
    EXPECT_EQ(1, ch->fMotion->Begun());
    EXPECT_EQ(rtl::EncodeDateTime(2026, 5, 4, 12, 30, 10, 0), ch->fMotion->FirstTime());
    EXPECT_EQ(std::vector<std::string>{"Office.CAM3=5@3"}, fSystem.presets);
    a.Event = BH_EVENT_ALARM_IN;
    a.Status = BH_STATUS_END;
    SimNet().RaiseAlarm(kAddr, kPort, a);
    pump([&] { return ch->fAlarm->Ended() > 0; });
    EXPECT_EQ(1, ch->fAlarm->Ended());
    // An event that is neither, another channel and an impossible time change nothing and
    // crash nothing.
    a.Event = BH_EVENT_ALARM_IN + 1;
    a.Status = BH_STATUS_BEGIN;
    SimNet().RaiseAlarm(kAddr, kPort, a);
    a.Event = BH_EVENT_MOTION_FIRST;
    a.Channel = 3;
    SimNet().RaiseAlarm(kAddr, kPort, a);
    a.Channel = 2;
    fClock->SetNow(rtl::EncodeDateTime(2026, 5, 4, 13, 0, 0, 0));
    a.Month = 14;
    a.Day = 0;
    SimNet().RaiseAlarm(kAddr, kPort, a);
    pump([&] { return ch->fMotion->Begun() > 1; });
    EXPECT_EQ(2, ch->fMotion->Begun());
    EXPECT_EQ(rtl::DateTimeToMs(GetNow()), rtl::DateTimeToMs(ch->fMotion->LastTime()));
    EXPECT_EQ(1, ch->fAlarm->Begun());
    EXPECT_EQ(2u, fSystem.presets.size());
    // A login the table does not hold: nothing.
    OnBhAlarm(TBhAlarm{d->fLoginHandle + 100, 2, 5, 0, GetNow()});
    EXPECT_EQ(2, ch->fMotion->Begun());
}

}  // namespace
