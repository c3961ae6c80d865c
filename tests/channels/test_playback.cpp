// Local playback of a channel: the player port, the stamps of the fed pictures and the clock,
// speed and rate, interval playback, counts, searches and export names. The engine and the
// records view are fakes; the player is the library in step mode.
#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ChannelTestSupport.h"
#include "channels/TChannelArchive.h"
#include "core/TSystemTimer.h"
#include "core/TTrace.h"
#include "core/TerTypeConst.h"
#include "platform/player/h264play.h"
#include "platform/rtl/Format.h"
#include "platform/video/TH264TestPattern.h"
#include "platform/video/TVideoSurface.h"

namespace {

using rtl::TDateTime;

// All times lie on one fixed day. Milliseconds stay within the second, so longer offsets are built
// with rtl::IncMilliSecond.
TDateTime At(int h, int n, int s, int ms = 0) { return rtl::EncodeDateTime(2024, 5, 1, h, n, s, ms); }

// Stands in for the engine: it notes what the channel asks and answers from its fields, but feeds
// no data. The tests play the feed themselves through PlayBackInput.
class TFakeArchive : public TChannelArchive {
public:
    bool StartPlayback(int32_t index, const TRecordEntry& entry, TDateTime time) override {
        // The request is noted before the answer, so a refused start is in the list as well.
        starts.push_back({index, entry, time});
        return startOk;
    }
    bool StopPlayback(int32_t) override {
        ++stops;
        return true;
    }
    int32_t CountRecords(int32_t channel, TDateTime, TDateTime) override {
        countedChannel = channel;
        ++counts;
        return count;
    }
    bool SearchRecords(int32_t, TChannelRecordsView*, TTextControl*, TProgressBarControl*) override {
        ++searches;
        return true;
    }
    struct TStart {
        int32_t index;
        TRecordEntry entry;
        TDateTime time;
    };
    std::vector<TStart> starts;
    bool startOk = true;
    int stops = 0, counts = 0, searches = 0;
    // -2 is no channel index used here, so an untouched countedChannel can be told from a real
    // one.
    int32_t count = 1, countedChannel = -2;
};

// Owns a surface as large as the test pattern's pictures. Its handle is what the player is given
// to draw on, so it appears in the expected H264_PLAY_Play calls.
class TPanel : public TChannelPanel {
public:
    TPanel() : fSurface(video::TVideoSurface::Create(320, 240)) {}
    ~TPanel() override { video::TVideoSurface::Destroy(fSurface); }
    TWindowHandle WindowHandle() const override { return fSurface; }
    int fSurface;
};

// Holds the period and a list of records which the test fills itself; AddRecordInfo stores
// nothing. One panel serves all places.
class TFakeView : public TChannelRecordsView {
public:
    TDateTime PeriodFrom() const override { return from; }
    TDateTime PeriodTo() const override { return to; }
    bool SetPeriod(TDateTime f, TDateTime t) override {
        from = f;
        to = t;
        return true;
    }
    int32_t AddChannel(int32_t place, const std::string& caption) override {
        added.emplace_back(place, caption);
        return place;
    }
    bool RemoveChannel(int32_t place) override {
        removed.push_back(place);
        return true;
    }
    TChannelPanel* GetChannelPanel(int32_t) override { return &panel; }
    bool AddRecordInfo(int32_t, uint16_t, TDateTime, TDateTime, const std::string&, uint32_t,
                       TRecordEntry&) override {
        return true;
    }
    // Looks for the record at a time and moves time into it. With a positive direction a time in a
    // gap finds the following record: 10:01:10 skips one that ended at 10:01:00.700, takes the one
    // from 10:01:30 and sets time to 10:01:30. The first match wins, so the list must be in order
    // of time. Without a match, time and entry stay as they were.
    bool FindRecordAt(int32_t, TDateTime& time, TRecordEntry& entry, int32_t direction) override {
        for (const TRecordEntry& r : records) {
            if ((r.Begin <= time && time <= r.End) || (direction > 0 && r.End >= time)) {
                entry = r;
                time = std::clamp(time, r.Begin, r.End);
                return true;
            }
        }
        return false;
    }
    TDateTime from = 0, to = 0;
    std::vector<std::pair<int32_t, std::string>> added;
    std::vector<int32_t> removed;
    std::vector<TRecordEntry> records;
    TPanel panel;
};

class TBar : public TProgressBarControl {
public:
    int32_t Min() const override { return min; }
    int32_t Max() const override { return max; }
    int32_t Position() const override { return pos; }
    void SetMin(int32_t v) override { min = v; }
    void SetMax(int32_t v) override { max = v; }
    void SetPosition(int32_t v) override { pos = v; }
    // Starting at -1 lets a test see that 0 was really set.
    int32_t min = -1, max = -1, pos = -1;
};

class TLabel : public TTextControl {
public:
    std::string Text() const override { return text; }
    void SetText(const std::string& t) override { text = t; }
    std::string text;
};

TRecordEntry Record(TDateTime begin, TDateTime end, uint16_t kind = RECMODE_CONTINUOUS, const char* name = "E00000001-0-95") {
    TRecordEntry r;
    r.Kind = kind;
    r.Begin = begin;
    r.End = end;
    r.Size = 1000;
    r.Name = name;
    return r;
}

// The player's state is shared by the whole process, so it is reset before and after each test. In
// step mode a picture is shown only when the test calls StepPictures, which makes the clock
// predictable.
class PlaybackTest : public TChannelFixture {
protected:
    void SetUp() override {
        TChannelFixture::SetUp();
        player::Reset();
        player::SetStepMode(true);
        SetChannelArchive(&fArchive);
        SetChannelRecordsView(&fView);
        fChannel = TVAC_Abstract::Create<TTestChannel>();
        // The two indexes differ on purpose: the feed is started with fIndex, 0, while records are
        // counted under fIniIndex, 5. Equal values would hide a mix-up.
        fChannel->fIndex = 0;
        fChannel->fIniIndex = 5;
        fChannel->fSource = SOURCE_LOCAL;
        fChannel->SetCaption("Cam 1");
    }
    void TearDown() override {
        // The channel goes first, while the archive and the player are still there, because
        // freeing it stops its feed and closes its port.
        fChannel.reset();
        SetChannelArchive(nullptr);
        SetChannelRecordsView(nullptr);
        player::Reset();
        TChannelFixture::TearDown();
    }
    // Feeds the pattern's pictures from Begin on, 40 ms apart; the last one three times at End.
    void FeedRecord(const TRecordEntry& r, int pictures) {
        // The packets are taken without wrapping round, so pictures must not exceed what the
        // pattern holds.
        auto packets = video::TH264TestPattern::Get(320, 240, 1);
        for (int i = 0; i < pictures; ++i) {
            const auto& p = (*packets)[static_cast<size_t>(i)];
            const uint16_t kind = p.key ? 0x11 : 0x12;
            const bool last = i == pictures - 1;
            // With 20 pictures the first 19 are stamped 0 to 720 ms after Begin and the last one
            // at End; as that one is fed three times, the player gets 22.
            const TDateTime t = last ? r.End : rtl::IncMilliSecond(r.Begin, 40 * i);
            for (int k = 0; k < (last ? 3 : 1); ++k)
                ASSERT_GT(fChannel->PlayBackInput(p.data.data(), kind, t, static_cast<int32_t>(p.data.size())), 0);
        }
        // A null pointer with size -1 tells the channel that the record's data has ended.
        EXPECT_EQ(fChannel->PlayBackInput(nullptr, 0, 0, -1), 0);
    }

    TFakeArchive fArchive;
    TFakeView fView;
    TPanel fPanel;
    std::unique_ptr<TTestChannel> fChannel;
};

}  // namespace

TEST_F(PlaybackTest, PlayOpensAStreamPortAndStartsTheFeed) {
    player::SetCallLog(true);
    auto trace = std::make_unique<TTrace>(true, 0);
    // The name is read before the trace is handed over, since the pointer is empty afterwards.
    const std::string traceFile = trace->FileName();
    SetGlobalTrace(std::move(trace));
    const TRecordEntry r = Record(At(10, 0, 0), At(10, 1, 0));
    const bool played = fChannel->PlayBackPlay(r, &fPanel, At(10, 0, 20));
    // The trace is taken out before the assertion, so a failed start cannot leave it installed for
    // later tests.
    SetGlobalTrace(nullptr);
    ASSERT_TRUE(played);
    EXPECT_EQ(fChannel->fPlayState, 2);
    EXPECT_EQ(fChannel->fPlayPanel, &fPanel);
    EXPECT_EQ(fChannel->fPlayPort, 1);
    const std::string s = rtl::Format("%d", fPanel.WindowHandle());
    // The whole log is compared, so an extra, missing or swapped call fails too. The stream is
    // opened and its mode set before Play; the buffers are reset after it, and the display
    // callback comes last.
    const std::vector<std::string> expected = {
        "H264_PLAY_GetPort(-1)",        "H264_PLAY_OpenStream(1,5120000)", "H264_PLAY_SetStreamOpenMode(1,1)",
        "H264_PLAY_Play(1," + s + ")",  "H264_PLAY_SetPicQuality(1,1)",    "H264_PLAY_ResetSourceBuffer(1)",
        "H264_PLAY_ResetBuffer(1,1)",   "H264_PLAY_ResetBuffer(1,2)",      "H264_PLAY_ResetBuffer(1,3)",
        "H264_PLAY_ResetBuffer(1,4)",   "H264_PLAY_SetDisplayCallBack(1)"};
    EXPECT_EQ(player::CallLog(), expected);
    ASSERT_EQ(fArchive.starts.size(), 1u);
    EXPECT_EQ(fArchive.starts[0].index, 0);
    EXPECT_EQ(fArchive.starts[0].entry, r);
    // The feed starts at the time asked for, 20 seconds into the record, and not at the record's
    // begin.
    EXPECT_EQ(fArchive.starts[0].time, At(10, 0, 20));
    // The trace names the record and its times in this order.
    std::ifstream in(traceFile);
    std::stringstream text;
    text << in.rdbuf();
    const std::string t = text.str();
    const size_t a = t.find("TVAC_Abstract.PlayBackPlay"), b = t.find("--- file begin"),
                 c = t.find("--- file end  "), d = t.find("--- Data time  ");
    ASSERT_NE(a, std::string::npos);
    EXPECT_NE(t.find("E00000001-0-95", a), std::string::npos);
    // A text that is not found gives npos, the largest value, so a missing b or c breaks the chain
    // of comparisons; only d needs its own check.
    EXPECT_TRUE(a < b && b < c && c < d && d != std::string::npos);

    // Stopping undoes the start: the feed ends, the port is closed and the panel is let go. State
    // 1 is stopped, where 2 was playing.
    player::ClearCallLog();
    EXPECT_TRUE(fChannel->PlayBackStop(true));
    EXPECT_EQ(fChannel->fPlayState, 1);
    EXPECT_EQ(fChannel->fPlayPanel, nullptr);
    EXPECT_EQ(fArchive.stops, 1);
    EXPECT_FALSE(player::PortOpen(1));
}

TEST_F(PlaybackTest, AFailedPlayerCallOrAFeedRefusedLeavesNoPort) {
    const TRecordEntry r = Record(At(10, 0, 0), At(10, 1, 0));
    // The player is opened before the archive is asked, so a failure here must not start any feed.
    player::FailCall("H264_PLAY_Play");
    EXPECT_FALSE(fChannel->PlayBackPlay(r, &fPanel, At(10, 0, 0)));
    EXPECT_EQ(fChannel->fPlayState, 0);
    EXPECT_EQ(fChannel->fPlayPort, 0);
    EXPECT_TRUE(fArchive.starts.empty());
    // Now the player opens but the feed is refused; the port already taken has to be given back.
    fArchive.startOk = false;
    EXPECT_FALSE(fChannel->PlayBackPlay(r, &fPanel, At(10, 0, 0)));
    EXPECT_EQ(fChannel->fPlayPort, 0);
    EXPECT_EQ(fChannel->fPlayPanel, nullptr);
    // Both ports went back: the next one handed out is 1 again.
    int32_t port = -1;
    // A port that had not been returned would still hold its number, and this call would hand out
    // a higher one.
    ASSERT_NE(H264_PLAY_GetPort(&port), 0);
    EXPECT_EQ(port, 1);
}

TEST_F(PlaybackTest, APreEventStartBeginsBeforeTheRecordAndFeedsFromItsBegin) {
    const TRecordEntry r = Record(At(10, 0, 0), At(10, 1, 0));
    // The shift is in seconds and counts from the record's begin, not from the time asked for:
    // 10:00:00 - 5 gives 9:59:55.
    fChannel->fPlayShift = -5;
    ASSERT_TRUE(fChannel->PlayBackPlay(r, &fPanel, At(9, 59, 59)));
    EXPECT_EQ(fChannel->fPlayBegin, At(9, 59, 55));
    EXPECT_EQ(fChannel->fPlayClock.load(), At(9, 59, 55));
    ASSERT_EQ(fArchive.starts.size(), 1u);
    // There is no data before the record, so the feed starts at its begin while the clock runs
    // through the five seconds ahead of it.
    EXPECT_EQ(fArchive.starts[0].time, At(10, 0, 0));
    fChannel->PlayBackStop(true);
    // Without a shift a time before the record is refused, and the archive is not asked again.
    fChannel->fPlayShift = 0;
    EXPECT_FALSE(fChannel->PlayBackPlay(r, &fPanel, At(9, 59, 59)));
    EXPECT_EQ(fArchive.starts.size(), 1u);
}

TEST_F(PlaybackTest, FedPicturesFillTheStampsAndTheAnswerIsTheFreeRoom) {
    const TRecordEntry r = Record(At(10, 0, 0), At(10, 1, 0, 500));
    ASSERT_TRUE(fChannel->PlayBackPlay(r, &fPanel, At(10, 0, 0)));
    auto packets = video::TH264TestPattern::Get(320, 240, 1);
    // No picture is stepped in this test, so the player uses up nothing and the free room is the
    // 5120000 byte buffer less all that was fed.
    int64_t queued = 0;
    // A key frame and ten pictures: stamps 1 to 11. Sound is passed on but not counted.
    for (int i = 0; i < 11; ++i) {
        const auto& p = (*packets)[static_cast<size_t>(i)];
        queued += static_cast<int64_t>(p.data.size());
        EXPECT_EQ(fChannel->PlayBackInput(p.data.data(), i == 0 ? 0x11 : 0x12, At(10, 0, 0, 40 * i),
                                          static_cast<int32_t>(p.data.size())),
                  5120000 - queued);
    }
    const uint8_t sound[160] = {};
    // Sound takes room in the buffer but gets no stamp, otherwise the stamps would no longer match
    // the pictures shown.
    EXPECT_GT(fChannel->PlayBackInput(sound, 0x21, At(10, 0, 0, 440), 160), 0);
    queued += 160;
    EXPECT_EQ(fChannel->fFedFrames.load(), 11);
    for (int i = 1; i <= 11; ++i)
        EXPECT_EQ(fChannel->fFrameTimes[static_cast<size_t>(i)].load(), At(10, 0, 0, 40 * (i - 1))) << i;
    // Cell 12 is still empty; the end of data fills it below.
    EXPECT_EQ(fChannel->fFrameTimes[12].load(), 0.0);
    // No data: the negative of the free room; a refused frame: the same, and not counted.
    EXPECT_EQ(fChannel->PlayBackInput(nullptr, 0, 0, 0), -(5120000 - queued));
    player::FailCall("H264_PLAY_InputData");
    const auto& p = (*packets)[11];
    EXPECT_EQ(fChannel->PlayBackInput(p.data.data(), 0x12, At(10, 0, 1), static_cast<int32_t>(p.data.size())),
              -(5120000 - queued));
    EXPECT_EQ(fChannel->fFedFrames.load(), 11);
    // The end: the stamp after the next is the first whole second after the record's end.
    EXPECT_EQ(fChannel->PlayBackInput(nullptr, 0, 0, -1), 0);
    EXPECT_EQ(fChannel->fPlayFedEnd.load(), 1);
    // The record ends at 10:01:00.500, so the next whole second is 10:01:01.
    EXPECT_EQ(fChannel->fFrameTimes[12].load(), At(10, 1, 1));
}

TEST_F(PlaybackTest, TheEndOfDataStampNeverTakesTheCellOfAPictureStillToShow) {
    // The feed fills the player with the 250 pictures it may hold, then the record's data ends.
    const TRecordEntry r = Record(At(10, 0, 0), At(10, 0, 20));
    ASSERT_TRUE(fChannel->PlayBackPlay(r, &fPanel, At(10, 0, 0)));
    auto packets = video::TH264TestPattern::Get(320, 240, 1);
    for (int i = 0; i < 250; ++i) {
        // The pattern has its own length, so its packets are used again from the start when they
        // run out.
        const auto& p = (*packets)[static_cast<size_t>(i) % packets->size()];
        ASSERT_GT(fChannel->PlayBackInput(p.data.data(), p.key ? 0x11 : 0x12, rtl::IncMilliSecond(r.Begin, 40 * i),
                                          static_cast<int32_t>(p.data.size())),
                  0);
    }
    EXPECT_EQ(fChannel->PlayBackInput(nullptr, 0, 0, -1), 0);
    // Each picture shown sets the clock to its own stamp.
    for (int i = 0; i < 3; ++i) {
        // If the end stamp had landed in the cell of one of these first pictures, the clock would
        // jump to the end of the record instead of showing 0, 40 and 80 ms.
        ASSERT_EQ(player::StepPictures(fChannel->fPlayPort, 1), 1);
        TDateTime t = 0;
        ASSERT_TRUE(fChannel->GetPlayBackTime(t));
        // Compared as whole milliseconds, because times reached by different sums can differ in
        // the last bits of the floating point value.
        EXPECT_EQ(rtl::DateTimeToMs(t), rtl::DateTimeToMs(rtl::IncMilliSecond(r.Begin, 40 * i))) << i;
    }
    fChannel->PlayBackStop(true);
}

TEST_F(PlaybackTest, AfterTheLastShownPicturesTheClockStandsAtTheEndOfTheRecordsLastSecond) {
    struct Case {
        TDateTime end;
        TDateTime clock;
    };
    // An end at 1.500 s leaves the clock at 1.999, the last millisecond of that second. An end at
    // 1.999 already stands on it, and there the clock goes to 2.001.
    const Case cases[] = {{At(10, 0, 1, 500), At(10, 0, 1, 999)}, {At(10, 0, 1, 999), At(10, 0, 2, 1)}};
    for (const Case& c : cases) {
        const TRecordEntry r = Record(At(10, 0, 0), c.end);
        ASSERT_TRUE(fChannel->PlayBackPlay(r, &fPanel, At(10, 0, 0)));
        FeedRecord(r, 20);
        // The fifth picture is stamped 4 * 40 = 160 ms after the begin.
        ASSERT_EQ(player::StepPictures(fChannel->fPlayPort, 5), 5);
        TDateTime t = 0;
        ASSERT_TRUE(fChannel->GetPlayBackTime(t));
        EXPECT_EQ(t, At(10, 0, 0, 160));
        // FeedRecord put in 22 pictures and 5 are shown, so 17 are left; asking for 100 returns
        // just those.
        ASSERT_EQ(player::StepPictures(fChannel->fPlayPort, 100), 17);
        ASSERT_TRUE(fChannel->GetPlayBackTime(t));
        EXPECT_EQ(rtl::DateTimeToMs(t), rtl::DateTimeToMs(c.clock));
        fChannel->PlayBackStop(true);
    }
}

TEST_F(PlaybackTest, SpeedStepsAndTheRateShownToTheUser) {
    // The outer check wants the exception's type, the inner one its text; the exception is thrown
    // on so that the outer check sees it.
    EXPECT_THROW(
        {
            try {
                fChannel->SetPlayBackSpeed(4);
            } catch (const rtl::Exception& e) {
                EXPECT_STREQ(e.what(), "Illigal playback speed. Allowed only [-3..3] range");
                throw;
            }
        },
        rtl::Exception);
    EXPECT_THROW(fChannel->SetPlayBackSpeed(-4), rtl::Exception);
    int32_t rate = 0, fps = 0, mn = 0, mx = 0;
    EXPECT_FALSE(fChannel->GetPlayBackRate(rate, fps, mn, mx));  // nothing plays
    ASSERT_TRUE(fChannel->PlayBackPlay(Record(At(10, 0, 0), At(10, 1, 0)), &fPanel, At(10, 0, 0)));
    // Slow steps halve the 25 pictures in whole numbers: 12, 6 and 3. Fast steps add 25 each: 50,
    // 75 and 100.
    const int32_t expected[] = {3, 6, 12, 25, 50, 75, 100};
    for (int32_t speed = -3; speed <= 3; ++speed) {
        player::SetCallLog(true);
        player::ClearCallLog();
        fChannel->SetPlayBackSpeed(speed);
        EXPECT_EQ(fChannel->fPlaySpeed, speed);
        const auto log = player::CallLog();
        // A new speed is built up from normal, not from the old one: speed 2 gives three calls,
        // the last two of them Fast. Speed 0 has no such steps to check.
        if (speed != 0) {
            // Normal speed first, then one step per power of two.
            ASSERT_EQ(log.size(), static_cast<size_t>(1 + std::abs(speed)));
            EXPECT_EQ(log.back(), speed < 0 ? "H264_PLAY_Slow(1)" : "H264_PLAY_Fast(1)");
        }
        ASSERT_TRUE(fChannel->GetPlayBackRate(rate, fps, mn, mx));
        EXPECT_EQ(fps, 25);
        EXPECT_EQ(rate, expected[speed + 3]) << speed;
        EXPECT_EQ(mn, 1);
        EXPECT_EQ(mx, 125);
    }
}

TEST_F(PlaybackTest, PauseStepAndResume) {
    ASSERT_TRUE(fChannel->PlayBackPlay(Record(At(10, 0, 0), At(10, 1, 0)), &fPanel, At(10, 0, 0)));
    EXPECT_FALSE(fChannel->PlayBackStep(1));  // only while paused
    // The speed is set before the log is switched on, so the Fast calls found below can only come
    // from resuming.
    fChannel->SetPlayBackSpeed(2);
    player::SetCallLog(true);
    ASSERT_TRUE(fChannel->PlayBackPause(true));
    EXPECT_EQ(fChannel->fPlayState, 3);
    ASSERT_TRUE(fChannel->PlayBackStep(2));
    EXPECT_EQ(fChannel->fPlayState, 4);
    // A step back is accepted but makes no player call: the log holds just the two NextFrame calls
    // of the step before.
    EXPECT_TRUE(fChannel->PlayBackStep(-1));
    ASSERT_TRUE(fChannel->PlayBackPause(false));
    EXPECT_EQ(fChannel->fPlayState, 2);
    EXPECT_EQ(fChannel->fPlaySpeed, 2);
    const auto log = player::CallLog();
    const std::string w = std::to_string(fPanel.WindowHandle());
    // Resuming starts the player at normal speed, so the two Fast calls have to be made again to
    // get back to speed 2.
    const std::vector<std::string> expected = {"H264_PLAY_Pause(1,1)", "H264_PLAY_NextFrame(1)", "H264_PLAY_NextFrame(1)",
                                               "H264_PLAY_Pause(1,0)", "H264_PLAY_Play(1," + w + ")",
                                               "H264_PLAY_Play(1," + w + ")", "H264_PLAY_Play(1," + w + ")",
                                               "H264_PLAY_Fast(1)", "H264_PLAY_Fast(1)"};
    EXPECT_EQ(log, expected);
    // A failed step stops the playback.
    ASSERT_TRUE(fChannel->PlayBackPause(true));
    // The failing step must not leave a paused player behind: the state becomes stopped and the
    // port is given back.
    player::FailCall("H264_PLAY_NextFrame");
    EXPECT_FALSE(fChannel->PlayBackStep(1));
    EXPECT_EQ(fChannel->fPlayState, 1);
    EXPECT_EQ(fChannel->fPlayPort, 0);
}

TEST_F(PlaybackTest, FrozenAtTheRecordsEndTheSecondTickStartsTheNextRecord) {
    // The first record ends within a second, at .700, and the next begins half a minute later, so
    // both the frozen clock and the gap are covered.
    const TRecordEntry first = Record(At(10, 0, 0), At(10, 1, 0, 700), 0x10, "E00000001-0-95");
    const TRecordEntry next = Record(At(10, 1, 30), At(10, 2, 0), 0x10, "E00000001-1-9000");
    fView.records = {first, next};
    fArchive.count = 2;
    ASSERT_TRUE(fChannel->PlayBackStart(&fPanel, At(10, 0, 0), At(10, 5, 0)));
    EXPECT_EQ(fView.from, At(10, 0, 0));
    EXPECT_EQ(fArchive.searches, 1);
    ASSERT_EQ(fArchive.starts.size(), 1u);
    // Playing: the clock moves with the ticks.
    fChannel->fPlayClock.store(At(10, 0, 30));
    // From 10:00:30 to the interval's end at 10:05:00 there are 270 seconds; the tick answers 269.
    EXPECT_EQ(fChannel->PlayBackTick(1), 269);
    fChannel->fPlayClock.store(At(10, 1, 0, 500));
    fChannel->PlayBackTick(1);
    // The player stands at the end of the record's last second.
    fChannel->fPlayClock.store(At(10, 1, 0, 999));
    // The clock moved since the tick before, from .500 to .999, so this tick does not yet take the
    // record as finished. The following one finds it unchanged and goes on to the next record.
    EXPECT_GT(fChannel->PlayBackTick(1), 0);
    EXPECT_EQ(fArchive.starts.size(), 1u);
    EXPECT_GT(fChannel->PlayBackTick(1), 0);
    ASSERT_EQ(fArchive.starts.size(), 2u);
    EXPECT_EQ(fArchive.starts[1].entry, next);
    EXPECT_EQ(fChannel->fPlayRecord, next);
    EXPECT_EQ(fChannel->fPlayState, 2);
    EXPECT_EQ(fChannel->fPlayPanel, &fPanel);
    // The interval's end stops it and the view drops the channel.
    fView.records = {first};
    fChannel->PlayBackStop(true);
    // The channel joined the view at place 0, its fIndex, and leaves from the same place.
    EXPECT_EQ(fView.removed, std::vector<int32_t>{0});
    EXPECT_EQ(fChannel->PlayBackTick(1), 0);
}

TEST_F(PlaybackTest, ExportNamesFollowTheRecordsTimesAndKind) {
    TTempProgramFolder out;
    const std::string folder = out.Path() + "exp";
    std::filesystem::create_directories(folder);
    TRecordEntry r = Record(At(10, 0, 5), At(10, 1, 0), 2);
    // Zero times mean no interval: the whole record is exported and its own begin and end are
    // written back.
    TDateTime from = 0, to = 0;
    // The name goes in as a folder and comes back as the full path of the file.
    std::string name = folder;
    ASSERT_EQ(fChannel->ExportRecord(r, from, to, name, nullptr, 1), 0);
    EXPECT_EQ(name, folder + "/10-00-05_10-01-00_MD.o264");
    EXPECT_EQ(from, r.Begin);
    EXPECT_EQ(to, r.End);
    // A set interval narrows the period; the kinds name the file.
    from = At(10, 0, 10);
    // The end asked for lies after the record and is cut to 10:01:00, while the later begin of
    // 10:00:10 is kept.
    to = At(10, 2, 0);
    // A folder that already ends in a slash must not get a second one.
    name = folder + "/";
    r.Kind = RECMODE_MANUAL;
    ASSERT_EQ(fChannel->ExportRecord(r, from, to, name, nullptr, 1), 0);
    EXPECT_EQ(name, folder + "/10-00-10_10-01-00_MN.o264");
    r.Kind = 4;  // no record kind
    name = folder;
    // Caught by hand so that the text can be checked; a call that does not throw is reported by
    // ADD_FAILURE.
    try {
        fChannel->ExportRecord(r, from, to, name, nullptr, 1);
        ADD_FAILURE() << "no exception";
    } catch (const rtl::Exception& e) {
        EXPECT_STREQ(e.what(), "Unknown record file type. File code 4");
    }
    name = folder + "/missing";
    EXPECT_EQ(fChannel->ExportRecord(r, from, to, name, nullptr, 1), -1);
    // The arguments are those of the call before except the last: with 8 the missing folder is no
    // error.
    EXPECT_EQ(fChannel->ExportRecord(r, from, to, name, nullptr, 8), 0);
}

TEST_F(PlaybackTest, APlaybackSnapshotWritesThePlayersPicture) {
    const TRecordEntry r = Record(At(10, 0, 0), At(10, 1, 0));
    ASSERT_TRUE(fChannel->PlayBackPlay(r, &fPanel, At(10, 0, 0)));
    FeedRecord(r, 3);
    // The snapshot takes what the player shows, so at least one picture has to be stepped first.
    ASSERT_EQ(player::StepPictures(fChannel->fPlayPort, 2), 2);
    TTempProgramFolder out;
    std::string name;
    ASSERT_TRUE(fChannel->CapturePicture(VIEW_PLAYBACK, out.Path(), name, "bmp"));
    ASSERT_TRUE(std::filesystem::exists(name)) << name;
    // Loading the file proves it is a real picture; 320 by 240 is the size of the pattern.
    EXPECT_EQ(QImage(QString::fromStdString(name)).size(), QSize(320, 240));
}

TEST_F(PlaybackTest, AFreedChannelStopsItsFeedAndItsPlayerFirst) {
    ASSERT_TRUE(fChannel->PlayBackPlay(Record(At(10, 0, 0), At(10, 1, 0)), &fPanel, At(10, 0, 0)));
    // The port is kept aside because the channel that knows it is about to be freed.
    const int32_t port = fChannel->fPlayPort;
    ASSERT_TRUE(player::PortPlaying(port));
    fChannel.reset();
    EXPECT_EQ(fArchive.stops, 1);
    EXPECT_FALSE(player::PortPlaying(port));
    EXPECT_FALSE(player::PortOpen(port));
}

TEST_F(PlaybackTest, CountsAndSearchesGoToTheEngineForTheLocalSource) {
    // The upper bound for a count is relative to today, so this test works from the current time.
    // One unit is a day.
    const TDateTime now = GetNow();
    EXPECT_EQ(fChannel->CountRecords(now - 1, now), 1);
    EXPECT_EQ(fArchive.countedChannel, 5);
    EXPECT_EQ(fChannel->CountRecords(now, now + 2), 0);  // after tomorrow
    fChannel->fSource = SOURCE_DEVICE;
    EXPECT_EQ(fChannel->CountRecords(now - 1, now), 0);
    // Still one: neither the period in the future nor the device source reached the engine.
    EXPECT_EQ(fArchive.counts, 1);
    fChannel->fSource = SOURCE_LOCAL;

    TBar bar;
    TLabel caption;
    caption.text = "Search";
    fView.from = At(0, 0, 0);
    // The period is one hour, which makes the bar's range 0 to 3600, one step per second.
    fView.to = At(1, 0, 0);
    EXPECT_TRUE(fChannel->SearchRecords(&fView, &bar, &caption));
    ASSERT_EQ(fView.added.size(), 1u);
    EXPECT_EQ(fView.added[0], std::make_pair(0, std::string("Cam 1")));
    EXPECT_EQ(fChannel->fPlayPanel, &fView.panel);
    EXPECT_EQ(bar.min, 0);
    EXPECT_EQ(bar.pos, 0);
    EXPECT_EQ(bar.max, 3600);
    // The channel's name is added to the text the label already had.
    EXPECT_EQ(caption.text, "Search Cam 1 - ");
    EXPECT_EQ(fArchive.searches, 1);
    // A view whose period is empty: nothing joins, nothing is searched.
    fView.to = fView.from;
    EXPECT_FALSE(fChannel->SearchRecords(&fView, nullptr, nullptr));
    EXPECT_EQ(fView.added.size(), 1u);
    EXPECT_EQ(fArchive.searches, 1);
}
