// Event sources over a long run and against a disable on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <thread>

#include "ChannelTestSupport.h"

namespace {

// Reaches the counters directly, to stand where years of events would have brought them.
class TCountedAlarm : public TEventAlarm {
public:
    using TEventAlarm::TEventAlarm;
    void SetCounts(int32_t begun, int32_t ended) {
        fBegun = begun;
        fEnded = ended;
    }
};

rtl::TDateTime T(int sec) { return rtl::EncodeDateTime(2024, 5, 6, 12, 0, sec, 0); }

class EventsLongRun : public TChannelFixture {
protected:
    void SetUp() override {
        TChannelFixture::SetUp();
        ch = TVAC_Abstract::Create<TTestChannel>();
    }
    void TearDown() override {
        ch.reset();
        TChannelFixture::TearDown();
    }
    std::unique_ptr<TTestChannel> ch;
};

// Counters at the top of their range keep counting without overflow and keep their answers.
TEST_F(EventsLongRun, CountersAtTheTopOfTheRangeKeepTheirAnswers) {
    TCountedAlarm a(ch.get());
    a.SetEnabled(true);

    // One event open: the next begin and the ends still give the right answers.
    a.SetCounts(INT32_MAX, INT32_MAX - 1);
    ASSERT_TRUE(a.BeginEvent(T(1)));
    EXPECT_TRUE(a.IsActive());
    EXPECT_EQ(a.Begun() - a.Ended(), 2);
    a.EndEvent(T(2));
    EXPECT_TRUE(a.IsActive());
    a.EndEvent(T(3));
    EXPECT_TRUE(a.IsFinished());
    EXPECT_FALSE(a.IsActive());
    EXPECT_EQ(ch->State() & CHST_ALARM, 0u);
    EXPECT_GT(a.Ended(), 0);
    EXPECT_TRUE(a.CloseEvent(10));
    EXPECT_EQ(a.Begun(), 0);
    EXPECT_GT(a.HoldUntil(), T(3));

    // All ended: an end more stays finished.
    a.SetCounts(INT32_MAX, INT32_MAX);
    a.EndEvent(T(4));
    EXPECT_TRUE(a.IsFinished());
    EXPECT_EQ(a.Begun(), a.Ended());

    // Begins that never ended stop at the top; the event stays active.
    a.SetCounts(INT32_MAX, 0);
    a.BeginEvent(T(5));
    EXPECT_EQ(a.Begun(), INT32_MAX);
    EXPECT_TRUE(a.IsActive());
}

// A begin racing a disable on another thread is either counted before the disable returns
// or not at all: once disabled, the source neither counts nor shows its bit.
TEST_F(EventsLongRun, NoBeginCountsAfterTheDisableReturns) {
    TEventMotion& m = *ch->fMotion;
    std::atomic<bool> run{true};
    std::thread driver([&] {
        while (run.load()) m.BeginEvent(T(1));
    });
    int late = 0;
    for (int round = 0; round < 200 && late == 0; ++round) {
        m.SetEnabled(true);
        std::this_thread::yield();
        m.SetEnabled(false);
        const int32_t before = m.Begun();
        const bool bitAfter = (ch->State() & CHST_MOTION) != 0;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (m.Begun() != before || bitAfter || (ch->State() & CHST_MOTION) != 0) ++late;
    }
    run.store(false);
    driver.join();
    EXPECT_EQ(late, 0);
}

}  // namespace
