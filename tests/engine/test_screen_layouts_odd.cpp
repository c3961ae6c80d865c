// Screen layouts with odd records: counts beyond the cell places and grids far finer than
// the paint box.
#include "ScreenTestSupport.h"

TEST_F(TScreenFixture, RecordsWithMoreCellsThanPlacesAreRefusedOrKeptInside) {
    Settings(FormatSection("F", 1) + LayoutSection("L", "F", 2, 2));
    fChannels.Make(4);
    TScreenDevision& s = Open();
    TScreenLayout big = *s.GetLayout(0);
    big.Count = 200;
    EXPECT_EQ(s.AddUserLayout(big), -1);
    big.Count = -1;
    EXPECT_EQ(s.AddUserLayout(big), -1);
    EXPECT_EQ(s.LayoutCount(), 1);

    // An editor changes a listed record in place; selecting it must not walk past the places.
    s.GetLayout(0)->Count = 1000;
    s.SelectLayout(0);
    EXPECT_EQ(s.CellCount(), kLayoutMaxCount);
    EXPECT_EQ(s.ChannelOfCell(999), -1);
    EXPECT_EQ(s.CellRect(999), (TRect{}));
    EXPECT_EQ(s.ChannelOfCell(3), 3);
    EXPECT_EQ(s.CellRect(0), (TRect{1, 1, 399, 299}));
    s.HitTest(TPoint{10, 10});
    EXPECT_EQ(s.HoveredCell(), 0);
}

TEST_F(TScreenFixture, PreviewOfAHugeStoredGridNeitherHangsNorOverflows) {
    Settings(FormatSection("F", 1) +
             "[Screens\\Huge]\r\nName=Huge\r\nCount=1\r\nSizeX=2147483647\r\nSizeY=2147483647\r\nFlags=2\r\n"
             "Format=F\r\nRects=00000101\r\nChannels=FFFF\r\n");
    TScreenDevision& s = Open();
    ASSERT_EQ(s.LayoutCount(), 1);
    TImagePaintBox box(200, 150);
    box.Image().fill(Qt::white);
    TRect sel;
    const TRect mouse{10, 10, 190, 140};
    // Every pixel carries a grid line; the selection stays in the 32-bit range.
    EXPECT_TRUE(s.PaintLayoutPreview(0, &box, sel, &mouse));
    EXPECT_GT(sel.Right, sel.Left);
    EXPECT_GT(sel.Bottom, sel.Top);
    EXPECT_GE(sel.Left, 0);
}
