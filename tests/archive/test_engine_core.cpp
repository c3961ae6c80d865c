// The archive engine: disk settings, start, status, pause handshake, thread end.
#include <chrono>
#include <thread>

#include "EngineTestSupport.h"

using namespace archive;

TEST_F(EngineTest, SetDisksRefusesEmptyAndPicksTheActiveDisk) {
    // Letters are raised to upper case and reserves matched by position: D gets 536870912, while
    // the empty item of E and the "x" of F both fall back to the default.
    TFileStreamSwitch e("def", "536870912,,x", "z");
    EXPECT_EQ(e.Status(), SW_DISKS_SET);
    EXPECT_EQ(e.DiskList(), "DEF");
    EXPECT_EQ(e.ActiveDisk(), 'D');  // Z is not an archive disk
    EXPECT_EQ(e.GetDiskReserve('D'), 536870912);
    EXPECT_EQ(e.GetDiskReserve('E'), 268435456);
    EXPECT_EQ(e.GetDiskReserve('F'), 268435456);
    EXPECT_FALSE(e.SetDisks("", "D", "1"));
    EXPECT_EQ(e.Status(), SW_DISKLIST_ERROR);
    EXPECT_NE(e.StatusText().find("TFileStreamSwitch:Ошибка в списке дисков архива"), std::string::npos);
    // A refused list changes nothing: the disks set before stay in force.
    EXPECT_EQ(e.DiskList(), "DEF");
    // Zero is a reserve of its own and is not replaced by the default, as the list below shows.
    e.SetDiskReserve('E', 0);
    EXPECT_EQ(e.ReserveList(), "536870912,0,268435456");
}

// A disk's reserve is its item of the comma-separated list, a whole non-negative number
// (blanks around it allowed); anything else, or no item, is the default of 256 MB.
TEST_F(EngineTest, DiskReservesAreReadFromTheirItemOfTheList) {
    constexpr int64_t kDefault = 268435456;
    struct Case {
        const char* reserves;
        char disk;
        int64_t expect;
    } cases[] = {
        {" 1024 ,5", 'D', 1024}, {"1,+7", 'E', 7},        {"1,2,-5", 'F', kDefault}, {"1,2", 'F', kDefault},
        {"12x", 'D', kDefault},  {"", 'D', kDefault},     {"1,2,3", 'G', kDefault},  {"0", 'd', 0},
        {"1 2", 'D', kDefault},  {"0x10", 'D', kDefault},
    };
    for (const auto& c : cases) {
        TFileStreamSwitch e("DEF", c.reserves, "D");
        EXPECT_EQ(e.GetDiskReserve(c.disk), c.expect) << '"' << c.reserves << "\" " << c.disk;
    }
}

TEST_F(EngineTest, StartNeedsInitializationAndAMainFilePerDisk) {
    TFileStreamSwitch e("E", "", "E");
    // Activate(true) starts the engine and Activate(false) initializes it. A start without
    // initialization is refused and leaves the engine unstarted.
    EXPECT_FALSE(e.Activate(true));
    EXPECT_FALSE(e.Started());
    EXPECT_FALSE(e.Activate(false));  // no main file on E
    EXPECT_EQ(e.Status(), SW_FORMAT_ERROR);
    EXPECT_NE(e.StatusText().find("E:\\TervolanixDB"), std::string::npos);

    auto ok = MakeEngine("E", 2);
    EXPECT_EQ(ok->Status(), SW_INITIALIZED);
    EXPECT_TRUE(ok->Activate(true));
    EXPECT_EQ(ok->Status(), SW_RUNNING);
    EXPECT_NE(ok->StatusText().find("Начато выполнение"), std::string::npos);
    EXPECT_TRUE(ok->Started());
}

TEST_F(EngineTest, AnEngineThatNeverRanIsPausedAtOnce) {
    auto e = MakeEngine("E", 1);
    // No thread is there to acknowledge the pause, so the request has to complete by itself.
    e->SetPaused(true);
    EXPECT_TRUE(e->IsPaused());
    e->SetPaused(true);
    EXPECT_TRUE(e->IsPaused());
    // Pauses are not counted: one release ends both requests above.
    e->SetPaused(false);
    EXPECT_EQ(e->PauseState(), TPauseState::Running);
}

TEST_F(EngineTest, PauseGuardPutsThePauseStateBackOnEveryExit) {
    auto e = MakeEngine("E", 1);
    try {
        // The exception leaves the block through the guard's destructor, which must resume the
        // engine during unwinding.
        TPauseGuard g(e.get());
        EXPECT_TRUE(e->IsPaused());
        throw std::runtime_error("search overflow");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(e->PauseState(), TPauseState::Running);
    e->SetPaused(true);
    { TPauseGuard g(e.get()); }
    EXPECT_TRUE(e->IsPaused());  // it was paused before: it stays paused
}

TEST_F(EngineTest, ARunningEngineClosesEveryFileAndPausesWithinTwoPasses) {
    TFakeRecordChannel a(1), b(2);
    auto e = MakeEngine("E", 3);
    Attach(*e, a);
    Attach(*e, b);
    a.Feed(2);
    b.Feed(2);
    ASSERT_TRUE(e->Activate(true));
    // Waits up to 400 × 5 ms, about 2 seconds, for the thread to open a file for both channels.
    // Without open files the closing checked below would prove nothing.
    for (int i = 0; i < 400 && !(e->SlotFile(0) && e->SlotFile(1)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(e->SlotFile(0) && e->SlotFile(1));
    const uint64_t before = e->PassCount();
    e->SetPaused(true);
    ASSERT_TRUE(e->WaitPaused());
    // The count is taken before the pause is requested, so the limit covers the whole handshake.
    EXPECT_LE(e->PassCount() - before, 2u);
    EXPECT_EQ(e->SlotFile(0), nullptr);
    EXPECT_EQ(e->SlotFile(1), nullptr);
    EXPECT_EQ(HeadOf('E', 1).ChannelID, 1);
    EXPECT_GT(HeadOf('E', 1).GroupCount, 0);
    EXPECT_EQ(HeadOf('E', 1).LockCount, 1);  // only the reading open here: the engine let it go
    e->SetPaused(false);
    EXPECT_EQ(e->PauseState(), TPauseState::Running);
}

TEST_F(EngineTest, DestructionStopsTheThreadInEveryState) {
    // State 0 destroys a running engine, 1 a paused one and 2 one stopped by command.
    for (int state = 0; state < 3; ++state) {
        // Each round builds its archive anew, so file 1 carries nothing over from the round
        // before.
        std::filesystem::remove_all(fFolder.Path() + "E/TervolanixDB");
        // Declared outside the inner block so that the channel outlives the engine, whose thread
        // may use it until the destructor has ended.
        TFakeRecordChannel a(1);
        {
            auto e = MakeEngine("E", 1);
            Attach(*e, a);
            a.Feed(1);
            ASSERT_TRUE(e->Activate(true));
            // At least one pass should have run, so that the engine has had a chance to take file
            // 1 and there is something to release.
            for (int i = 0; i < 400 && e->PassCount() == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (state == 1) {
                e->SetPaused(true);
                ASSERT_TRUE(e->WaitPaused());
            }
            if (state == 2) {
                ASSERT_TRUE(e->DiskCommand('E', TDiskCommand::Stop, true, 0)) << e->StatusText();
                EXPECT_EQ(e->Status(), SW_DISKS_SET);
            }
        }
        fChannels.Remove(&a);
        EXPECT_EQ(HeadOf('E', 1).LockCount, 1) << state;
        EXPECT_EQ(LinkOf('E', 1).EndTime, HeadOf('E', 1).DTEnd) << state;  // widened on release
        // Rules out the case where the two times above agree only because neither was ever
        // written.
        EXPECT_NE(LinkOf('E', 1).EndTime, 0.0) << state;
        auto m = TDataMainFileStream::Open('E', TMainFileMode::Open, false, false);
        EXPECT_EQ(m->Head().LockCount, 1) << state;  // this open only: the engine closed its main file
    }
}
