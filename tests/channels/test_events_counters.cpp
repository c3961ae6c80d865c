// Event sources: counters, hold window, channel bits, and the software-motion port.
#include <gtest/gtest.h>

#include <thread>

#include "ChannelTestSupport.h"
#include "DecoderPortFake.h"

namespace {

// Checks how event sources turn begin and end calls into counters, first and last times, a hold
// window and a bit in the channel's state word. A source is active while more events have begun
// than ended; CloseEvent then takes out the finished ones and starts the hold. The later tests
// cover the software-motion source, which also owns a decoder port: enabling takes it, feeding
// sends it packets, and disabling or destroying the channel returns it. All calls need the source
// to be enabled first.
class Events : public TChannelFixture {
protected:
    void SetUp() override {
        TChannelFixture::SetUp();
        ch = TVAC_Abstract::Create<TTestChannel>();
    }
    void TearDown() override {
        ch.reset();
        TChannelFixture::TearDown();
    }
    // Times differ only in their seconds, so expected hold ends can be worked out by adding: T(5)
    // plus 10 seconds is T(15).
    static rtl::TDateTime T(int sec) { return rtl::EncodeDateTime(2024, 5, 6, 12, 0, sec, 0); }
    std::unique_ptr<TTestChannel> ch;
};

TEST_F(Events, EndWithoutBeginCountsOneEvent) {
    TEventAlarm& a = *ch->fAlarm;
    // The bit is set by hand because no begin has been counted. The end must still clear it.
    ch->SetEventBit(CHST_ALARM);
    ASSERT_TRUE(a.EndEvent(T(5)));
    // An end without a begin supplies the missing begin itself, so Ended never overtakes Begun and
    // the single time serves as both first and last.
    EXPECT_EQ(a.Begun(), 1);
    EXPECT_EQ(a.Ended(), 1);
    EXPECT_EQ(a.FirstTime(), T(5));
    EXPECT_EQ(a.LastTime(), T(5));
    EXPECT_EQ(ch->State() & CHST_ALARM, 0u);
}

TEST_F(Events, BeginBeginEndEnd) {
    TEventMotion& m = *ch->fMotion;
    m.BeginEvent(T(1));
    EXPECT_EQ(ch->State() & CHST_MOTION, CHST_MOTION);
    m.BeginEvent(T(3));
    // Two begun and one ended leaves one open, so the bit must stay. Only the second end balances
    // the counters and clears it.
    m.EndEvent(T(4));
    EXPECT_TRUE(m.IsActive());
    EXPECT_FALSE(m.IsFinished());
    EXPECT_EQ(ch->State() & CHST_MOTION, CHST_MOTION);
    m.EndEvent(T(6));
    EXPECT_TRUE(m.IsFinished());
    EXPECT_FALSE(m.IsActive());
    EXPECT_EQ(ch->State() & CHST_MOTION, 0u);
    EXPECT_EQ(m.FirstTime(), T(1));
    EXPECT_EQ(m.LastTime(), T(6));
}

TEST_F(Events, CloseEventKeepsOpenEventsAndOpensHold) {
    TEventMotion& m = *ch->fMotion;
    m.BeginEvent(T(1));
    m.BeginEvent(T(2));
    m.BeginEvent(T(3));
    m.EndEvent(T(4));
    m.EndEvent(T(5));
    // Three begun and two ended: the two finished events are taken off both counters, leaving 1
    // and 0. The hold runs from the last end, T(5) + 10 = T(15).
    ASSERT_TRUE(m.CloseEvent(10));
    EXPECT_EQ(m.Begun(), 1);
    EXPECT_EQ(m.Ended(), 0);
    EXPECT_EQ(m.FirstTime(), 0);
    EXPECT_EQ(m.LastTime(), 0);
    // TDateTime is a floating-point day count, so a time reached by adding seconds is compared in
    // whole milliseconds.
    EXPECT_EQ(rtl::DateTimeToMs(m.HoldUntil()), rtl::DateTimeToMs(T(15)));
    EXPECT_TRUE(m.IsActive());
    EXPECT_EQ(ch->State() & CHST_MOTION, CHST_MOTION);
    // Nothing ended since: CloseEvent answers False and changes nothing.
    EXPECT_FALSE(m.CloseEvent(10));
    EXPECT_EQ(m.Begun(), 1);
}

TEST_F(Events, InHoldTime) {
    TEventMotion& m = *ch->fMotion;
    m.BeginEvent(T(1));
    m.EndEvent(T(2));
    // The hold lasts until T(2) + 10 = T(12), so T(5) and T(11) are both inside, and asking does
    // not use it up.
    ASSERT_TRUE(m.CloseEvent(10));
    EXPECT_TRUE(m.InHoldTime(T(5)));
    EXPECT_TRUE(m.InHoldTime(T(11)));
    // An open event ends the hold answer (and clears it).
    m.BeginEvent(T(6));
    EXPECT_FALSE(m.InHoldTime(T(7)));
    EXPECT_EQ(m.HoldUntil(), 0);
    m.EndEvent(T(8));
    ASSERT_TRUE(m.CloseEvent(5));
    // The new hold runs to T(13). T(9) would lie inside it, so the false answer below shows that
    // the hold is really gone.
    EXPECT_FALSE(m.InHoldTime(0));  // time 0 clears it
    EXPECT_EQ(m.HoldUntil(), 0);
    EXPECT_FALSE(m.InHoldTime(T(9)));
}

TEST_F(Events, DisabledSourceChangesNothing) {
    TEventManual& m = *ch->fManual;
    ASSERT_FALSE(m.Enabled());
    EXPECT_FALSE(m.BeginEvent(T(1)));
    EXPECT_FALSE(m.EndEvent(T(2)));
    EXPECT_FALSE(m.IsActive());
    EXPECT_FALSE(m.IsFinished());
    EXPECT_FALSE(m.CloseEvent(3));
    EXPECT_FALSE(m.InHoldTime(T(1)));
    EXPECT_EQ(m.Begun(), 0);
    EXPECT_EQ(m.Ended(), 0);
    EXPECT_EQ(ch->State() & CHST_MANUAL, 0u);
    // Disabling clears the bit; counters stay; ResetCounters reports the flag.
    m.SetEnabled(true);
    m.BeginEvent(T(1));
    m.SetEnabled(false);
    EXPECT_EQ(ch->State() & CHST_MANUAL, 0u);
    EXPECT_EQ(m.Begun(), 1);
    // False reports that the source is disabled, not that the reset failed: Begun still goes from
    // 1 to 0.
    EXPECT_FALSE(m.ResetCounters());
    EXPECT_EQ(m.Begun(), 0);
}

TEST_F(Events, ConcurrentBeginsAndEndsBalance) {
    TEventAlarm& a = *ch->fAlarm;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            // Each thread ends only what it has begun, so no end needs to supply a missing begin.
            // 4 * 500 pairs must give exactly 2000 on both counters.
            for (int i = 0; i < 500; ++i) {
                a.BeginEvent(T(1));
                a.EndEvent(T(2));
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(a.Ended(), 2000);
    EXPECT_EQ(a.Begun(), 2000);
    EXPECT_TRUE(a.IsFinished());
}

class SoftMotion : public Events {
protected:
    void SetUp() override {
        Events::SetUp();
        // Ports 4, 5, ... waiting for their stream, with room for a few packets.
        ports.portNumber = 4;
        ports.portStep = 1;
        ports.state = port_state::kWaiting;
        ports.freeSpace = 100;
        SetMotionDecoder(&ports);
    }
    void TearDown() override {
        // Members of this class are destroyed before those of Events, so without this reset the
        // channel would outlive ports.
        ch.reset();  // frees the port while the fake still exists
        SetMotionDecoder(nullptr);
        Events::TearDown();
    }
    TFakeDecoderPorts ports;
};

TEST_F(SoftMotion, EnableTakesPortDisableFreesIt) {
    TEventMotionSoft& s = *ch->fMotionSoft;
    s.SetEnabled(true);
    ASSERT_TRUE(s.Enabled());
    EXPECT_EQ(s.Port(), 4);
    // The order is part of the contract: the stream is opened and output switched off before play
    // starts. Disabling undoes it in reverse and frees the port number last.
    EXPECT_EQ(ports.calls, (std::vector<std::string>{"alloc", "open h264 2097152", "output off", "play 3000"}));
    ports.calls.clear();
    s.SetEnabled(false);
    EXPECT_FALSE(s.Enabled());
    EXPECT_EQ(s.Port(), -1);
    EXPECT_EQ(ports.calls, (std::vector<std::string>{"stop", "close", "free 4"}));
}

TEST_F(SoftMotion, FailedStartGivesThePortBack) {
    // The port is allocated but fails to open, so it must be handed back or it would stay taken.
    ports.openResult = port_state::kIdle;
    TEventMotionSoft& s = *ch->fMotionSoft;
    s.SetEnabled(true);
    EXPECT_FALSE(s.Enabled());
    EXPECT_EQ(s.Port(), -1);
    EXPECT_EQ(ports.calls.back(), "free 4");
    ports.calls.clear();
    ports.allocResult = -1;
    s.SetEnabled(true);
    EXPECT_FALSE(s.Enabled());
    // No port was obtained, so nothing may be stopped, closed or freed.
    EXPECT_EQ(ports.calls, (std::vector<std::string>{"alloc"}));
}

TEST_F(SoftMotion, FeedAppliesSettingsOncePerPort) {
    TEventMotionSoft& s = *ch->fMotionSoft;
    uint8_t data[40] = {};
    EXPECT_EQ(s.FeedData(data, 40), 0);  // disabled
    TVAC_ParamMDSoft p;
    p.ObjSize = 20;
    s.SetParams(p);
    s.SetEnabled(true);
    ports.state = port_state::kOpened;  // not yet waiting
    EXPECT_EQ(s.FeedData(data, 40), 0);
    ports.state = port_state::kDecoding;
    // 39 bytes free against a packet of 40: the packet is refused, not split, and the settings are
    // held back as well.
    ports.freeSpace = 39;  // the packet must fit whole
    EXPECT_EQ(s.FeedData(data, 40), 0);
    EXPECT_TRUE(ports.applied.empty());
    ports.freeSpace = 100;
    EXPECT_EQ(s.FeedData(data, 40), 1);
    EXPECT_EQ(s.FeedData(data, 40), 1);
    // Two packets of 40 bytes arrive, but the settings go to port 4 just once, ahead of the
    // stream.
    EXPECT_EQ(ports.fed.load(), 80);
    EXPECT_EQ(ports.applied, (std::vector<std::pair<int32_t, int32_t>>{{4, 20}}));
    EXPECT_EQ(s.GetDetector(), &ports.detector);
    ports.state = port_state::kWaiting;
    // The detector is handed out while the port is decoding. A port that merely waits for its
    // stream has none to offer, even though it is enabled.
    EXPECT_EQ(s.GetDetector(), nullptr);
    // Re-enabled on a new port: the settings go to the new detector again.
    s.SetEnabled(false);
    EXPECT_EQ(s.GetDetector(), nullptr);
    s.SetEnabled(true);
    // The fake numbers its ports 4, 5 and so on. A new port starts with a detector that knows no
    // settings, so the applied mark must be cleared with the old port.
    EXPECT_EQ(s.Port(), 5);
    EXPECT_FALSE(s.ParamsApplied());
    // The port is in the waiting state here, so feeding works both while waiting and while
    // decoding.
    EXPECT_EQ(s.FeedData(data, 10), 1);
    EXPECT_EQ(ports.applied, (std::vector<std::pair<int32_t, int32_t>>{{4, 20}, {5, 20}}));
    // The channel bit is never set by feeding.
    EXPECT_EQ(ch->State() & CHST_MOTION_SOFT, 0u);
}

TEST_F(SoftMotion, ChannelDestructionFreesThePort) {
    ch->fMotionSoft->SetEnabled(true);
    ASSERT_EQ(ch->fMotionSoft->Port(), 4);
    // The source is still enabled, so destruction alone has to release the port. The reset in
    // TearDown then finds an empty pointer and does nothing.
    ch.reset();
    EXPECT_EQ(ports.calls.back(), "free 4");
}

}  // namespace
