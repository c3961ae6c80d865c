// The recording pass and the pause handshake under failures: an exception in one channel's
// work, nested pause requests, and the recording bit of a channel that cannot record.
#include <stdexcept>
#include <thread>

#include "EngineTestSupport.h"

using namespace archive;

namespace {

// A channel list whose question about live settings numbers fails (as a broken list of
// the system object might); the rest answers as the plain table.
class TThrowingChannels : public TRecordChannelList {
public:
    explicit TThrowingChannels(TRecordChannelList& inner) : fInner(inner) {}
    TRecordChannel* ChannelOfRing(const TFrameBuffer* Ring) override { return fInner.ChannelOfRing(Ring); }
    bool HasSettingsNumber(int32_t) override { throw std::runtime_error("channel list broken"); }
    bool ChannelCaption(int32_t Number, std::string& Caption) override {
        return fInner.ChannelCaption(Number, Caption);
    }
    bool ManualRecording() override { return fInner.ManualRecording(); }

private:
    TRecordChannelList& fInner;
};

// An engine whose pause state a test can put at "asked, not yet confirmed".
class TPauseProbe : public TFileStreamSwitch {
public:
    using TFileStreamSwitch::TFileStreamSwitch;
    void AskPauseUnconfirmed() { fPaused.store(TPauseState::Asked); }
};

}  // namespace

TEST_F(EngineTest, AFailureInsideAllocationLeavesTheEngineLockFreeAndRecordingGoesOn) {
    TFakeRecordChannel a(1), b(2);
    auto e = MakeEngine("E", 1);  // one file: b's allocation ends in the recycling search
    Attach(*e, a);
    Attach(*e, b);
    TThrowingChannels broken(fChannels);
    e->SetChannels(&broken);
    a.Feed(2);
    b.Feed(2);
    Pass(*e);
    ASSERT_EQ(e->LockCount(), 0);
    ASSERT_NE(e->SlotFile(0), nullptr);
    EXPECT_EQ(e->SlotFile(1), nullptr);
    // The main thread can still take the lock, and the next pass records a's new group.
    std::thread other([&] {
        e->Lock();
        e->Unlock();
    });
    other.join();
    a.Feed(1);
    Pass(*e);
    EXPECT_EQ(e->LockCount(), 0);
    e->SetChannels(&fChannels);
    e.reset();
    auto g = Groups('E', 1);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].Sequences.size(), 3u);
}

TEST_F(EngineTest, APauseGuardOpenedWhileAnotherPauseIsAskedLeavesThatPauseStanding) {
    TPauseProbe e("E", "", "E");
    e.AskPauseUnconfirmed();  // an outer caller waits for the engine and pumps messages
    {
        TPauseGuard inner(&e);
        EXPECT_TRUE(inner.Paused());
    }
    EXPECT_NE(e.PauseState(), TPauseState::Running);  // the outer caller's pause is still in force
    e.SetPaused(false);
    EXPECT_EQ(e.PauseState(), TPauseState::Running);
}

TEST_F(EngineTest, AChannelThatCannotRecordDoesNotShowTheRecordingBit) {
    struct TCase {
        const char* Name;
        bool LoseSchedule;  // else: the only file is full and nothing can be allocated
    };
    for (const TCase& c : {TCase{"schedule left force", true}, TCase{"no file to allocate", false}}) {
        std::filesystem::remove_all(fFolder.Path() + "E/TervolanixDB");
        TFakeRecordChannel ch(4);
        auto e = MakeEngine("E", 1);
        Attach(*e, ch);
        ch.Feed(1);
        Pass(*e);
        ASSERT_TRUE(ch.fState & CHST_RECORDING) << c.Name;
        if (c.LoseSchedule) {
            ch.fScheduled = false;
        } else {
            e->SetPaused(true);  // the engine never ran: paused at once; the pass lets the file go
            Pass(*e);
            ASSERT_EQ(e->SlotFile(0), nullptr);
            {
                auto f = TDataFileStream::Open('E', 1, TDataFileMode::ReadWrite, false);
                ASSERT_TRUE(f->SetFull(true));
            }
            e->SetPaused(false);
        }
        ch.Feed(1);
        Pass(*e);
        EXPECT_FALSE(ch.fState & CHST_RECORDING) << c.Name;
        e.reset();
        fChannels.Remove(&ch);
    }
}
