// Camera grid geometry, painting, hit testing, enlarged mode and border panning.
#include "ScreenTestSupport.h"

namespace {

// Turns a skin colour number into a QColor, taking red from the lowest byte, then green, then
// blue, so that 0x0000FF is pure red. The tests below write format and layout sections as settings
// text, make the channels and only then open the screen on an image paint box. They select a
// layout and compare cell rectangles, pixels and mouse answers with values worked out from the box
// size. Mouse tests call HitTest first, because the hovered cell and the pan offsets follow from
// the point it stores.
QColor Skin(int32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

}  // namespace

// Cell borders are the box size divided by the grid and rounded, and a cell ends one pixel before
// the next begins. At width 1000 with three columns the borders are 333.3 and 666.7, rounded to
// 333 and 667, so the first cell ends at 332 and the second runs from 333 to 666.
TEST_F(TScreenFixture, GeometryUsesBankersRoundingAndOnePixelGaps) {
    Settings(FormatSection("One", 1) + LayoutSection("G2", "One", 2, 2) + LayoutSection("G3", "One", 3, 1) +
             FormatSection("Two", 2) + "[Screens\\Wide]\r\nCount=1\r\nSizeX=16\r\nSizeY=1\r\nFormat=Two\r\nRects=07000901\r\n");
    fChannels.Make(4);
    TScreenDevision& s = Open(800, 600);
    s.SelectLayout(0);
    EXPECT_EQ(s.CellRect(0), (TRect{1, 1, 399, 299}));
    EXPECT_EQ(s.CellRect(3), (TRect{400, 300, 799, 599}));
    EXPECT_EQ(s.CellFrameRect(0), (TRect{0, 0, 400, 300}));
    EXPECT_EQ(s.MonitorRect(0), (TRect{1, 1, 798, 598}));
    // The layout has cells 0 to 3; an index past them gives an empty rectangle.
    EXPECT_EQ(s.CellRect(4), TRect{});

    fBox->Resize(1000, 600);
    s.SelectLayout(1);
    EXPECT_EQ(s.CellRect(0), (TRect{1, 1, 332, 599}));
    EXPECT_EQ(s.CellRect(1), (TRect{333, 1, 666, 599}));
    EXPECT_EQ(s.CellRect(2), (TRect{667, 1, 999, 599}));

    fBox->Resize(1600, 600);
    s.SelectLayout(2);  // one cell spanning x 700 to 900
    EXPECT_EQ(s.MonitorCount(), 2);
    EXPECT_EQ(s.MonitorRect(0), (TRect{1, 1, 799, 598}));
    EXPECT_EQ(s.MonitorRect(1), (TRect{800, 1, 1599, 598}));
    // The cell lies half on either monitor, 100 pixels each side of x = 800, and is counted to the
    // first. That choice decides which monitor it fills once enlarged.
    EXPECT_EQ(s.MonitorOfCell(0), 0);
    s.SetEnlarged(true);
    EXPECT_EQ(s.CellRect(0), (TRect{1, 1, 799, 598}));
}

// While enlarged there is a single cell, and its rectangle is the whole area whichever index is
// asked for, here 3.
TEST_F(TScreenFixture, EnlargedWithOneMonitorCoversTheArea) {
    Settings(FormatSection("One", 1) + LayoutSection("G2", "One", 2, 2));
    fChannels.Make(4);
    TScreenDevision& s = Open(800, 600);
    s.SelectLayout(0);
    s.SetEnlarged(true);
    EXPECT_EQ(s.CellCount(), 1);
    EXPECT_EQ(s.CellRect(3), (TRect{1, 1, 799, 599}));
    // Selecting the current layout leaves enlarged mode; a second time changes nothing.
    s.SelectLayout(0);
    EXPECT_FALSE(s.Enlarged());
    EXPECT_FALSE(s.SelectLayout(0));
}

// Five channels fill cells 0 to 4 of a 3 by 3 grid of 100 pixel cells, leaving 5 to 8 without one.
// Those are painted in the face colour with the lowest bit of red, green and blue flipped, which
// lets a pixel tell the two kinds apart.
TEST_F(TScreenFixture, PaintMarksCellsWithoutChannelAndHitTestSkipsThem) {
    Settings(FormatSection("One", 1) + LayoutSection("G3", "One", 3, 3));
    fChannels.Make(5);
    TScreenDevision& s = Open(300, 300);
    EXPECT_TRUE(s.SelectLayout(0));
    const QImage& img = fBox->Image();
    const QColor A = Skin(fSkin->CamWindowPColor), AX = Skin(fSkin->CamWindowPColor ^ 0x010101);
    EXPECT_EQ(img.pixelColor(50, 50), A);     // cell 0 has a channel
    EXPECT_EQ(img.pixelColor(250, 250), AX);  // cell 8 has none
    EXPECT_EQ(img.pixelColor(150, 150), A);   // cell 4
    EXPECT_EQ(img.pixelColor(250, 150), AX);  // cell 5
    s.HitTest({150, 150});
    EXPECT_EQ(s.HoveredCell(), 4);
    s.HitTest({250, 250});
    EXPECT_EQ(s.HoveredCell(), -1);
    // The right edge of a frame rectangle is outside the cell.
    const TRect f = s.CellFrameRect(0);
    s.HitTest({f.Right - 1, 10});
    EXPECT_EQ(s.HoveredCell(), 0);
    // The frame's right edge is already the first column of the next cell, so neighbouring frames
    // share no pixel and a point belongs to one cell.
    s.HitTest({f.Right, 10});
    EXPECT_EQ(s.HoveredCell(), 1);
    // x = 300 is just outside a box 300 pixels wide; the stored mouse point is then reset to (-1,
    // -1).
    s.HitTest({300, 10});
    EXPECT_EQ(s.MousePoint(), (TPoint{-1, -1}));
    // Active cell frame in C; a cell without channel cannot become active.
    s.SetActiveCell(4);
    EXPECT_EQ(s.ActiveCell(), 4);
    EXPECT_EQ(img.pixelColor(s.CellFrameRect(4).Left, 150), Skin(fSkin->CamWindowBAColor));
    // Choosing a cell without channel does not keep cell 4 active: afterwards no cell is.
    s.SetActiveCell(7);
    EXPECT_EQ(s.ActiveCell(), -1);
}

// A channel whose stream is off is hidden and its cell painted by the screen, answered with true.
// Modes 0, 8 and 16 are answered with false, and so is cell 2, which has no channel.
TEST_F(TScreenFixture, ChannelStateCellsByPreviewMode) {
    Settings(FormatSection("One", 1) + LayoutSection("G2", "One", 2, 2));
    fChannels.Make(2);
    TScreenDevision& s = Open(400, 300);
    s.SelectLayout(0);
    fChannels.list[0]->fPreviewMode = PREVIEW_STREAM_OFF;
    EXPECT_TRUE(s.PaintChannelState(0));
    EXPECT_EQ(fChannels.hidden, std::vector<int>{0});
    // Without a back picture the cell is filled with the face colour.
    EXPECT_EQ(fBox->Image().pixelColor(100, 75), Skin(fSkin->CamWindowPColor));
    for (uint8_t m : {0, 8, 16}) {
        fChannels.list[1]->fPreviewMode = m;
        EXPECT_FALSE(s.PaintChannelState(1)) << int(m);
    }
    EXPECT_FALSE(s.PaintChannelState(2));
}

TEST_F(TScreenFixture, BorderPanOffsetsAreIndependentOfCellSize) {
    Settings(FormatSection("One", 1) + LayoutSection("G1", "One", 1, 1));
    fChannels.Make(1);
    TScreenDevision& s = Open(402, 302);  // enlarged cell (1, 1, 401, 301): 400 x 300
    s.SelectLayout(0);
    s.SetActiveCell(0);
    s.SetEnlarged(true);
    ASSERT_EQ(s.CellRect(0), (TRect{1, 1, 401, 301}));
    struct {
        int x;
        int dx;
    } cases[] = {{0, -75}, {30, -37}, {200, 0}, {399, 73}, {400, 75}};
    for (auto c : cases) {
        s.HitTest({1 + c.x, 1 + 150});
        s.SetPTZMouseMode(true);
        // Starting from 99 shows that a zero offset is really written and not just left over.
        int32_t dx = 99, dy = 99;
        const int r = s.PTZDirection(dx, dy);
        EXPECT_EQ(dx, c.dx) << c.x;
        EXPECT_EQ(dy, 0);
        // The answer is -1 when neither direction pans and 0 as soon as one does.
        EXPECT_EQ(r, c.dx == 0 ? -1 : 0) << c.x;
    }
    s.HitTest({1 + 200, 1});
    int32_t dx = 0, dy = 0;
    EXPECT_EQ(s.PTZDirection(dx, dy), 0);
    EXPECT_EQ(dy, -75);
}

// The mouse is at the top edge of cell 1 while cell 0 is active. Panning applies to the active
// cell only, so the answer is -1 and both offsets keep the values they came in with.
TEST_F(TScreenFixture, PanOverAnotherCellAnswersNothing) {
    Settings(FormatSection("One", 1) + LayoutSection("G2", "One", 2, 1));
    fChannels.Make(2);
    TScreenDevision& s = Open(400, 300);
    s.SelectLayout(0);
    s.SetActiveCell(0);
    s.HitTest({300, 5});
    s.SetPTZMouseMode(true);
    int32_t dx = 11, dy = 22;
    EXPECT_EQ(s.PTZDirection(dx, dy), -1);
    EXPECT_EQ(dx, 11);
    EXPECT_EQ(dy, 22);
}

TEST_F(TScreenFixture, EnlargingChecksTheGroupViewSet) {
    Settings(FormatSection("One", 1) + LayoutSection("G2", "One", 2, 1));
    fChannels.Make(2);
    for (auto& c : fChannels.list) {
        c->fPreviewRate = 1;
        c->fWindow = 5;
    }
    TScreenDevision& s = Open(400, 300);
    s.SelectLayout(0);
    // The first call finds a screen that is not enlarged and answers false although it enlarges
    // it. The later calls find it enlarged and answer true.
    EXPECT_FALSE(s.ShowChannelEnlarged(0));  // makes cell 0 active and enlarges
    EXPECT_TRUE(s.Enlarged());
    EXPECT_EQ(s.ActiveCell(), 0);
    s.CanViewChannel = [](int) { return false; };
    fChannels.list[1]->fPreviewMode = PREVIEW_ON;
    EXPECT_TRUE(s.ShowChannelEnlarged(1));
    EXPECT_EQ(fChannels.list[1]->fPreviewMode, PREVIEW_OFF);  // outside the view set: view off
    EXPECT_TRUE(fChannels.front.empty());
    s.CanViewChannel = [](int) { return true; };
    EXPECT_TRUE(s.ShowChannelEnlarged(0));
    EXPECT_EQ(fChannels.list[0]->fPreviewMode, PREVIEW_ON);
    // The enlarged cell is the whole 400 by 300 box, and the channel's preview is given that
    // rectangle.
    EXPECT_EQ(fChannels.list[0]->fPreviewRect, (TRect{1, 1, 399, 299}));
    EXPECT_EQ(fChannels.front, std::vector<int>{0});
}
