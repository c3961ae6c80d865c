// A schedule given to a channel while the station runs is in force at once, and the channel's
// own saving keeps it.
#include <gtest/gtest.h>

#include "ChannelTestSupport.h"
#include "core/TSchedule.h"
#include "core/TSystemTimer.h"

namespace {

class ChannelSchedule : public TChannelFixture {
protected:
    void SetUp() override {
        TChannelFixture::SetUp();
        TSchedule::SetMessageTextSource([](std::string_view key) { return std::string(key); });
        fClock = std::make_shared<TManualClock>(rtl::EncodeDateTime(2024, 5, 6, 12, 0, 0, 0));
        fClock->SetAutoStep(500);
        SetClockSource(fClock);
    }
    void TearDown() override {
        SetClockSource(nullptr);
        TSchedule::SetMessageTextSource(nullptr);
        TChannelFixture::TearDown();
    }
    std::shared_ptr<TManualClock> fClock;
};

TEST_F(ChannelSchedule, ScheduleGivenInTheSetupIsInForceAndSavedByTheChannel) {
    auto ch = TVAC_Abstract::Create<TTestChannel>();
    ASSERT_EQ(ch->RegisterChannel(), 0);
    ASSERT_TRUE(ch->LoadIniParams(INI_ALL));  // no "SchID" stored yet
    TSchedule s;
    ch->fFrameTime = rtl::EncodeDateTime(2024, 5, 5, 10, 7, 0, 0);  // a Sunday
    EXPECT_EQ(ch->GetScheduleFlags(), 0);

    // The setup gives the channel the continuous schedule and applies it.
    s.SnapshotSchedules(0);
    s.AssignChannel(0, 0, SCHEDULE_RECORDING);
    s.SnapshotSchedules(1);
    ASSERT_TRUE(s.SaveSchedules());
    int16_t value = 0;
    const int index = s.SlotValueAt(ch->fIniIndex, SCHEDULE_RECORDING, value, ch->fFrameTime.load());
    ASSERT_EQ(index, 0);
    ch->SetScheduleInForce(SCHEDULE_RECORDING, s.ScheduleInForce(index));

    EXPECT_EQ(ch->GetScheduleFlags(), RECMODE_CONTINUOUS);
    EXPECT_EQ(ch->State() & CHST_SCHED_MASK, CHST_SCHED_CONTINUOUS);
    EXPECT_EQ(ch->GetSourceMask() & 1, 1);
    EXPECT_EQ(ch->fSchID.load(), s.ScheduleInForce(0)->ID);
    // The channel's own save of its schedule group writes what the schedules saved.
    ASSERT_TRUE(ch->SaveIniParams(INI_SCHEDULE));
    EXPECT_EQ(gMemRegistry->ReadInteger("Channel 0000", "SchID", 0), s.ScheduleInForce(0)->ID);

    // Taken out again: nothing in force, and "none" is what the channel saves.
    ch->SetScheduleInForce(SCHEDULE_RECORDING, nullptr);
    EXPECT_EQ(ch->GetScheduleFlags(), 0);
    EXPECT_EQ(ch->GetSourceMask() & 1, 0);
    ASSERT_TRUE(ch->SaveIniParams(INI_SCHEDULE));
    EXPECT_EQ(gMemRegistry->ReadInteger("Channel 0000", "SchID", 0), -1);

    // The presentation kind follows its own record.
    ch->SetScheduleInForce(SCHEDULE_PRESENTATION, s.ScheduleInForce(1));
    EXPECT_EQ(ch->fSchIDPr.load(), s.ScheduleInForce(1)->ID);
    EXPECT_EQ(ch->GetPresentationFlags(), RECMODE_MOTION);
}

}  // namespace
