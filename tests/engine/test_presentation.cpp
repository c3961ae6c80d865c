// The presentation engine over fake channels, a fake clock and a fake main window: the
// realtime cycle through the layout's cells, full screen at the first step, the gate, the
// playback presentation, the scheduled search with its playback hours back, and the texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ScreenTestSupport.h"
#include "core/TSchedule.h"
#include "engine/TPresentationControl.h"
#include "platform/rtl/TDateTime.h"

namespace {

// A channel whose playback is only recorded: it plays from a successful start to a stop.
class TShowChannel : public TGridChannel {
public:
    TShowChannel(int iniIndex, std::string name) : TGridChannel(iniIndex), sysName(std::move(name)) {}
    void GetSysName(std::string& name) override { name = sysName; }
    bool SelectSource(int32_t source) override {
        sources.push_back(source);
        return true;
    }
    bool PlayBackStart(TChannelPanel*, rtl::TDateTime from, rtl::TDateTime to) override {
        starts.emplace_back(from, to);
        if (!startWorks) return false;
        playing = true;
        fPlayFrom = from;
        fPlayTo = to;
        return true;
    }
    bool PlayBackStop(bool) override {
        ++stops;
        playing = false;
        return true;
    }
    int32_t PlayBackTick(int32_t) override { return playing ? 600 : 0; }
    std::string sysName;
    bool startWorks = true;
    bool playing = false;
    int stops = 0;
    std::vector<int32_t> sources;
    std::vector<std::pair<rtl::TDateTime, rtl::TDateTime>> starts;
};

class TFakeWindow : public IPresentationWindow {
public:
    void Maximize() override { ++maximized; }
    void FormKeyUp(int key, bool ctrl) override { keys.emplace_back(key, ctrl); }
    bool SetupVisible() const override { return setup; }
    bool ArchiveVisible() const override { return archive; }
    int maximized = 0;
    std::vector<std::pair<int, bool>> keys;
    bool setup = false, archive = false;
};

class TFakeOwner : public IPresentationOwner {
public:
    TFakeOwner(TGridChannels& c, std::unique_ptr<TScreenDevision>& s) : channels(c), screens(s) {}
    int ChannelCount() const override { return channels.ChannelCount(); }
    TVAC_Abstract* Channel(int place) const override { return channels.Channel(place); }
    TScreenDevision* Screens() const override { return screens.get(); }
    TSchedule* Schedules() const override { return schedule.get(); }
    const TPresentation& Presentation() const override { return params; }
    rtl::TDateTime Now() const override { return now; }
    TGridChannels& channels;
    std::unique_ptr<TScreenDevision>& screens;
    std::unique_ptr<TSchedule> schedule;
    TPresentation params;
    rtl::TDateTime now = 0;
};

std::string Slots(const std::string& hexValue) {
    std::string s;
    for (int i = 0; i < ScheduleSlots; ++i) s += hexValue;
    return s;
}

// A schedule section whose every slot holds one value (hex bytes, little-endian).
std::string ScheduleSection(int n, int id, int kind, const std::string& hexValue) {
    std::string s = rtl::Format("[Schedule%.3d]\r\nName=S%d\r\nID=%d\r\nKind=%d\r\nTimeBefore=7\r\nTimeAfter=9\r\n", n,
                                n, id, kind);
    for (int d = 0; d < ScheduleDays; ++d) s += rtl::Format("TimeAxis%d=", d) + Slots(hexValue) + "\r\n";
    return s;
}

// Two recording schedules: the schedules load without making the built-in ones.
const std::string kNoPresentationSchedule = ScheduleSection(0, 1000, 0, "0000") + ScheduleSection(1, 1001, 0, "0000");

class Presentation : public TScreenFixture {
protected:
    void TearDown() override {
        control.reset();
        owner.schedule.reset();
        TScreenFixture::TearDown();
    }
    // The layout of cols x rows cells, n channels named cam0.. (or names), and the settings
    // sections given (schedules and channel sections).
    void Build(int cols, int rows, std::vector<std::string> names, const std::string& extra = kNoPresentationSchedule) {
        control.reset();
        owner.schedule.reset();
        fScreens.reset();
        fChannels.list.clear();
        Settings(FormatSection("One", 1) + LayoutSection("L", "One", cols, rows) + extra);
        for (size_t i = 0; i < names.size(); ++i)
            fChannels.list.push_back(TVAC_Abstract::Create<TShowChannel>(static_cast<int>(i), names[i]));
        Open(800, 600);
        ASSERT_TRUE(fScreens->SelectLayout(0));
        owner.schedule = std::make_unique<TSchedule>();
        control = std::make_unique<TPresentationControl>(&owner);
        control->SetWindow(&window);
    }
    void Build(int cols, int rows, int n, const std::string& extra = kNoPresentationSchedule) {
        std::vector<std::string> names;
        for (int i = 0; i < n; ++i) names.push_back("cam" + std::to_string(i));
        Build(cols, rows, names, extra);
    }
    TShowChannel* Ch(int place) { return static_cast<TShowChannel*>(fChannels.list[static_cast<size_t>(place)].get()); }
    // Steps 1..steps; the (step, cell) of every step that answered true.
    std::vector<std::pair<int, int>> Run(int steps) {
        std::vector<std::pair<int, int>> out;
        for (int step = 1; step <= steps; ++step)
            if (control->Tick(0)) out.emplace_back(step, control->fCell);
        return out;
    }

    TFakeOwner owner{fChannels, fScreens};
    TFakeWindow window;
    std::unique_ptr<TPresentationControl> control;
};

struct TCycleCase {
    const char* name;
    int cols, rows, channels, swTime, steps;
    std::vector<std::pair<int, int>> switches;
};

TEST_F(Presentation, RealtimeCycleWalksTheCellsThatHaveChannels) {
    const TCycleCase cases[] = {
        {"4 cells, 4 channels", 2, 2, 4, 5, 21, {{1, 0}, {6, 1}, {11, 2}, {16, 3}, {21, 0}}},
        {"one cell", 1, 1, 4, 5, 12, {{1, 0}}},
        {"9 cells, 4 channels", 3, 3, 4, 1, 6, {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 0}, {6, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Build(c.cols, c.rows, c.channels);
        owner.params = TPresentation{};
        owner.params.EnRT = true;
        owner.params.SwTime = c.swTime;
        EXPECT_EQ(c.switches, Run(c.steps));
        EXPECT_EQ(0, window.maximized);
        for (int i = 0; i < c.channels; ++i) EXPECT_TRUE(Ch(i)->starts.empty());
    }
}

TEST_F(Presentation, FullScreenOnceAtTheFirstStep) {
    Build(2, 2, 4);
    owner.params.EnRT = true;
    owner.params.EnFSc = true;
    owner.params.SwTime = 2;
    Run(6);
    EXPECT_EQ(1, window.maximized);
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{kVK_ADD, true}}), window.keys);
}

TEST_F(Presentation, GateKeepsEverythingUnchanged) {
    Build(2, 2, 4);
    owner.params.EnRT = true;
    owner.params.EnFSc = true;
    struct TGateCase {
        const char* name;
        bool setup, archive, active, anyMode;
    };
    const TGateCase cases[] = {
        {"setup shown", true, false, true, true},
        {"archive shown", false, true, true, true},
        {"held off by the main window", false, false, false, true},
        {"no presentation mode", false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window.setup = c.setup;
        window.archive = c.archive;
        control->fActive = c.active;
        owner.params.EnRT = c.anyMode;
        Ch(0)->SetOSDText("kept");
        EXPECT_FALSE(control->Tick(0));
        EXPECT_FALSE(control->Tick(1));
        EXPECT_TRUE(control->fFirstStep);
        EXPECT_EQ(-1, control->fCell);
        EXPECT_EQ("kept", Ch(0)->OSDTextCopy());
        EXPECT_EQ(0, window.maximized);
    }
    window.setup = window.archive = false;
    control->fActive = true;
    owner.params.EnRT = true;
    EXPECT_FALSE(control->Tick(2));
    EXPECT_TRUE(control->Tick(0));
}

TEST_F(Presentation, PlaybackPresentationPlaysEveryCellAndTheResetStopsIt) {
    Build(2, 2, 3);
    owner.params.EnPB = true;
    owner.params.SwTime = 3;
    owner.params.PbTimmB = rtl::EncodeDateTime(2026, 12, 20, 8, 0, 0, 0);
    owner.params.PbTimeE = rtl::EncodeDateTime(2026, 12, 20, 9, 0, 0, 0);
    Ch(2)->startWorks = false;
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 0}, {4, 1}}), Run(4));
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(1u, Ch(i)->starts.size());  // a playing channel is not started again
        EXPECT_EQ(std::make_pair(owner.params.PbTimmB, owner.params.PbTimeE), Ch(i)->starts[0]);
        EXPECT_EQ(std::vector<int32_t>{1}, Ch(i)->sources);
    }
    EXPECT_EQ(2u, Ch(2)->starts.size());  // a failed start is tried again at the next switch
    // The reset stops every playback and clears the texts.
    Ch(1)->SetOSDText("x");
    EXPECT_TRUE(control->Tick(1));
    EXPECT_EQ(0, control->fCountdown);
    EXPECT_FALSE(Ch(0)->playing);
    EXPECT_FALSE(Ch(1)->playing);
    EXPECT_EQ("", Ch(1)->OSDTextCopy());
    // Realtime presentation stops what plays.
    owner.params.EnPB = false;
    owner.params.EnRT = true;
    Ch(0)->playing = true;
    control->Tick(0);
    EXPECT_FALSE(Ch(0)->playing);
}

TEST_F(Presentation, ScheduledPlaybackPlaysHoursBackAndKeepsPlayingWhileTheRangeHolds) {
    // Channel 0: playback delay 1, 3 hours back; channel 1: no presentation schedule.
    Build(2, 1, 2,
          ScheduleSection(0, 1000, 0, "0000") + ScheduleSection(1, 1001, 1, "0304") +
              "[Channel 0000]\r\nSchIDPr=1001\r\n[Channel 0001]\r\nSchIDPr=-1\r\n");
    owner.params.EnSCH = true;
    const rtl::TDateTime day = rtl::EncodeDate(2026, 12, 27);
    owner.now = day + rtl::EncodeTime(14, 20, 0, 0);  // channel 0 stamps no frames: the clock
    ASSERT_TRUE(control->Tick(0));
    EXPECT_EQ(0, control->fCell);
    EXPECT_EQ(7, control->fCountdown);  // TimeBefore
    ASSERT_EQ(1u, Ch(0)->starts.size());
    EXPECT_EQ(rtl::DateTimeToMs(day + rtl::EncodeTime(11, 20, 0, 0)), rtl::DateTimeToMs(Ch(0)->starts[0].first));
    EXPECT_EQ(rtl::DateTimeToMs(day + rtl::EncodeTime(12, 20, 0, 0)), rtl::DateTimeToMs(Ch(0)->starts[0].second));
    EXPECT_EQ(std::vector<int32_t>{1}, Ch(0)->sources);
    // The next visit at 14:22 (its frame time, not the clock) keeps the playback.
    Ch(0)->fFrameTime = day + rtl::EncodeTime(14, 22, 0, 0);
    owner.now = day + rtl::EncodeTime(20, 0, 0, 0);
    for (int step = 0; step < 6; ++step) EXPECT_FALSE(control->Tick(0));
    ASSERT_TRUE(control->Tick(0));
    EXPECT_EQ(0, control->fCell);
    EXPECT_EQ(1u, Ch(0)->starts.size());
    EXPECT_TRUE(Ch(0)->playing);
    EXPECT_TRUE(Ch(1)->starts.empty());
    // Past the range moved by 3 hours the old playback stops and the new hour starts.
    Ch(0)->fFrameTime = day + rtl::EncodeTime(15, 30, 0, 0);
    control->fCountdown = 0;
    ASSERT_TRUE(control->Tick(0));
    EXPECT_EQ(1, Ch(0)->stops);
    ASSERT_EQ(2u, Ch(0)->starts.size());
    EXPECT_EQ(rtl::DateTimeToMs(day + rtl::EncodeTime(12, 30, 0, 0)), rtl::DateTimeToMs(Ch(0)->starts[1].first));
}

TEST_F(Presentation, ScheduledSearchSkipsTheActiveCellAndEndsWhenNoneQualifies) {
    // Realtime delay 2 for every channel.
    Build(2, 2, 4,
          ScheduleSection(0, 1000, 0, "0000") + ScheduleSection(1, 1001, 1, "0002") +
              ScheduleSection(2, 1002, 1, "0000") +
              "[Channel 0000]\r\nSchIDPr=1001\r\n[Channel 0001]\r\nSchIDPr=1001\r\n[Channel 0002]\r\nSchIDPr=1001\r\n"
              "[Channel 0003]\r\nSchIDPr=1001\r\n");
    owner.params.EnSCH = true;
    owner.now = rtl::EncodeDateTime(2026, 12, 27, 10, 0, 0, 0);
    fScreens->SetActiveCell(1);
    control->fCell = 0;
    control->fFirstStep = false;
    control->fCountdown = 1;
    ASSERT_TRUE(control->Tick(0));
    EXPECT_EQ(2, control->fCell);       // cell 1 is the active one
    EXPECT_EQ(9, control->fCountdown);  // TimeAfter
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(Ch(i)->starts.empty());

    // Nothing qualifies: a failed playback start, slot values 0, and no schedule. The search
    // visits each cell once and answers false, from no cell and from the active cell.
    Build(2, 2, 4,
          ScheduleSection(0, 1000, 0, "0000") + ScheduleSection(1, 1001, 1, "0104") +
              ScheduleSection(2, 1002, 1, "0000") +
              "[Channel 0000]\r\nSchIDPr=1001\r\n[Channel 0001]\r\nSchIDPr=1002\r\n[Channel 0002]\r\nSchIDPr=1002\r\n");
    owner.params.EnSCH = true;
    Ch(0)->startWorks = false;
    for (int start : {-1, 2}) {
        SCOPED_TRACE(start);
        fScreens->SetActiveCell(start);
        control->fCell = start;
        control->fCountdown = 0;
        control->fFirstStep = false;
        EXPECT_FALSE(control->Tick(0));
        EXPECT_LE(control->fCountdown, 0);
    }
    EXPECT_EQ(2u, Ch(0)->starts.size());  // one try per search
}

TEST_F(Presentation, ChannelTextsShowOnThePresentedChannelOnly) {
    Build(3, 1, {"cam1", "Cam1", "cam2"});
    owner.params.EnRT = true;
    owner.params.SwTime = 1;
    owner.params.OSD = "cam1=Hall\\nDoor~@~cam2=Yard\\NGate";
    ASSERT_TRUE(control->Tick(0));
    EXPECT_EQ("Hall\nDoor", Ch(0)->OSDTextCopy());
    ASSERT_TRUE(control->Tick(0));
    EXPECT_EQ("", Ch(0)->OSDTextCopy());  // cleared at the next cell
    EXPECT_EQ("", Ch(1)->OSDTextCopy());  // the name must match in case
    ASSERT_TRUE(control->Tick(0));
    EXPECT_EQ("Yard\nGate", Ch(2)->OSDTextCopy());
    std::string text;
    control->ShowChannelOSD(2, false, text);
    EXPECT_EQ("", text);
    EXPECT_EQ("", Ch(2)->OSDTextCopy());
    control->ShowChannelOSD(0, true, text);
    EXPECT_EQ("Hall\nDoor", text);
    control->ShowChannelOSD(5, true, text);  // no channel there
    EXPECT_EQ("", text);
}

}  // namespace
