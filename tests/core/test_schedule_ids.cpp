// Schedule ids made while the clock stands outside the years a DOS date-time holds as a
// positive 32-bit value: the channels' assignments must survive a save and a restart.
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "common/SettingsStoreGuard.h"
#include "common/TestHelpers.h"
#include "core/TSchedule.h"
#include "core/TSystemTimer.h"
#include "platform/rtl/Format.h"

namespace {

class ScheduleIds : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        fFolder.WriteFile("Ini/setup.ini", "");
        fStore.emplace(fFolder.File("Ini/setup.ini"));
        TSchedule::SetMessageTextSource([](std::string_view key) { return std::string(key); });
        fClock = std::make_shared<TManualClock>(rtl::EncodeDateTime(GetParam(), 3, 1, 12, 0, 0, 0));
        fClock->SetAutoStep(500);
        SetClockSource(fClock);
    }
    void TearDown() override {
        SetClockSource(nullptr);
        TSchedule::SetMessageTextSource(nullptr);
        fStore.reset();
    }
    TTempProgramFolder fFolder;
    std::optional<TSettingsStoreGuard> fStore;
    std::shared_ptr<TManualClock> fClock;
};

TEST_P(ScheduleIds, AssignmentsSurviveARestart) {
    gMemRegistry->WriteString("Channel 0000", "HID", "H0");
    gMemRegistry->WriteString("Channel 0001", "HID", "H1");
    {
        TSchedule s;  // first start: the built-ins get their ids now
        s.SnapshotSchedules(0);
        TScheduleRecord r;
        r.Name = "Nights";
        const int added = s.AddSchedule(r);
        ASSERT_EQ(added, 2);
        for (int i = 0; i < s.EditCount(); ++i) EXPECT_GT(s.GetSchedule(i).ID, 0) << i;
        s.AssignChannel(0, 1, SCHEDULE_RECORDING);
        s.AssignChannel(1, added, SCHEDULE_RECORDING);
        s.SnapshotSchedules(1);
        ASSERT_TRUE(s.SaveSchedules());
    }
    TSchedule again;
    EXPECT_EQ(again.Count(), 3);
    EXPECT_EQ(again.LiveAssignment(0, SCHEDULE_RECORDING), 1);
    EXPECT_EQ(again.LiveAssignment(1, SCHEDULE_RECORDING), 2);
    EXPECT_GT(gMemRegistry->ReadInteger("Channel 0001", "SchID", -1), 0);
}

// 2024 inside the range; 2050 sets the top bit of a DOS date-time; 1975 and 2120 lie
// outside it altogether.
INSTANTIATE_TEST_SUITE_P(Years, ScheduleIds, ::testing::Values(2024, 2050, 1975, 2120));

}  // namespace
