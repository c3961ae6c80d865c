// The simulated devices' record files and the third family's playback by name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "platform/netlib/NetRecords.h"
#include "platform/netlib/NetSDKPlayback.h"
#include "platform/netlib/TSimNetFarm.h"
#include "platform/netlib/TSimNetView.h"
#include "platform/rtl/TDateTime.h"

using netlib::kSimKindAlarm;
using netlib::kSimKindContinuous;
using netlib::kSimKindMotion;
using netlib::SimNet;
using netlib::SimNetView;
using netlib::TSimNetDeviceConfig;
using netlib::TSimNetFamily;

namespace {

// The simulated net is one object shared by every test in the process, so the fixture resets it
// before and after each test and sets up one device in between. Tests change the farm through
// SimNet() and read records or drive playback through SimNetView().
class NetView : public ::testing::Test {
protected:
    void SetUp() override {
        SimNet().Reset();
        fConfig.Family = TSimNetFamily::Brimholt;
        fConfig.Address = "127.0.2.1";
        fConfig.Port = 34567;
        fConfig.Accounts = {{"admin", "pw"}};
        fConfig.Channels = 2;
        fConfig.Main = {320, 240, {}};
        // Files start every 600 + 300 = 900 seconds, so two hours hold 7200 / 900 = 8 starts, the
        // least count the first test accepts.
        fConfig.Records.Hours = 2;
        fConfig.Records.FileSeconds = 600;
        fConfig.Records.GapSeconds = 300;
        fConfig.Records.Kinds = {kSimKindAlarm, kSimKindMotion, kSimKindContinuous};
        SimNet().Configure(fConfig);
    }
    void TearDown() override { SimNet().Reset(); }
    TSimNetDeviceConfig fConfig;
};

TEST_F(NetView, RecordFilesFollowThePlanAndTheLastOneGrows) {
    const rtl::TDateTime now = rtl::SystemNow();
    const auto files = SimNetView().RecordFiles(fConfig.Address, fConfig.Port, 1, now - 1, now + 1);
    ASSERT_GE(files.size(), 8u);
    // The last file is left out because it may still be growing and so be shorter than 600
    // seconds.
    for (size_t i = 0; i + 1 < files.size(); ++i) {
        // TDateTime counts days, so 86400 turns the difference into seconds, and rounding absorbs
        // the floating-point error.
        EXPECT_EQ(600, std::llround((files[i].End - files[i].Begin) * 86400.0)) << i;
        EXPECT_EQ(900, std::llround((files[i + 1].Begin - files[i].Begin) * 86400.0)) << i;
        // Kinds in turn.
        const size_t a = std::find(fConfig.Records.Kinds.begin(), fConfig.Records.Kinds.end(), files[i].Kind) -
                         fConfig.Records.Kinds.begin();
        // The kinds wrap round: continuous at index 2 is followed by (2 + 1) % 3 = 0, alarm.
        EXPECT_EQ(fConfig.Records.Kinds[(a + 1) % 3], files[i + 1].Kind) << i;
        EXPECT_EQ(1, files[i].Channel);
        EXPECT_FALSE(files[i].Name.empty());
        EXPECT_GT(files[i].SizeKB, 0u);
    }
    // The oldest file may begin before the two-hour limit but must end within it; 1e-6 of a day
    // allows about 0.09 seconds.
    EXPECT_GE(files.front().End, now - 2.0 / 24 - 1e-6);
    // The last file ends at now (when now lies in a file) and grows with it.
    const auto& last = files.back();
    EXPECT_LE(last.End, rtl::SystemNow() + rtl::OneSecond);
    EXPECT_TRUE(SimNetView().RecordFiles(fConfig.Address, fConfig.Port, 5, now - 1, now).empty());
}

TEST_F(NetView, ScenarioGivesTitlesAndRecordPlans) {
    const std::string file = (std::filesystem::temp_directory_path() / "netview_scenario.ini").string();
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(nullptr, f);
    std::fputs(
        "[General]\nRealTime=0\n[Gate]\nFamily=1\nAddress=127.0.2.9\nPort=37777\nType=9\nChannels=2\n"
        "WideTitles=1\nRecordHours=1\nRecordFile=120\nRecordGap=30\nRecordKinds=2,16\n",
        f);
    // Closing flushes the buffered text, so it must come before LoadScenario reads the file.
    std::fclose(f);
    ::chmod(file.c_str(), 0600);
    ASSERT_TRUE(SimNet().LoadScenario(file));
    TSimNetDeviceConfig c;
    ASSERT_TRUE(SimNet().DeviceConfig("127.0.2.9", 37777, c));
    EXPECT_TRUE(c.WideTitles);
    EXPECT_EQ(1, c.Records.Hours);
    EXPECT_EQ(120, c.Records.FileSeconds);
    EXPECT_EQ(30, c.Records.GapSeconds);
    EXPECT_EQ((std::vector<uint8_t>{kSimKindMotion, kSimKindContinuous}), c.Records.Kinds);
    // A channel block keeps its title in 16-bit characters.
    const auto block = SimNetView().ChannelBlock("127.0.2.9", 37777, 1);
    ASSERT_EQ(340u, block.size());
    // The title starts at byte 4, low byte first: 'C' is stored as 0x43, 0x00, and the next
    // character starts at byte 6.
    EXPECT_EQ('C', block[4]);
    EXPECT_EQ(0, block[5]);
    EXPECT_EQ('A', block[6]);
    std::filesystem::remove(file);
}

struct TSeen {
    std::atomic<int> packets{0};
    std::atomic<int> stamped{0};
    std::atomic<int> ends{0};
    std::atomic<uint32_t> endValue{0};
};
// The callbacks reach their counters through this pointer without a null check, so it must be set
// before playback starts and stay valid until playback stops.
TSeen* gSeen = nullptr;

// The size test comes first so that byte 4, just after a four-byte start code, can be read. The
// mask keeps the low five bits, the NAL type: 0x06 gives 6, while 0x67 gives 7.
int32_t OnData(int32_t, const PACKET_INFO_EX* p, intptr_t) {
    ++gSeen->packets;
    // A key frame begins with the time-stamp unit (a SEI unit, NAL type 6).
    if (p->nPacketType == BH_PACKET_VIDEO_I && p->dwPacketSize > 5 && (p->pPacketBuffer[4] & 0x1F) == 6)
        ++gSeen->stamped;
    return 1;
}
void OnEnd(int32_t, uint32_t, uint32_t downloaded, intptr_t) {
    ++gSeen->ends;
    gSeen->endValue = downloaded;
}

TEST_F(NetView, ThirdFamilyPlaybackSendsTheRecordThenItsEnd) {
    TSeen seen;
    gSeen = &seen;
    ASSERT_TRUE(H264_DVR_Init(nullptr, 0));
    uint8_t info[BH_DEVICEINFO_SIZE] = {};
    int32_t error = 0;
    const int32_t login = H264_DVR_Login(fConfig.Address.c_str(), 34567, "admin", "pw", info, &error, 0);
    ASSERT_NE(0, login);
    const rtl::TDateTime now = rtl::SystemNow();
    auto files = SimNetView().RecordFiles(fConfig.Address, fConfig.Port, 0, now - 1, now);
    ASSERT_GE(files.size(), 2u);
    // The last file but one is complete, unlike the one that may still be growing. The size check
    // above keeps the unsigned subtraction from wrapping.
    const auto& f = files[files.size() - 2];
    // An entry of two seconds of the file.
    uint8_t entry[BH_FILE_ENTRY_SIZE] = {};
    // Writes eight 32-bit words, 32 bytes in all, so the begin time at 116 runs right up to the
    // end time at 148. Milliseconds are dropped.
    auto putTime = [&](size_t ofs, rtl::TDateTime t) {
        int y, mo, d, h, mi, s, ms;
        rtl::DecodeDateTime(t, y, mo, d, h, mi, s, ms);
        const int32_t v[] = {y, mo, d, 0, h, mi, s, 0};
        for (size_t k = 0; k < 8; ++k) netlib::PutLE32(entry, ofs + k * 4, static_cast<uint32_t>(v[k]));
    };
    putTime(116, f.Begin);
    putTime(148, rtl::IncSecond(f.Begin, 2));
    // The name field spans bytes 8 to 115 and stops where the begin time starts.
    netlib::PutText(entry, 8, 108, f.Name);
    const int32_t h = H264_DVR_PlayBackByName_V2(login, entry, &OnEnd, &OnData, 7);
    ASSERT_NE(0, h);
    SimNetView().Step(TSimNetFamily::Brimholt, 10);
    EXPECT_EQ(10, seen.packets.load());
    EXPECT_EQ(1, seen.stamped.load());  // the loop's first packet is its key frame
    EXPECT_TRUE(H264_DVR_PlayBackControl(h, BH_PLAY_PAUSE, 0));
    SimNetView().Step(TSimNetFamily::Brimholt, 5);
    EXPECT_EQ(10, seen.packets.load());
    EXPECT_TRUE(H264_DVR_PlayBackControl(h, BH_PLAY_CONTINUE, 0));
    // Two seconds make 2000 / 40 = 50 packets; 10 were sent, so only 40 of these 60 steps deliver
    // one, and the end is reported once.
    SimNetView().Step(TSimNetFamily::Brimholt, 60);
    EXPECT_EQ(50, seen.packets.load());  // two seconds of 40 ms packets
    EXPECT_EQ(1, seen.ends.load());
    EXPECT_EQ(0xFFFFFFFFu, seen.endValue.load());
    EXPECT_TRUE(H264_DVR_StopPlayBack(h));
    EXPECT_FALSE(H264_DVR_StopPlayBack(h));
    // A file outside the records is refused.
    putTime(116, now + 1);
    putTime(148, now + 1.01);
    EXPECT_EQ(0, H264_DVR_PlayBackByName_V2(login, entry, &OnEnd, &OnData, 7));
    H264_DVR_Logout(login);
    H264_DVR_Cleanup();
    // The counters are local to this test, so the pointer must not outlive it.
    gSeen = nullptr;
}

}  // namespace
