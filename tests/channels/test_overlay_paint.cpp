// The channel overlay over a canvas that records what it is asked to draw.
#include <sstream>

#include "ChannelTestSupport.h"
#include "channels/FrameKinds.h"
#include "channels/TVAC_Overlay.h"
#include "core/TerTypeConst.h"

namespace {

// Keeps the draw calls in lists, in the order the overlay makes them, so a test can check place,
// colour and order by index. Locking is not overridden: TryLock, Unlock and LockCount are those of
// TOSDCanvas.
class TRecordingCanvas : public TOSDCanvas {
public:
    // Accepts a null painter too, which lets the tests pass nullptr to PaintChannelOSD and still
    // have it paint.
    bool Bind(void*) override { return true; }
    void Release() override {}
    void DrawIcon(const TStateImageList& list, int x, int y, int index) override {
        // Of the list only the width is kept; 16, 24 or 32 tells which of the three lists was
        // picked.
        icons.push_back({list.Width(), x, y, index});
    }
    void FillRect(const TRect& r, QColor c) override { fills.push_back({r, c}); }
    void FrameRect(const TRect& r, QColor c) override { frames.push_back({r, c}); }
    void SetFont(const QFont&, int h) override { fontHeight = h; }
    int CharWidth(const QString&) override { return 5; }
    void TextOut(int x, int y, const QString& ch, QColor c) override { texts.push_back({x, y, ch.toStdString(), c}); }
    void Clear() {
        icons.clear();
        fills.clear();
        frames.clear();
        texts.clear();
    }
    struct TIcon {
        int size, x, y, index;
    };
    struct TBox {
        TRect r;
        QColor c;
    };
    struct TText {
        int x, y;
        std::string ch;
        QColor c;
    };
    std::vector<TIcon> icons;
    std::vector<TBox> fills, frames;
    std::vector<TText> texts;
    int fontHeight = 0;
};

// Answers what the overlay asks about its surroundings; a test moves time by setting tick and
// switches the drawing off with show.
class TEnv : public IOverlayEnvironment {
public:
    uint32_t OverlayTick() const override { return tick; }
    bool ShowChIcon() const override { return show; }
    QFont OSDFont() const override { return QFont(); }
    int32_t ShadowColor() const override { return 0x000000; }
    int32_t TextColor() const override { return 0xFFFFFF; }
    uint32_t tick = 1;
    bool show = true;
};

class TOverlayTest : public TChannelFixture {
protected:
    void SetUp() override {
        TChannelFixture::SetUp();
        auto c = std::make_unique<TRecordingCanvas>();
        // The plain pointer is taken before the move, because the overlay then owns the canvas. It
        // is valid only while this canvas stays installed.
        canvas = c.get();
        SetOverlayCanvas(std::move(c));
        SetOverlayEnvironment(&env);
        SetStateImageLists(&l16, &l24, &l32);
        ch = TVAC_Abstract::Create<TTestChannel>();
        ch->fPreviewMode = PREVIEW_ON;
        ch->fPreviewRect = {0, 0, 640, 480};
        ch->fOSDOptions = OSD_EVENT_ICON;
    }
    // The lists and the environment are members of the fixture and were handed over by address, so
    // they are taken back before the fixture goes.
    void TearDown() override {
        SetStateImageLists(nullptr, nullptr, nullptr);
        SetOverlayEnvironment(nullptr);
        ch.reset();
        TChannelFixture::TearDown();
    }
    // The event icons drawn over ticks first..first+n-1.
    std::vector<int> EventIcons(int n) {
        // The lists are cleared before each paint, so icons[0] is that paint's first icon; a paint
        // without one gives 0.
        std::vector<int> out;
        for (int i = 0; i < n; ++i) {
            env.tick = 10 + i;
            canvas->Clear();
            PaintChannelOSD(ch.get(), nullptr, false);
            out.push_back(canvas->icons.empty() ? 0 : canvas->icons[0].index);
        }
        return out;
    }

    TStateImageList l16{16}, l24{24}, l32{32};
    TEnv env;
    TRecordingCanvas* canvas = nullptr;
    std::unique_ptr<TTestChannel> ch;
};

}  // namespace

TEST_F(TOverlayTest, IconSizeFollowsTheViewWidth) {
    ch->SetEventBit(CHST_MOTION);
    // The bounds are inclusive: 511 + 1 = 512 still takes the 16 pixel list and 513 the 24 one;
    // 1024 still takes 24 and 1025 takes 32.
    struct {
        int width, size;
    } cases[] = {{511, 16}, {512, 24}, {639, 24}, {1023, 24}, {1024, 32}};  // width + 1 is the measure
    for (auto c : cases) {
        // The view starts at 100, yet the expected x is counted from its own left edge: for width
        // 512 it is 512 - 24 - 2 = 486.
        ch->fPreviewRect = {100, 0, 100 + c.width, 300};
        ch->fOSDIcons = {};
        canvas->Clear();
        EXPECT_TRUE(PaintChannelOSD(ch.get(), nullptr, false));
        ASSERT_EQ(canvas->icons.size(), 1u) << c.width;
        EXPECT_EQ(canvas->icons[0].size, c.size) << c.width;
        EXPECT_EQ(canvas->icons[0].x, c.width - c.size - 2);
        EXPECT_EQ(canvas->icons[0].y, 1);
    }
}

TEST_F(TOverlayTest, EventIconsRotatePerTick) {
    ch->SetEventBit(CHST_MOTION | CHST_MANUAL);
    // Two active events take turns: ticks 10 and 12 show 17, ticks 11 and 13 show 19.
    EXPECT_EQ(EventIcons(4), (std::vector<int>{17, 19, 17, 19}));
    // Within one tick the same icon stays.
    canvas->Clear();
    PaintChannelOSD(ch.get(), nullptr, false);
    EXPECT_EQ(canvas->icons.at(0).index, 19);
    // With CHST_CLEAR the given bits are taken away, which leaves the alarm alone. A single event
    // blinks: 18 on one tick, nothing on the next.
    ch->SetEventBit(CHST_MOTION | CHST_MANUAL | CHST_CLEAR);
    ch->SetEventBit(CHST_ALARM);
    ch->fOSDIcons = {};
    EXPECT_EQ(EventIcons(4), (std::vector<int>{18, 0, 18, 0}));
}

TEST_F(TOverlayTest, IconsStepLeftAndJoystickMovesTheText) {
    TScheduleRecord sched{};
    ch->fSchedule = &sched;
    ch->fOSDOptions = OSD_ICONS;
    ch->SetEventBit(CHST_RECORDING | CHST_MOTION | CHST_JOYSTICK);
    ch->SetOSDText("ab");
    PaintChannelOSD(ch.get(), nullptr, false);
    // In a 640 wide view the icons are 24 pixels and step left by 24 + 2 = 26. The joystick icon
    // is drawn last and stands at the left edge instead.
    ASSERT_EQ(canvas->icons.size(), 4u);
    // Schedule without a schedule bit shows icon 1; then the recording state and motion.
    EXPECT_EQ(canvas->icons[0].index, 1);
    EXPECT_EQ(canvas->icons[1].index, 10);
    EXPECT_EQ(canvas->icons[2].index, 17);
    EXPECT_EQ(canvas->icons[0].x - canvas->icons[1].x, 26);
    EXPECT_EQ(canvas->icons[3].index, 25);
    EXPECT_EQ(canvas->icons[3].x, 2);
    ASSERT_FALSE(canvas->texts.empty());
    EXPECT_EQ(canvas->texts[0].x, 2 + 24 + 4 + 1);  // the shadow, one pixel right
}

TEST_F(TOverlayTest, BusyCanvasAndSwitchedOffIconsDrawNothing) {
    ch->SetEventBit(CHST_MOTION);
    ch->SetOSDText("text");
    // The test holds the lock on the painting thread itself, so the paint has to give up with
    // false; one that waited would never return.
    ASSERT_TRUE(canvas->TryLock());
    EXPECT_FALSE(PaintChannelOSD(ch.get(), nullptr, false));
    canvas->Unlock();
    EXPECT_TRUE(canvas->icons.empty());
    env.show = false;
    EXPECT_FALSE(PaintChannelOSD(ch.get(), nullptr, false));
    EXPECT_TRUE(canvas->icons.empty());
    EXPECT_TRUE(canvas->texts.empty());
    env.show = true;
    ch->fPreviewMode = PREVIEW_OFF_HIDDEN;
    EXPECT_FALSE(PaintChannelOSD(ch.get(), nullptr, false));
    EXPECT_TRUE(canvas->icons.empty());
    // A paint that gives up must leave no lock behind, or later ones would find the canvas busy.
    EXPECT_EQ(canvas->LockCount(), 0);
    ch->fPreviewMode = PREVIEW_ON;
    EXPECT_TRUE(PaintChannelOSD(ch.get(), nullptr, false));
    EXPECT_FALSE(canvas->icons.empty());
    EXPECT_EQ(canvas->LockCount(), 0);
}

TEST_F(TOverlayTest, TextLinesAndShadowByFontHeight) {
    ch->SetOSDText("A\r\r\nB");
    EXPECT_EQ(ch->fOSDText, "A\nB");
    ch->fOSDOptions = 0;
    ch->fPreviewRect = {0, 0, 640, 250};  // line step 10, font 8: with shadow
    PaintChannelOSD(ch.get(), nullptr, false);
    // Each character is drawn twice, the shadow first so that the text covers it: A is entries 0
    // and 1, B is 2 and 3.
    ASSERT_EQ(canvas->texts.size(), 4u);
    EXPECT_EQ(canvas->fontHeight, 8);
    EXPECT_EQ(canvas->texts[0].ch, "A");
    EXPECT_EQ(canvas->texts[1].x, 4);
    EXPECT_EQ(canvas->texts[2].y, 11);
    EXPECT_EQ(canvas->texts[3].ch, "B");
    EXPECT_EQ(canvas->texts[3].y, 10);
    canvas->Clear();
    ch->fPreviewRect = {0, 0, 640, 200};  // font 6: no shadow
    PaintChannelOSD(ch.get(), nullptr, false);
    EXPECT_EQ(canvas->texts.size(), 2u);
}

TEST_F(TOverlayTest, RingBarMarksTheLiveRecordsAndAreaGrid) {
    ASSERT_NE(ch->fFrameBuffer, nullptr);
    ASSERT_TRUE(ch->fFrameBuffer->SetSize(100000, 4000));
    TFrameRecordHead h;
    h.Kind = FK_MAIN_KEY;
    std::vector<uint8_t> payload(3000, 1);
    h.Size = static_cast<int32_t>(payload.size());
    // 50 records of 3000 bytes make 150000, more than the buffer's 100000, so old records are
    // overwritten and the write position wraps.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(ch->fFrameBuffer->WriteFrame(payload.data(), h));
    TScheduleRecord sched{};
    for (auto& day : sched.TimeAxis) day.fill(RECMODE_CONTINUOUS);
    ch->fSchedule = &sched;
    ch->fSchID = 1;
    ch->fFrameTime = 45000.5;
    ch->fOSDOptions = OSD_RING_BAR | OSD_DETECTION_AREA;
    ch->fMotion->fColumns = 2;
    ch->fMotion->fRows = 1;
    ch->fMotion->fAreaMask[0] = 0x1;
    ASSERT_NE(ch->GetScheduleFlags(), 0);
    PaintChannelOSD(ch.get(), nullptr, false);
    // The write slot lies before the oldest record after wrapping: red at both ends.
    const int head = ch->fFrameBuffer->Head(), tail = ch->fFrameBuffer->Tail();
    // Without the wrap the live records would form one run, and the checks for two red pieces
    // would not apply.
    ASSERT_LT(head, tail);
    std::vector<TRecordingCanvas::TBox> red;
    for (auto& f : canvas->fills)
        if (f.c == QColor(Qt::red)) red.push_back(f);
    ASSERT_EQ(red.size(), 2u);
    // The bar is three icon steps wide, from 640 - 78 = 562 to 638.
    EXPECT_EQ(red[0].r.Left, 640 - 3 * (24 + 2));
    EXPECT_EQ(red[1].r.Right, 640 - 2);
    EXPECT_LT(red[0].r.Right, red[1].r.Left);
    // Area grid: cell 0 framed green, cell 1 filled silver.
    ASSERT_EQ(canvas->frames.size(), 1u);
    EXPECT_EQ(canvas->frames[0].c, QColor(Qt::green));
    EXPECT_EQ(canvas->frames[0].r, (TRect{1, 1, 320, 480}));
    // The grid is painted after the bar, so the last fill is cell 1: it spans 321 to 640 and is
    // inset by one pixel on each side.
    EXPECT_EQ(canvas->fills.back().r, (TRect{322, 2, 639, 479}));
}

TEST_F(TOverlayTest, HikvisionCallbackSurvivesAMissingChannel) {
    OSDDrawCallback(0, nullptr, nullptr);
    OSDDrawCallback(0, nullptr, ch.get());
    EXPECT_TRUE(canvas->icons.empty());  // no state bit set
}

// The shared canvas as the station makes it: it draws through the painter a library hands its
// draw callback and gives that painter back as it found it; without an active painter it
// draws nothing.
TEST_F(TOverlayTest, TheStationsCanvasDrawsThroughTheLibrarysPainter) {
    SetOverlayCanvas(std::make_unique<TOSDCanvas>());
    // Installing the new canvas replaced the recorder, so the old pointer must not be used any
    // more.
    canvas = nullptr;
    ch->fOSDOptions = 0;
    ch->SetOSDText("WWWW");
    QImage picture(640, 480, QImage::Format_RGB32);
    picture.fill(Qt::black);
    QPainter library(&picture);
    // The blue pen and the 5 pixel font differ from what the overlay sets, so a state not given
    // back shows in the checks below.
    library.setPen(Qt::blue);
    QFont font;
    font.setPixelSize(5);
    library.setFont(font);
    PaintChannelOSD(ch.get(), &library, false);
    EXPECT_EQ(library.pen().color(), QColor(Qt::blue));
    EXPECT_EQ(library.font().pixelSize(), 5);
    library.end();
    int text = 0;
    // Only pure white counts, not the blended edges of the letters, which is why the limit is low.
    for (int y = 0; y < 480 / 25; ++y)
        for (int x = 0; x < 100; ++x) text += picture.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_GT(text, 20);  // env's text colour, line step 19 pixels
    EXPECT_EQ(picture.pixelColor(320, 240), QColor(Qt::black));
    // An ended painter or none: nothing to draw on.
    QPainter ended;
    EXPECT_FALSE(PaintChannelOSD(ch.get(), &ended, false));
    EXPECT_FALSE(PaintChannelOSD(ch.get(), nullptr, false));
    EXPECT_EQ(GetOverlayCanvas()->LockCount(), 0);
}
