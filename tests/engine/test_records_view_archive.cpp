// Two channels play together from an archive the engine recorded: the engine's feed, the
// H.264 player library in step mode and the archive view's synchronised playback.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "archive/EngineTestSupport.h"
#include "archive/TFileStreamSwitch.h"
#include "channels/SysHardware.h"
#include "channels/TChannelArchive.h"
#include "channels/TVAC_Abstract.h"
#include "core/TSkinFace.h"
#include "engine/RecordsViewTime.h"
#include "engine/TRecordsView.h"
#include "platform/player/h264play.h"
#include "platform/video/TH264TestPattern.h"
#include "platform/video/TVideoSurface.h"

namespace {

using recview::Dt;
using recview::Ms;
using rtl::TDateTime;

// A channel without hardware: the device calls get fixed answers and the playback is the base
// class's own. The place is its position in the system, the number that of its recording side, so
// the two differ in the test, 0 and 3 for the first channel.
class TArchiveChannel : public TVAC_Abstract {
public:
    TArchiveChannel(int place, int number) : TVAC_Abstract(nullptr, 0) {
        fIndex = place;
        fIniIndex = number;
        fSource = SOURCE_LOCAL;
        SetCaption("Cam " + std::to_string(place + 1));
    }
    // Close runs here, while this class's overrides still apply; during the base class's
    // destructor virtual calls no longer reach them.
    ~TArchiveChannel() override { Close(); }
    bool CheckSDKResult(int32_t c) override { return c == 0; }
    uint8_t DoPreview(uint8_t m) override { return m; }
    bool DoMotionDetection(bool) override { return false; }
    void InitMotionParams() override {}
    void GetHardwareID(std::string& id) override { id = "A" + std::to_string(fIndex); }
    void SetVideoStandard(uint8_t) override {}
    bool ReadStream() override { return true; }
};

// The recording side writes the test pattern into its ring; the playback side is the
// channel's own (as the system object's adapter gives it).
class TPatternRecordChannel : public TFakeRecordChannel {
public:
    TPatternRecordChannel(int number, TArchiveChannel* channel) : TFakeRecordChannel(number), fPlay(channel) {}
    // Writes one frame more than seconds * 25, so that the last one lies exactly on the end: 40
    // seconds give 1,001 frames, the last 1,000 * 40 ms after the first.
    void FeedPattern(int seconds) {
        const auto packets = video::TH264TestPattern::Get(320, 240, fNumber);
        for (int i = 0; i <= seconds * 25; ++i) {
            // The pattern is a finite run of packets, repeated from its start as often as needed.
            // The key flag has to go along, since H.264 decoding can start at a key picture but
            // not at one that refers to others.
            const auto& p = (*packets)[static_cast<size_t>(i) % packets->size()];
            TFrameRecordHead h;
            h.Kind = p.key ? FK_MAIN_KEY : FK_MAIN_PICTURE;
            h.Size = static_cast<int32_t>(p.data.size());
            h.Time = fNext;
            fRing.WriteFrame(p.data.data(), h);
            fFrameTime = fNext;
            // fNext moves on with the frames, so a second call would continue where the first
            // ended, and the test can shift a channel's start by changing it beforehand.
            fNext = rtl::IncMilliSecond(fNext, 40);
        }
    }
    // From here the playback calls go to the channel's own adapter, while LargestFrame asks the
    // ring that FeedPattern wrote to.
    int32_t Place() override { return fPlay.Place(); }
    uint8_t PlayState() override { return fPlay.PlayState(); }
    int32_t PlayBackInput(const void* d, uint16_t k, TDateTime t, int32_t s) override { return fPlay.PlayBackInput(d, k, t, s); }
    int32_t PlayBufferSize() override { return fPlay.PlayBufferSize(); }
    int32_t FedFrames() override { return fPlay.FedFrames(); }
    int32_t ShownFrames() override { return fPlay.ShownFrames(); }
    TDateTime PlayEnd() override { return fPlay.PlayEnd(); }
    int32_t LargestFrame() override { return fRing.MaxFrameSize(); }
    TVACRecordChannel fPlay;
};

// A panel that is a surface and no window: its handle is the surface's number. It owns the surface
// from constructor to destructor. Visibility, focus and host are fixed answers.
class TSurfacePanel : public TRecordsPanel {
public:
    TSurfacePanel() : fSurface(video::TVideoSurface::Create(320, 240)) {}
    ~TSurfacePanel() override { video::TVideoSurface::Destroy(fSurface); }
    TWindowHandle WindowHandle() const override { return fSurface; }
    int32_t Tag() const override { return fTag; }
    void SetTag(int32_t t) override { fTag = t; }
    std::string Text() const override { return fText; }
    void SetText(const std::string& t) override { fText = t; }
    bool Visible() const override { return false; }
    void SetHost(IRecordsHost*) override {}
    IRecordsHost* Host() const override { return nullptr; }
    bool Focused() const override { return false; }
    void SetFocus() override {}
    TRect ClientRect() const override { return TRect{0, 0, 320, 240}; }
    void ShowPicture(const QImage&) override {}
    int fSurface;
    int32_t fTag = 0;
    std::string fText;
};

class TSurfacePanels : public IRecordsPanelFactory {
public:
    std::unique_ptr<TRecordsPanel> CreatePanel(IRecordsPanelEvents*) override { return std::make_unique<TSurfacePanel>(); }
};

class TTwoChannels : public IRecordsViewSystem {
public:
    int ChannelCount() const override { return 2; }
    // A place other than 0 and 1 gives null. The pointers are borrowed; the channels live in the
    // test body.
    TVAC_Abstract* Channel(int p) const override { return p >= 0 && p < 2 ? channels[static_cast<size_t>(p)] : nullptr; }
    bool SoundOn() const override { return false; }
    TVAC_Abstract* AudioChannel() const override { return nullptr; }
    uint8_t AudioKind() const override { return 0; }
    void SetAudioChannel(TVAC_Abstract*, uint8_t) override {}
    std::array<TVAC_Abstract*, 2> channels{};
};

class ArchivePlayback : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        SysHardwareInitialization();
        player::Reset();
        // In step mode the pictures advance by the StepPictures calls in the test and not by the
        // clock, so the pace does not depend on the machine.
        player::SetStepMode(true);
    }
    void TearDown() override {
        // TearDown also runs after an ASSERT has left the test body early. The view and the engine
        // set there are gone by then, so both global pointers are cleared before anything else is
        // shut down.
        SetChannelRecordsView(nullptr);
        SetChannelArchive(nullptr);
        player::Reset();
        SysHardwareFinalization();
        EngineTest::TearDown();
    }
};

TEST_F(ArchivePlayback, TwoRecordedChannelsPlayInStepAroundTheCursor) {
    auto engine = MakeEngine("E", 4);
    TArchiveChannel cam0(0, 3), cam1(1, 4);
    TPatternRecordChannel rec0(3, &cam0), rec1(4, &cam1);
    Attach(*engine, rec0);
    Attach(*engine, rec1);
    // 40 seconds of both channels from 12:00:00, the second one starting 300 ms later.
    rec1.fNext = rtl::IncMilliSecond(rec1.fNext, 300);
    rec0.FeedPattern(40);
    // The shift of 300 ms is 7.5 frames of 40 ms, so the two channels' pictures lie half a frame
    // apart and their times do not match exactly.
    rec1.FeedPattern(40);
    for (int i = 0; i < 4; ++i) Pass(*engine);
    ASSERT_TRUE(engine->Activate(true)) << engine->StatusText();
    SetChannelArchive(engine.get());

    TTwoChannels sys;
    sys.channels = {&cam0, &cam1};
    TSurfacePanels panels;
    TTerMemRegistry reg;
    TSkinFace skin(reg, nullptr);
    TRecordsViewArgs a;
    a.System = &sys;
    a.Skin = &skin;
    a.Panels = &panels;
    TRecordsView view(a);
    SetChannelRecordsView(&view);
    const TDateTime day = rtl::EncodeDate(2024, 5, 1);
    ASSERT_TRUE(view.SetPeriod(day - 15.0 / 1440, day + 1 + 15.0 / 1440));
    // The search adds the channel and its records to the view, so it has to come after SetPeriod,
    // which empties the view.
    ASSERT_TRUE(cam0.SearchRecords(&view, nullptr, nullptr));
    ASSERT_TRUE(cam1.SearchRecords(&view, nullptr, nullptr));
    ASSERT_EQ(2, view.ChannelCount());
    ASSERT_GT(view.GetRecordCount(0), 0);
    ASSERT_GT(view.GetRecordCount(1), 0);

    QImage image(800, 60, QImage::Format_RGB32);
    view.SetTimelineImage(&image);
    // The cursor 3 s before the end of a 16-second range.
    const TDateTime start = rtl::EncodeDateTime(2024, 5, 1, 12, 0, 5, 0);
    const TDateTime rangeEnd = rtl::EncodeDateTime(2024, 5, 1, 12, 0, 8, 0);
    // End first, then begin: 11:59:52 to 12:00:08, with the cursor at 12:00:05. The end is 3 s
    // ahead at the start and must be 5 s ahead from the first tick on.
    view.SetViewRange(rangeEnd, rtl::EncodeDateTime(2024, 5, 1, 11, 59, 52, 0));
    view.SetCursorTime(start);
    ASSERT_TRUE(view.StartPlay(0));
    ASSERT_EQ(rvPlaying, view.PlayState());
    EXPECT_EQ(2, cam0.fPlayState);
    EXPECT_EQ(2, cam1.fPlayState);

    int64_t maxLag = 0;
    bool followed = false;
    for (int tick = 0; tick < 40; ++tick) {
        // 256 ms of pictures at 25 a second on each player.
        const int pictures = (tick % 5 == 4) ? 7 : 6;
        // The engine feeds on its own thread: wait until the pictures have arrived and shown.
        for (TArchiveChannel* c : {&cam0, &cam1}) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Ends when the pictures are shown, the channel stops playing or 10 s have passed, so
            // a stalled feed does not hang the test. StepPictures returns how many it showed, and
            // the rest is asked for again.
            for (int shown = 0; c->fPlayState == 2 && shown < pictures && std::chrono::steady_clock::now() < until;) {
                shown += player::StepPictures(c->fPlayPort, pictures - shown);
                if (shown < pictures) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        // The tick comes after both players have been moved on by the same number of pictures, so
        // the view compares positions that belong together.
        view.TimerTick();
        ASSERT_EQ(rvPlaying, view.PlayState()) << tick;
        const int64_t cursor = Ms(view.Cursor());
        for (TArchiveChannel* c : {&cam0, &cam1}) {
            TDateTime t = 0;
            ASSERT_TRUE(c->GetPlayBackTime(t, 256)) << tick;
            maxLag = std::max<int64_t>(maxLag, std::llabs(Ms(t) - cursor));
        }
        // The range ends 5 s after the cursor and keeps its length.
        EXPECT_NEAR(5000, Ms(view.ViewEnd()) - cursor, 2) << tick << " cursor " << cursor - Ms(start);
        EXPECT_EQ(16000, Ms(view.ViewEnd()) - Ms(view.ViewStart())) << tick;
        // This needs an end past 12:00:13. The first change from 3 s to 5 s ahead reaches about
        // 12:00:10, so getting further takes a range that keeps moving with the cursor.
        followed = followed || Ms(view.ViewEnd()) > Ms(rangeEnd) + 5000;
    }
    EXPECT_LE(maxLag, 1200);
    EXPECT_TRUE(followed);
    // Eight rounds of 6 + 6 + 6 + 6 + 7 = 31 pictures make 248, or 9,920 ms at 40 ms each, which
    // leaves almost 2 s of tolerance.
    EXPECT_GT(Ms(view.Cursor()), Ms(start) + 8000);
    EXPECT_TRUE(view.StopPlay());
    view.SetTimelineImage(nullptr);
    SetChannelRecordsView(nullptr);
    // The engine was declared first and is destroyed last, after the channels it feeds. Its thread
    // therefore has to end here, while they still exist.
    engine->TerminateAndWait();
    SetChannelArchive(nullptr);
}

}  // namespace
