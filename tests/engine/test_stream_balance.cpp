// Stream balancing by CPU load over fake channels: which channel moves, the pauses after a
// switch and after an operator's choice, and the channels that never take part.
#include <gtest/gtest.h>

#include <vector>

#include "channels/TVAC_Abstract.h"
#include "engine/StreamBalance.h"

namespace {

// Feeds a stream balancer with chosen CPU loads and watches which channel it switches. The
// balancer reads a channel's link, mode, picture size and device stream through the interface and
// switches it through SetPreview; the fake keeps the new mode, so later calls see the result of
// earlier ones. Load above the limit moves one channel to the sub-stream, and load below a quarter
// of it moves one back to the main stream. A switch starts a hold counted in calls of Balance, not
// in time, so the number and order of calls matter.
struct TFakeChannel {
    bool linked = true;
    uint8_t mode = PREVIEW_IP_MAIN;
    int size = 0;
    int stream = 2;
};

class TFakeChannels : public IStreamChannels {
public:
    std::vector<TFakeChannel> ch;
    int active = -1;
    // Counts the mode changes, which shows that a call switched one channel at most or none at
    // all.
    int sets = 0;
    int Count() const override { return static_cast<int>(ch.size()); }
    bool Linked(int p) const override { return ch[p].linked; }
    uint8_t PreviewMode(int p) const override { return ch[p].mode; }
    int PictureSize(int p) const override { return ch[p].size; }
    int DeviceStream(int p) const override { return ch[p].stream; }
    void SetPreview(int p, uint8_t mode) override {
        ch[p].mode = mode;
        ++sets;
    }
    int ActiveChannel() const override { return active; }
};

// A quarter of this limit is 15. Loads from 15 to 60 change nothing, both ends included; 14 lifts
// a channel and 70 drops one.
constexpr int kLimit = 60;

struct TBalanceCase {
    const char* name;
    std::vector<TFakeChannel> channels;
    bool apply;
    uint8_t useMode;
    int load;
    int moved;  // -1: nothing moves
    uint8_t newMode;
    // The hold expected after the switch: 4 after a drop to the sub-stream, 5 after a lift to the
    // main one.
    int32_t hold;
};

// Loads are judged against the limit of 60. At 70 with sizes 700, 500 and 900 the channel with 500
// drops; at 14 the one with 900 lifts. Device streams 0 and 1 are fixed and -1 means no device, so
// such channels are passed over even when their picture is the smallest.
TEST(StreamBalance, OneChannelMovesByLoad) {
    const TFakeChannel m700{true, PREVIEW_IP_MAIN, 700, 2}, m500{true, PREVIEW_IP_MAIN, 500, 2},
        m900{true, PREVIEW_IP_MAIN, 900, 2};
    const TFakeChannel s700{true, PREVIEW_IP_SECOND, 700, 2}, s500{true, PREVIEW_IP_SECOND, 500, 3},
        s900{true, PREVIEW_IP_SECOND, 900, 2};
    const TBalanceCase cases[] = {
        {"above the limit the smallest drops", {m700, m500, m900}, true, 2, 70, 1, PREVIEW_IP_SECOND, 4},
        {"below a quarter the largest lifts", {s700, s900, s500}, true, 2, 14, 1, PREVIEW_IP_MAIN, 5},
        {"a quarter of the limit is kept", {s700, s900, s500}, true, 2, 15, -1, 0, 0},
        {"the limit itself is kept", {m700, m500, m900}, true, 2, 60, -1, 0, 0},
        {"not applied", {m700, m500, m900}, false, 2, 70, -1, 0, 0},
        {"other stream choice", {m700, m500, m900}, true, 0, 70, -1, 0, 0},
        {"fixed streams never take part",
         {m700, {true, PREVIEW_IP_MAIN, 500, 0}, {true, PREVIEW_IP_MAIN, 400, 1}, m900},
         true,
         2,
         70,
         0,
         PREVIEW_IP_SECOND,
         4},
        {"unlinked, off and deviceless channels are skipped",
         {{false, PREVIEW_IP_MAIN, 100, 2}, {true, 7, 100, 2}, {true, PREVIEW_IP_MAIN, 100, -1}, m900},
         true,
         2,
         70,
         3,
         PREVIEW_IP_SECOND,
         4},
        {"a hidden channel stays hidden",
         {{true, PREVIEW_OFF_HIDDEN, 100, 2}, m700},
         true,
         2,
         70,
         1,
         PREVIEW_IP_SECOND,
         4},
        {"sub-stream channels are not dropped again", {s500, s700}, true, 2, 70, -1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TFakeChannels f;
        f.ch = c.channels;
        f.active = 2;
        TStreamBalancer b([](int) { return 0; });
        // The search begins one place after the last switched channel and wraps round, so the last
        // place makes it begin at 0.
        b.fStreamChannel = static_cast<int32_t>(c.channels.size()) - 1;  // the search starts at place 0
        EXPECT_EQ(b.Balance(c.apply, c.load, c.useMode, kLimit, f), c.load);
        if (c.moved < 0) {
            EXPECT_EQ(f.sets, 0);
            EXPECT_EQ(b.fStreamHold, 0);
            continue;
        }
        EXPECT_EQ(f.sets, 1);
        EXPECT_EQ(f.ch[c.moved].mode, c.newMode);
        EXPECT_EQ(b.fStreamHold, c.hold);
        EXPECT_EQ(b.fStreamChannel, c.moved);
    }
}

// The load asks for a drop, but two channels are on the sub-stream already and the third has a
// fixed stream. The last place is then set to 1, one before the active channel 2, so that the next
// search begins at the active one.
TEST(StreamBalance, NothingQualifyingRestartsAtTheActiveCell) {
    TFakeChannels f;
    f.ch = {{true, PREVIEW_IP_SECOND, 500, 2}, {true, PREVIEW_IP_MAIN, 500, 1}, {true, PREVIEW_IP_SECOND, 500, 2}};
    f.active = 2;
    TStreamBalancer b([](int) { return 0; });
    b.Balance(true, 90, 2, kLimit, f);
    EXPECT_EQ(f.sets, 0);
    EXPECT_EQ(b.fStreamChannel, 1);
}

// All sizes are equal, so the order of the search decides. Place 9 does not exist among four
// channels; the random source replaces it with 1 and place 2 is the first one looked at. The
// source returns -100 for a range other than 4, which would expose a wrong argument.
TEST(StreamBalance, TiesGoToTheFirstAfterTheLastSwitched) {
    TFakeChannels f;
    f.ch.assign(4, TFakeChannel{true, PREVIEW_IP_MAIN, 500, 2});
    // An invalid last place takes a random one: the search starts after place 1.
    TStreamBalancer b([](int n) { return n == 4 ? 1 : -100; });
    b.fStreamChannel = 9;
    b.Balance(true, 70, 2, kLimit, f);
    EXPECT_EQ(f.ch[2].mode, PREVIEW_IP_SECOND);
    EXPECT_EQ(b.fStreamChannel, 2);
}

TEST(StreamBalance, SwitchesPauseTheBalancing) {
    TFakeChannels f;
    f.ch = {{true, PREVIEW_IP_MAIN, 700, 2}, {true, PREVIEW_IP_MAIN, 500, 2}, {true, PREVIEW_IP_MAIN, 900, 2}};
    TStreamBalancer b([](int) { return 0; });
    b.fStreamChannel = 2;
    b.Balance(true, 70, 2, kLimit, f);
    ASSERT_EQ(f.sets, 1);
    // The first switch set a hold of 4. Three calls pass without a switch and the fourth may
    // switch again, taking the 700 channel as the smallest left on the main stream.
    for (int i = 0; i < 3; ++i) b.Balance(true, 70, 2, kLimit, f);
    EXPECT_EQ(f.sets, 1);
    b.Balance(true, 70, 2, kLimit, f);
    EXPECT_EQ(f.sets, 2);
    EXPECT_EQ(f.ch[0].mode, PREVIEW_IP_SECOND);

    // An operator's choice: the main stream, then no switch for the next 7 calls; the 8th may.
    b.Select(1, 2, f);
    EXPECT_EQ(f.ch[1].mode, PREVIEW_IP_MAIN);
    EXPECT_EQ(b.fStreamHold, 8);
    EXPECT_EQ(b.fStreamChannel, 1);
    // Read after Select, because the operator's choice is itself a mode change and has been
    // counted.
    const int before = f.sets;
    for (int i = 0; i < 7; ++i) b.Balance(true, 70, 2, kLimit, f);
    EXPECT_EQ(f.sets, before);
    b.Balance(true, 70, 2, kLimit, f);
    EXPECT_EQ(f.sets, before + 1);
}

// With stream choice 0 the channel is just turned on and no hold begins. A place of -1 is ignored.
TEST(StreamBalance, SelectOutsideBalancingTurnsTheChannelOn) {
    TFakeChannels f;
    f.ch = {{true, PREVIEW_OFF, 500, 2}};
    TStreamBalancer b([](int) { return 0; });
    b.Select(-1, 2, f);
    EXPECT_EQ(f.sets, 0);
    b.Select(0, 0, f);
    EXPECT_EQ(f.ch[0].mode, PREVIEW_ON);
    EXPECT_EQ(b.fStreamHold, 0);
}

}  // namespace
