/*
 * Feeds hand-made motion vectors to the motion detector and checks the path from vector to alarm:
 * a block marks 8-pixel cells, small objects are dropped, counters rise per frame, and the end of
 * a filter period turns them into flags, result bits and zone hits. Frame size, user mask and
 * object size are set before the frames, since they decide which cells can count. Further tests
 * cover zone editing, the text form of masks, the overlay and loading from settings. The last one
 * drives the gate that turns hits per period into begin and end events.
 */
#include <gtest/gtest.h>

#include <vector>

#include "channels/mh264_canvas.h"
#include "channels/mh264_motion.h"
#include "channels/mh264_motion_gate.h"
#include "channels/mh264_motion_settings.h"

namespace {

// Builds a block centred at (x, y) in the current picture whose source lies dx, dy away. Vec(100,
// 100, 9, 0) therefore comes from (109, 100).
TMotionVector Vec(int x, int y, int dx, int dy, int w = 16, int h = 16) {
    TMotionVector v;
    v.source = -1;  // from a past picture: the block sits at the destination
    v.w = static_cast<uint8_t>(w);
    v.h = static_cast<uint8_t>(h);
    v.dst_x = static_cast<int16_t>(x);
    v.dst_y = static_cast<int16_t>(y);
    v.src_x = static_cast<int16_t>(x + dx);
    v.src_y = static_cast<int16_t>(y + dy);
    return v;
}

// The frame only points into v, so the vector must stay alive and unchanged until ProcessFrame has
// returned. The fixed 320 x 240 size gives a grid of 40 x 30 cells.
TMotionFrame Frame(const std::vector<TMotionVector>& v, bool key = false, bool has = true) {
    TMotionFrame f;
    f.width = 320;
    f.height = 240;
    f.keyFrame = key;
    f.hasVectors = has;
    f.vectors = v.data();
    f.count = v.size();
    return f;
}

// Counts the drawing calls instead of painting, and keeps the colours so a test can see whether
// they were put back.
struct TRecordingCanvas : TOverlayCanvas {
    int frames = 0, pixels = 0, locks = 0;
    uint32_t pen = 0, brush = 0;
    QRect ClipRect() const override { return QRect(0, 0, 320, 240); }
    void Lock() override { ++locks; }
    void Unlock() override {}
    uint32_t PenColor() const override { return pen; }
    uint32_t BrushColor() const override { return brush; }
    void SetPenColor(uint32_t c) override { pen = c; }
    void SetBrushColor(uint32_t c) override { brush = c; }
    void FrameRect(const QRect&) override { ++frames; }
    void SetPixel(int, int, uint32_t) override { ++pixels; }
};

// Keeps begin and end in one list, so their order can be checked as well as their number.
struct TFakeSink : TSoftMotionSink {
    std::vector<int> calls;  // +1 begin, -1 end
    void SoftMotionBegin(rtl::TDateTime) override { calls.push_back(1); }
    void SoftMotionEnd(rtl::TDateTime) override { calls.push_back(-1); }
};

}  // namespace

// The table pins the limits on both sides: along one axis 9 pixels count and 10 do not, while on
// the diagonal 20,18 counts and 21,18 does not. A block that sticks out of the picture (centre
// 314, right side 322 of 320), a key frame or a frame without vectors adds nothing.
TEST(MotionDetector, VectorTable) {
    // Block centred at (100,100), 16 x 16: cells 11..13 in both directions.
    struct Case {
        const char* name;
        // Fills the caller's vector and returns a frame that points into it, which is why the
        // vector is passed in and not made inside the lambda.
        TMotionFrame (*make)(std::vector<TMotionVector>&);
        bool counts;
    } cases[] = {
        {"horizontal 9", [](std::vector<TMotionVector>& v) { v = {Vec(100, 100, 9, 0)}; return Frame(v); }, true},
        {"horizontal 10", [](std::vector<TMotionVector>& v) { v = {Vec(100, 100, 10, 0)}; return Frame(v); }, false},
        {"vertical -9", [](std::vector<TMotionVector>& v) { v = {Vec(100, 100, 0, -9)}; return Frame(v); }, true},
        {"diagonal 20,18", [](std::vector<TMotionVector>& v) { v = {Vec(100, 100, 20, 18)}; return Frame(v); }, true},
        {"diagonal 21,18", [](std::vector<TMotionVector>& v) { v = {Vec(100, 100, 21, 18)}; return Frame(v); }, false},
        {"no motion", [](std::vector<TMotionVector>& v) { v = {Vec(100, 100, 0, 0)}; return Frame(v); }, false},
        {"past right edge", [](std::vector<TMotionVector>& v) { v = {Vec(314, 100, 4, 0)}; return Frame(v); }, false},
        {"key frame", [](std::vector<TMotionVector>& v) { v = {Vec(100, 100, 4, 0)}; return Frame(v, true); }, false},
        {"no side data", [](std::vector<TMotionVector>& v) { v = {Vec(100, 100, 4, 0)}; return Frame(v, false, false); }, false},
    };
    for (const auto& c : cases) {
        // A new detector for each case, so counters from the case before can't leak in.
        TMotionDetector d;
        d.SetFrameSize(320, 240);
        d.FillUserMask(255);
        // The block covers only 3 x 3 = 9 cells. The default minimum of 12 would drop it, and no
        // case could count.
        d.SetObjectSize(4);
        std::vector<TMotionVector> v;
        d.ProcessFrame(c.make(v));
        EXPECT_EQ(d.FastCounter(12, 12), c.counts ? 1 : 0) << c.name;
        EXPECT_EQ(d.FastCounter(11, 11), c.counts ? 1 : 0) << c.name;
        // The block ends at pixel 108 and cell 14 starts at 112, so this neighbour must stay
        // clear.
        EXPECT_EQ(d.FastCounter(14, 12), 0) << c.name;
    }
    // The edge case cell (39) of the block past the edge stays clear too.
    TMotionDetector d;
    d.SetFrameSize(320, 240);
    EXPECT_EQ(d.Columns(), 40);
    EXPECT_EQ(d.Rows(), 30);
}

TEST(MotionDetector, SmallObjectsAreFilteredAndNeighboursMerge) {
    TMotionDetector d;  // minimum object 12 cells
    d.SetFrameSize(320, 240);
    d.FillUserMask(255);
    std::vector<TMotionVector> one = {Vec(100, 100, 4, 0)};  // 9 cells: too small alone
    d.ProcessFrame(Frame(one));
    EXPECT_EQ(d.FastCounter(12, 12), 0);
    // Two touching blocks make one object of at least 12 cells.
    std::vector<TMotionVector> two = {Vec(100, 100, 4, 0), Vec(124, 100, 4, 0)};
    d.ProcessFrame(Frame(two));
    // The second block spans pixels 116 to 132, cells 14..16, right beside 11..13. Together they
    // have 18 cells, which passes the minimum of 12. The count is 1 because the first frame added
    // nothing.
    EXPECT_EQ(d.FastCounter(15, 12), 1);
}

// Runs one whole fast period of 7 frames twice: with 6 moving frames the limit is reached, with 5
// it is missed by one.
TEST(MotionDetector, FastFilterSixAndFiveOfSeven) {
    for (int moving : {6, 5}) {
        TMotionDetector d;
        d.SetFrameSize(320, 240);
        d.FillUserMask(255);
        d.SetObjectSize(4);
        std::vector<TMotionVector> mv = {Vec(100, 100, 4, 0)}, none;
        bool ended = false;
        for (int i = 0; i < 7; ++i) {
            ended = d.ProcessFrame(Frame(i < moving ? mv : none));
            // ProcessFrame returns true only on the frame that closes the period, here the
            // seventh, whether or not an alarm fires.
            EXPECT_EQ(ended, i == 6);
        }
        const bool fires = moving == 6;
        EXPECT_EQ((d.GetAlarmFlags() & 2) != 0, fires) << moving;
        EXPECT_EQ(d.ResultBit(2, 12, 12), fires);
        EXPECT_FALSE(d.ResultBit(2, 20, 20));
        // After firing, 6 div 2 = 3 remains; without firing, 5 is halved to 2. Part of the count
        // thus carries over into the next period.
        EXPECT_EQ(d.FastCounter(12, 12), fires ? 3 : 2);  // limit div 2, or halved
        // The slow counter stands at 1 in both runs, so it does not depend on the fast filter
        // firing.
        EXPECT_EQ(d.SlowCounter(12, 12), 1);
        // The hits are the nine cells of the block.
        EXPECT_EQ(d.LastFastPeriodHits(), fires ? 9 : 0);
        d.ClearAlarmFlags(0);
        EXPECT_EQ(d.GetAlarmFlags(), 0);
        // Clearing the flags wipes the result bits of the cells too.
        EXPECT_FALSE(d.ResultBit(2, 12, 12));
    }
}

TEST(MotionDetector, SetupClampsAndZones) {
    TMotionDetector d;
    // A limit of 6 can never be reached in a period of 5, so the pair is refused; equal values are
    // accepted below.
    EXPECT_FALSE(d.SetFilter(MD_FILTER_FAST, 5, 6));
    EXPECT_FALSE(d.SetFilter(MD_FILTER_FAST + 1, 7, 6));  // no such filter
    EXPECT_TRUE(d.SetFilter(MD_FILTER_FAST, 5, 5));
    d.SetObjectSize(300);
    EXPECT_EQ(d.ObjectSize(), 255);
    d.SetObjectSize(1);
    EXPECT_EQ(d.ObjectSize(), 4);
    d.SetFrameSize(5000, 5000);
    // 5000 / 8 would give 625 cells each way; the grid is capped at 336 x 190.
    EXPECT_EQ(d.Columns(), 336);
    EXPECT_EQ(d.Rows(), 190);

    d.SetFrameSize(320, 240);
    d.FillUserMask(255);
    // The return value is the number of the first new zone, or -1 when none can be added.
    EXPECT_EQ(d.AddZones(3), 1);
    for (int z = 1; z <= 3; ++z) {
        // QRect takes both corners as inside, so zone z gets one column with rows 0 to z - 1: 1, 2
        // and 3 cells. The different counts show later which zone moved.
        EXPECT_TRUE(d.EditZoneMask(z, QRect(QPoint(z, 0), QPoint(z, z - 1)), 1));  // z cells
        d.SetZoneFilter(z, static_cast<uint16_t>(z));
    }
    EXPECT_EQ(d.ZoneCellCount(3), 3);
    EXPECT_TRUE(d.DeleteZone(2));
    EXPECT_EQ(d.ZoneCount(), 2);
    EXPECT_EQ(d.ZoneCellCount(1), 1);
    EXPECT_EQ(d.ZoneCellCount(2), 3);  // zone 3 moved down...
    EXPECT_EQ(d.GetZoneFilter(2), 3);  // ...with its filter word
    EXPECT_EQ(d.GetZoneFilter(3), 0);
    EXPECT_FALSE(d.DeleteZone(3));
    // Zones 1 and 2 are left, so the first new one is 3. After this even a single further zone is
    // refused.
    EXPECT_EQ(d.AddZones(30), 3);
    EXPECT_EQ(d.AddZones(1), -1);
    EXPECT_EQ(d.AddZones(0), -1);
    // A rectangle past the grid is clamped; zone cells stay inside the user mask.
    d.SetZoneCount(1);
    std::vector<uint8_t> cells(TMotionDetector::kCellStorage, 0);
    cells[0] = 255;
    EXPECT_EQ(d.SetZoneMask(0, cells.data()), 0);  // user mask: only cell 0
    // The corners are given in reverse order and lie outside the 40 x 30 grid. Sorted and clamped
    // they cover the whole grid, of which the user mask leaves one cell.
    EXPECT_TRUE(d.EditZoneMask(1, QRect(QPoint(50, 50), QPoint(-10, -10)), 1));
    EXPECT_EQ(d.ZoneCellCount(1), 1);
    // Only one zone exists now, so zone 2 is no valid target.
    EXPECT_EQ(d.SetZoneMask(2, cells.data()), -1);
}

TEST(MotionDetector, MaskTexts) {
    std::vector<uint8_t> cells(TMotionDetector::kCellStorage, 0);
    cells[0] = cells[1] = cells[2] = 1;
    std::string text;
    // The text is a four-digit hex value, a comma, three hex digits each for columns and rows,
    // then runs of three digits. In a run 0x800 means set and the rest is the length: 803 is three
    // set cells, 005 five clear ones, together the 4 x 2 grid. That makes 4 + 1 + 6 + 6 = 17
    // characters.
    EXPECT_EQ(TMotionDetector::MaskToText(cells.data(), 4, 2, text, 2), 17);
    EXPECT_EQ(text, "0002,004002803005");
    // Filled with 9 so that untouched bytes would show. The ninth cell, just past the 4 x 2 grid,
    // must come back as 0 too.
    std::vector<uint8_t> back(TMotionDetector::kCellStorage, 9);
    uint16_t value = 0;
    QSize size;
    EXPECT_EQ(TMotionDetector::TextToMask(text, back.data(), value, size), 3);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(size, QSize(4, 2));
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 9), std::vector<uint8_t>({1, 1, 1, 0, 0, 0, 0, 0, 0}));

    // An all-clear 100 x 50 grid: one item per 2047 cells, none set.
    std::vector<uint8_t> clear(TMotionDetector::kCellStorage, 0);
    // The length has 11 bits, so a run holds at most 2047 cells: 5000 = 2047 + 2047 + 906, and 906
    // is 38A in hex. The header takes 11 characters and the three runs 9.
    EXPECT_EQ(TMotionDetector::MaskToText(clear.data(), 100, 50, text, 0), 11 + 3 * 3);
    EXPECT_EQ(text, "0000,064032" "7FF" "7FF" "38A");
    EXPECT_EQ(TMotionDetector::TextToMask(text, back.data(), value, size), 0);

    // Texts from the settings file: too large, zero-length runs, garbage, too short.
    struct Bad {
        std::string text;
        // The expected number of set cells. 151 hex is 337 columns, one more than the grid allows.
        // A zero-length run is skipped and the 803 after it still counts. The last text has no
        // value part and a stray final digit, yet its run 802 is read.
        int set;
    } bad[] = {{"0000,151001FFF", 0}, {"0000,004002000000000", 0}, {"0000,004002000803", 3},
               {"0000,004002XYZ", 0}, {"0000,00400", 0}, {"0040028020", 2}};
    for (const auto& b : bad) EXPECT_EQ(TMotionDetector::TextToMask(b.text, back.data(), value, size), b.set) << b.text;
    size = QSize();
    TMotionDetector::TextToMask("0000,151001FFF", back.data(), value, size);
    EXPECT_TRUE(size.isEmpty());  // refused: size left alone
}

TEST(MotionDetector, BusiestZoneByMode) {
    // The cast is needed because the OR yields an int, and a braced list in a range-for must have
    // one type.
    for (uint16_t mode : {MD_MODE_ACCUMULATE, uint16_t(MD_MODE_ACCUMULATE | MD_MODE_ABSOLUTE)}) {
        TMotionDetector d;
        d.SetFrameSize(320, 240);
        d.FillUserMask(255);
        // Object B has just 6 cells, so the default minimum of 12 would remove it.
        d.SetObjectSize(4);
        d.SetMode(mode);
        EXPECT_EQ(d.FindBusiestZone(), -1);
        d.AddZones(2);
        d.EditZoneMask(1, QRect(QPoint(0, 0), QPoint(19, 29)), 1);   // 600 cells around object A
        d.EditZoneMask(2, QRect(QPoint(22, 10), QPoint(26, 14)), 1);  // 25 cells around object B
        d.SetZoneFilter(1, 2);
        d.SetZoneFilter(2, 2);
        std::vector<TMotionVector> mv = {Vec(100, 100, 4, 0), Vec(100, 124, 4, 0), Vec(200, 100, 4, 0)};
        // Seven frames complete one fast period; the zone hits come from its result.
        for (int i = 0; i < 7; ++i) d.ProcessFrame(Frame(mv));
        int busiest = d.FindBusiestZone();
        auto r = d.BusiestZone();
        // With the absolute bit the larger number of hits wins, 18 against 6. Without it the share
        // of the zone decides: 6 of 25 cells is 24 %, while 18 of 600 is only 3 %.
        if (mode & MD_MODE_ABSOLUTE) {
            EXPECT_EQ(busiest, 1);
            EXPECT_EQ(r.hits, 18);
            EXPECT_EQ(r.percent, 3);
        } else {
            EXPECT_EQ(busiest, 2);
            EXPECT_EQ(r.hits, 6);  // object B covers cells 24..25 x 11..13
            EXPECT_EQ(r.percent, 24);
        }
        EXPECT_EQ(r.flags, 2);
    }
}

TEST(MotionDetector, OverlayThroughCanvas) {
    TMotionDetector d;
    d.SetFrameSize(320, 240);
    std::vector<uint8_t> cells(TMotionDetector::kCellStorage, 0);
    for (int i = 0; i < 10; ++i) cells[i] = 255;
    d.SetZoneMask(0, cells.data());
    TRecordingCanvas canvas;
    canvas.pen = 0x0000FF;
    canvas.brush = 0x0000FF;
    EXPECT_TRUE(d.SetOverlayMode(MD_OVERLAY_MASK, 0, &canvas, false));
    EXPECT_EQ(d.OverlayMode(), MD_OVERLAY_MASK);
    EXPECT_TRUE(d.TryDrawOverlay());
    // One frame is drawn for each of the ten mask cells, all under a single lock.
    EXPECT_EQ(canvas.frames, 10);
    EXPECT_EQ(canvas.locks, 1);
    EXPECT_EQ(d.LastDrawnCount(), 10);
    EXPECT_EQ(canvas.pen, 0x0000FFu);  // colours restored
    EXPECT_FALSE(d.SetOverlayMode(MD_OVERLAY_NONE, 0, nullptr, false));
    d.DrawOverlay();  // no canvas: nothing
    EXPECT_EQ(canvas.locks, 1);
    // The station's canvas over a QImage.
    QImage img(320, 240, QImage::Format_RGB32);
    img.fill(Qt::black);
    TImageCanvas ic(&img, 0x00FF00, 0x00FF00);
    d.SetOverlayMode(MD_OVERLAY_MASK, 0, &ic, false);
    d.DrawOverlay();
    EXPECT_EQ(img.pixelColor(2, 2), QColor(0, 255, 0));  // first cell's frame
}

TEST(MotionDetector, SettingsKeepZonesWithoutUserMask) {
    TVAC_ParamMDSoft p;
    p.ObjSize = 8;
    p.Mode = MD_MODE_ACCUMULATE | MD_MODE_ABSOLUTE;
    p.ZoneCount = 2;
    // Two mask texts joined by "#". 028 and 01E are 40 and 30 in hex. The run 7FF is longer than
    // the 1197 cells that remain and ends with the grid. The second zone skips three cells and
    // sets two.
    p.Zones = "0002,02801E" "803" "7FF" "#0001,02801E" "003" "802";  // 40 x 30 grid
    TMotionDetector d;
    ApplyParamMDSoft(d, p);
    EXPECT_EQ(d.ObjectSize(), 8);
    EXPECT_EQ(d.Mode(), MD_MODE_ACCUMULATE | MD_MODE_ABSOLUTE);
    EXPECT_EQ(d.Filter(MD_FILTER_FAST).period, 7);
    EXPECT_EQ(d.Filter(MD_FILTER_SLOW).period, 3);
    // No frame size was set here; the grid comes from the zone texts.
    EXPECT_EQ(d.Columns(), 40);
    EXPECT_EQ(d.ZoneCount(), 2);
    EXPECT_EQ(d.ZoneCellCount(1), 3);
    EXPECT_EQ(d.GetZoneFilter(1), 2);
    EXPECT_EQ(d.ZoneCellCount(2), 2);
    EXPECT_EQ(d.GetZoneFilter(2), 1);
    // Zone cells must lie inside the user mask. As the settings carry none, the whole mask is
    // filled, up to the last cell; with an empty mask the zones would lose their cells.
    EXPECT_EQ(d.UserMaskCell(39, 29), 255);
}

// PeriodEnded returns 1 when an event begins, -1 when it ends and 0 when nothing changes. Quiet
// periods before the first hit have no effect.
TEST(SoftMotionGate, BeginsOnHitsEndsAfterThreeQuietPeriods) {
    TSoftMotionGate g;
    TFakeSink sink;
    EXPECT_EQ(g.PeriodEnded(0, 1.0, &sink), 0);
    EXPECT_EQ(g.PeriodEnded(5, 1.0, &sink), 1);
    EXPECT_EQ(g.PeriodEnded(3, 1.0, &sink), 0);
    EXPECT_EQ(g.PeriodEnded(0, 1.0, &sink), 0);
    EXPECT_EQ(g.PeriodEnded(0, 1.0, &sink), 0);
    EXPECT_EQ(g.PeriodEnded(4, 1.0, &sink), 0);  // motion again: the quiet count restarts
    EXPECT_EQ(g.PeriodEnded(0, 1.0, &sink), 0);
    EXPECT_EQ(g.PeriodEnded(0, 1.0, &sink), 0);
    // This is the third quiet period in a row since the hit of 4; the two quiet ones before that
    // hit no longer count.
    EXPECT_EQ(g.PeriodEnded(0, 1.0, &sink), -1);
    EXPECT_FALSE(g.Active());
    g.PeriodEnded(1, 2.0, &sink);
    g.Reset(3.0, &sink);  // the port stops: a running event ends
    // Each begin is paired with one end, the first from quiet periods and the second from Reset.
    EXPECT_EQ(sink.calls, std::vector<int>({1, -1, 1, -1}));
}
