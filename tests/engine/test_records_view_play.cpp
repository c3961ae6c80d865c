// Synchronised playback of the archive view over stub channels whose clocks run at
// 2^speed of a test-driven wall clock.
#include "engine/RecordsViewTestSupport.h"

#include <QTest>

using namespace rvtest;
using namespace rtl;

namespace {

// Runs playback by hand: a test loads records, places the cursor, starts play and calls Tick, then
// reads the cursor, slots and timer from the view and the play state from the stub channels. Load
// has to come before StartPlay, because it creates the stubs as well as the view's channels; entry
// p of its list is slot p and stub p alike. In the stubs' play state 2 is playing, 3 paused and 1
// stopped. Tests that loop over cases reuse one view, so they stop play, put the speed back to 0
// and call Reset before loading again.
class Playback : public TRecordsViewFixture {
protected:
    // An empty view (another period) and no channels.
    void Reset() {
        view->SetPeriod(T(1, 0), T(2, 0));
        sys.channels.clear();
    }
    // n channels in the view, each with the records given as [begin, end) pairs.
    void Load(const std::vector<std::vector<std::pair<TDateTime, TDateTime>>>& records) {
        Channels(static_cast<int>(records.size()));
        DayPeriod();
        for (size_t p = 0; p < records.size(); ++p) {
            view->AddChannel(static_cast<int>(p), "C" + std::to_string(p));
            // A failed assertion returns from Load only, so the calling test goes on with the
            // records added so far.
            for (auto [b, e] : records[p]) ASSERT_TRUE(Add(static_cast<int>(p), b, e));
        }
    }
};

// The step is 256 ms times 2^speed: 1024 at speed 2, 32 at -3 and 2048 at 3. The cursor is read
// again before each tick, so a wrong step shows at the tick where it happens.
TEST_F(Playback, EachTickMovesTheCursorByTheTimersStep) {
    for (auto [speed, step] : std::vector<std::pair<int, int>>{{2, 1024}, {-3, 32}, {0, 256}, {3, 2048}}) {
        Reset();
        Load({{{T(10, 0), T(11, 0)}}});
        view->SetCursorTime(T(10, 10));
        view->SetPlaySpeed(speed);
        ASSERT_TRUE(view->StartPlay(0));
        ASSERT_EQ(rvPlaying, view->PlayState());
        EXPECT_EQ(speed, Stub(0)->fPlaySpeed);
        EXPECT_TRUE(view->TimerActive());
        for (int i = 0; i < 5; ++i) {
            const int64_t before = Ms(view->Cursor());
            Tick();
            EXPECT_EQ(step, view->TimerTag());
            EXPECT_EQ(before + step, Ms(view->Cursor())) << speed << " tick " << i;
        }
        EXPECT_TRUE(view->StopPlay());
        EXPECT_FALSE(view->TimerActive());
        view->SetPlaySpeed(0);
    }
}

// Channel 0 lags by 2,000 ms, yet its slot is placed only 1,200 ms behind the stepped cursor. The
// active channel 1 keeps up and sits on the cursor itself, at 10:10 plus one step of 256 ms.
TEST_F(Playback, AChannelFarBehindCountsAtTheGap) {
    Load({{{T(10, 0), T(11, 0)}}, {{T(10, 0), T(11, 0)}}});
    view->SetActiveChannel(1);
    Stub(0)->lag = 2000;
    view->SetCursorTime(T(10, 10));
    ASSERT_TRUE(view->StartPlay(0));
    Tick();
    const int64_t cursorAfterStep = Ms(T(10, 10)) + 256;
    EXPECT_EQ(cursorAfterStep - 1200, Ms(view->Slot(0)->Position));
    EXPECT_EQ(cursorAfterStep, Ms(view->Slot(1)->Position));
}

// The offsets of a case add up to zero, for instance -100 + 700 - 600, so the mean of the
// positions equals the stepped cursor and the tick must leave the cursor there. What remains to
// check is the speed chosen for each offset.
TEST_F(Playback, SpeedsSteerTheChannelsTowardsTheCursorWithinTheRange) {
    struct Case {
        int speed;
        std::vector<int64_t> offsets;  // of the positions from the cursor
        std::vector<int32_t> speeds;
    };
    const std::vector<Case> cases = {
        // tolerance 150: within it the view's speed, ahead by more than 600 ms -3, behind
        // by 600 (more than 450) +2
        {0, {-100, 700, -600}, {0, -3, 2}},
        // tolerance 450: behind by 1,500 gives 4 and ahead 0, shifted down by one
        {2, {-1500, 1500}, {3, -1}},
        // tolerance 75: ahead by 400 gives -4 and behind 2, shifted up by one
        {-1, {400, -400}, {-3, 3}},
    };
    for (const Case& c : cases) {
        Reset();
        std::vector<std::vector<std::pair<TDateTime, TDateTime>>> recs(c.offsets.size(), {{T(10, 0), T(11, 0)}});
        Load(recs);
        view->SetActiveChannel(-1);
        view->SetCursorTime(T(10, 10));
        view->SetPlaySpeed(c.speed);
        ASSERT_TRUE(view->StartPlay(0));
        // A negative speed cannot be a shift count, so the value is shifted up by speed + 4 and
        // back down by 4: speed 2 gives 16384 >> 4 = 1024, speed -1 gives 2048 >> 4 = 128.
        const int64_t step = (int64_t(256) << (c.speed + 4)) >> 4;
        const int64_t cursor = Ms(T(10, 10)) + step;  // the mean of the positions
        // The positions are pinned after StartPlay and relative to the cursor after its step;
        // measured from 10:10 they would be off by one step.
        for (size_t i = 0; i < c.offsets.size(); ++i) Stub(int(i))->fixed = cursor + c.offsets[i];
        Tick();
        EXPECT_EQ(cursor, Ms(view->Cursor()));
        for (size_t i = 0; i < c.offsets.size(); ++i) {
            EXPECT_EQ(c.speeds[i], view->Slot(int(i))->SpeedStep) << c.speed << " channel " << i;
            EXPECT_EQ(c.speeds[i], Stub(int(i))->fPlaySpeed);
            // The final speed alone would hide a value that left the range for a moment, so the
            // stub's whole list is checked.
            for (int32_t s : Stub(int(i))->speeds) {
                EXPECT_GE(s, -3);
                EXPECT_LE(s, 3);
            }
        }
        view->StopPlay();
        view->SetPlaySpeed(0);
    }
}

// Only channel 0 has a record at 10:00, so channel 1 is not started at first. Once the 3 second
// record has run out, the view has to stop channel 0, move to 10:00:30 and start channel 1 without
// leaving the playing state.
TEST_F(Playback, WhenEveryRecordHasEndedTheViewJumpsToTheNextRecordAndPlaysOn) {
    Load({{{T(10, 0), T(10, 0, 3)}}, {{T(10, 0, 30), T(10, 1)}}});
    view->SetCursorTime(T(10, 0));
    ASSERT_TRUE(view->StartPlay(0));
    EXPECT_EQ(2, Stub(0)->fPlayState);
    EXPECT_EQ(0, Stub(1)->plays);
    // At 256 ms a tick, 40 ticks cover 10,240 ms, too little to reach 10:00:30 by stepping.
    // Channel 1 can therefore start only through a jump over the gap.
    for (int i = 0; i < 40 && Stub(1)->plays == 0; ++i) Tick();
    EXPECT_EQ(rvPlaying, view->PlayState());
    EXPECT_EQ(1, Stub(0)->fPlayState);
    EXPECT_EQ(2, Stub(1)->fPlayState);
    EXPECT_GE(Ms(view->Cursor()), Ms(T(10, 0, 30)));
    EXPECT_EQ(Ms(T(10, 0, 30)), Ms(Stub(1)->record.Begin));
    EXPECT_TRUE(view->TimerActive());
    Tick();
    EXPECT_EQ(rvPlaying, view->PlayState());
}

TEST_F(Playback, PlayInAGapEndsStoppedWithoutLookingForeverForARecordThatCannotStart) {
    Load({{{T(10, 0), T(10, 5)}, {T(12, 0), T(12, 5)}}});
    view->SetCursorTime(T(13, 0));
    EXPECT_FALSE(view->StartPlay(0));  // nothing later
    EXPECT_EQ(rvStopped, view->PlayState());
    EXPECT_EQ(0, Stub(0)->plays);
    // The stub now turns down the play call but still counts it. One counted attempt shows that
    // the view gives up after the refusal instead of trying the same record again.
    Stub(0)->refusePlay = true;
    view->SetCursorTime(T(11, 0));
    EXPECT_FALSE(view->StartPlay(0));
    EXPECT_EQ(rvStopped, view->PlayState());
    EXPECT_EQ(Ms(T(12, 0)), Ms(view->Cursor()));  // it travelled to the record
    EXPECT_EQ(1, Stub(0)->plays);
    EXPECT_FALSE(view->TimerActive());
}

// With -1 or 1 StartPlay only moves the cursor and leaves the view stopped; 0 is what plays. Going
// back from 9:30 lands on 9:10, the end of channel 1's first record, which is nearer than 8:10 on
// channel 0. Going forward lands on the beginning of a record, here 10:00.
TEST_F(Playback, GoToBeginFindsTheNearestPreviousRecordOfAnyChannel) {
    Load({{{T(8, 0), T(8, 10)}, {T(11, 0), T(11, 10)}}, {{T(9, 0), T(9, 10)}, {T(10, 0), T(10, 5)}}});
    view->SetCursorTime(T(9, 30));
    EXPECT_TRUE(view->StartPlay(-1));
    EXPECT_EQ(Ms(T(9, 10)), Ms(view->Cursor()));
    EXPECT_EQ(rvStopped, view->PlayState());
    // The end of a record still counts as being at it, so the cursor stays at 9:10 and does not go
    // on to 10:00.
    EXPECT_TRUE(view->StartPlay(1));  // at a record: nothing moves
    EXPECT_EQ(Ms(T(9, 10)), Ms(view->Cursor()));
    view->SetCursorTime(T(9, 30));
    EXPECT_TRUE(view->StartPlay(1));
    EXPECT_EQ(Ms(T(10, 0)), Ms(view->Cursor()));
    EXPECT_EQ(0, Stub(0)->plays + Stub(1)->plays);
}

TEST_F(Playback, SpeedsOutsideTheRangeAreRefused) {
    Load({{{T(10, 0), T(11, 0)}}});
    view->SetPlaySpeed(2);
    for (int bad : {4, -4}) {
        try {
            view->SetPlaySpeed(bad);
            // FAIL returns from the test at once; it is reached only when no exception was thrown.
            FAIL() << bad;
        } catch (const Exception& e) {
            EXPECT_EQ("Illigal playback speed. Allowed only [--..3] range", e.Message());
        }
    }
    // A refused speed leaves the earlier one in force.
    EXPECT_EQ(2, view->Speed());
    // A channel reporting a speed outside the range stops the tick.
    view->SetCursorTime(T(10, 10));
    ASSERT_TRUE(view->StartPlay(0));
    // Writing the stub's field directly goes around the range check in SetPlaySpeed, so the value
    // first meets a check inside the tick.
    Stub(0)->fPlaySpeed = 5;
    try {
        Tick();
        FAIL() << "accepted";
    } catch (const Exception& e) {
        EXPECT_EQ("Out of range play speed value", e.Message());
    }
}

// Pausing needs a playing view and stepping a paused one; in other states the calls answer false.
// StartPlay(0) on a stepping view resumes play and starts the timer again.
TEST_F(Playback, PauseStepAndResume) {
    Load({{{T(10, 0), T(11, 0)}}});
    view->SetCursorTime(T(10, 10));
    EXPECT_FALSE(view->PausePlay(true));  // stopped
    EXPECT_FALSE(view->StepFrame(1));
    ASSERT_TRUE(view->StartPlay(0));
    Tick();
    EXPECT_FALSE(view->PausePlay(false));
    ASSERT_TRUE(view->PausePlay(true));
    EXPECT_EQ(rvPaused, view->PlayState());
    EXPECT_FALSE(view->TimerActive());
    EXPECT_EQ(3, Stub(0)->fPlayState);
    const int64_t clock = Stub(0)->Clock();
    ASSERT_TRUE(view->StepFrame(1));
    EXPECT_EQ(rvStepping, view->PlayState());
    EXPECT_EQ(clock + 40, Stub(0)->Clock());
    // The cursor lands 30 ms past the stub's clock. The 30 is not carried over: after two steps of
    // 40 the cursor is at clock + 110, not clock + 140.
    EXPECT_EQ(clock + 40 + 30, Ms(view->Cursor()));
    ASSERT_TRUE(view->StepFrame(1));
    EXPECT_EQ(clock + 80 + 30, Ms(view->Cursor()));
    ASSERT_TRUE(view->StartPlay(0));  // resumes
    EXPECT_EQ(rvPlaying, view->PlayState());
    EXPECT_EQ(2, Stub(0)->fPlayState);
    EXPECT_TRUE(view->TimerActive());
    ASSERT_TRUE(view->PausePlay(true));
    // A step of 0 answers false and also ends the pause, leaving the view stopped.
    EXPECT_FALSE(view->StepFrame(0));
    EXPECT_EQ(rvStopped, view->PlayState());
}

// The clocks stand 200 ms either side of 10:10. After a step of 40 they are at -160 and +240,
// whose mean is +40, and the cursor lands 30 ms past that mean.
TEST_F(Playback, StepsOfSeveralChannelsMeetInTheMiddle) {
    Load({{{T(10, 0), T(11, 0)}}, {{T(10, 0), T(11, 0)}}});
    view->SetCursorTime(T(10, 10));
    ASSERT_TRUE(view->StartPlay(0));
    ASSERT_TRUE(view->PausePlay(true));
    Stub(0)->clock = Ms(T(10, 10)) - 200;
    Stub(1)->clock = Ms(T(10, 10)) + 200;
    ASSERT_TRUE(view->StepFrame(1));
    EXPECT_EQ(Ms(T(10, 10)) + 40 + 30, Ms(view->Cursor()));
}

// The only record lasts 2 seconds and nothing follows it, so play ends within the 30 ticks (7,680
// ms). The stop must also clear the enabled flag set here during play, otherwise the timer could
// run on for a stopped view.
TEST_F(Playback, AStoppedTimerStaysStopped) {
    Load({{{T(10, 0), T(10, 0, 2)}}});
    view->SetCursorTime(T(10, 0));
    ASSERT_TRUE(view->StartPlay(0));
    view->SetTimerEnabled(true);
    for (int i = 0; i < 30 && view->PlayState() == rvPlaying; ++i) Tick();
    EXPECT_EQ(rvStopped, view->PlayState());
    EXPECT_FALSE(view->TimerEnabled());
    EXPECT_FALSE(view->TimerActive());
}

TEST_F(Playback, StopPausesAndSoundFollowTheActiveChannel) {
    Load({{{T(10, 0), T(11, 0)}}, {{T(10, 0), T(11, 0)}}});
    view->SetCursorTime(T(10, 10));
    EXPECT_FALSE(view->StopPlay());
    sys.soundOn = true;
    view->SetActiveChannel(1);
    ASSERT_TRUE(view->StartPlay(0));
    // Starting again during play is answered with true, unlike a StopPlay on a stopped view, which
    // answers false.
    EXPECT_TRUE(view->StartPlay(0));  // playing already
    Tick();
    EXPECT_EQ(sys.Channel(1), sys.audio);
    EXPECT_EQ(VIEW_PLAYBACK, sys.kind);
    ASSERT_TRUE(view->StopPlay());
    EXPECT_EQ(rvStopped, view->PlayState());
    EXPECT_EQ(nullptr, sys.audio);
    EXPECT_EQ(1, Stub(0)->fPlayState);
    EXPECT_EQ(1, Stub(1)->fPlayState);
}

// Here the real timer drives the view instead of Tick, so the test has to let Qt's event loop run.
TEST_F(Playback, TheTimerTicksEvery256MsAndAFailedTickStopsIt) {
    Load({{{T(10, 0), T(11, 0)}}});
    view->SetCursorTime(T(10, 10));
    ASSERT_TRUE(view->StartPlay(0));
    EXPECT_EQ(0, view->TimerTag());
    // qWait processes events while it waits, which is what lets the timer fire. The loop ends as
    // soon as the tag changes and gives up after about 5 seconds.
    for (int i = 0; i < 100 && view->TimerTag() == 0; ++i) QTest::qWait(50);
    EXPECT_EQ(256, view->TimerTag());
    EXPECT_TRUE(view->TimerActive());
    Stub(0)->fPlaySpeed = 5;  // the tick raises: nothing leaves the timer event
    for (int i = 0; i < 100 && view->TimerActive(); ++i) QTest::qWait(50);
    EXPECT_FALSE(view->TimerActive());
    // The failed tick ends the timer only; the play state is left as it was.
    EXPECT_EQ(rvPlaying, view->PlayState());
}

// The result is a count, not a sum: the answers 12 and 3 add one each, and channel 1, left at its
// default, adds nothing. A removed channel is no longer asked.
TEST_F(Playback, TheMainTimersTickCountsTheChannelsThatProgressed) {
    Load({{{T(10, 0), T(11, 0)}}, {{T(10, 0), T(11, 0)}}, {{T(10, 0), T(11, 0)}}});
    Stub(0)->tickAnswer = 12;
    Stub(2)->tickAnswer = 3;
    EXPECT_EQ(2, view->TickPlaybackChannels(1));
    view->RemoveChannel(2);
    EXPECT_EQ(1, view->TickPlaybackChannels(1));
}

TEST_F(Playback, TheShownRangeFollowsThePlayingCursor) {
    Load({{{T(10, 0), T(11, 0)}}});
    QImage image(800, 60, QImage::Format_RGB32);
    view->SetTimelineImage(&image);
    // The later time is passed first; the shown range is the minute from 10:00 to 10:01.
    view->SetViewRange(T(10, 1), T(10, 0));
    view->SetCursorTime(T(10, 0, 50));
    view->SetPlaySpeed(3);
    ASSERT_TRUE(view->StartPlay(0));
    for (int i = 0; i < 10; ++i) {
        Tick();
        const int64_t end = Ms(view->ViewEnd());
        // At 2,048 ms a tick the cursor goes from 50 s to 56.1 s in three ticks, which would leave
        // less than 5 s before 10:01. The range has to move along by then and keep its width of
        // 60,000 ms.
        EXPECT_GE(end - Ms(view->Cursor()), 4999) << i;
        EXPECT_EQ(60000, end - Ms(view->ViewStart()));
    }
    EXPECT_GT(Ms(view->ViewStart()), Ms(T(10, 0)));
    // The image is local to this test while the view belongs to the fixture, so the pointer is
    // withdrawn before the image is destroyed.
    view->SetTimelineImage(nullptr);
}

}  // namespace
