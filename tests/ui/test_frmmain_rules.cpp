#include <gtest/gtest.h>

#include "core/TUser.h"
#include "engine/TSystemParam.h"
#include "ui/FormMainRules.h"

using namespace mainwin;

namespace {

TEST(FrmMainRules, WindowCommandsByRightsModeAndLock) {
    struct Case {
        uint32_t cmd, mask;
        uint8_t mode;
        bool locked, allowed;
    };
    const uint32_t all = 0xFFFF;
    constexpr uint8_t kMax = VIEWRECT_MAXIMIZED, kNormal = VIEWRECT_NORMAL, kFixed = VIEWRECT_FIXED;
    const Case cases[] = {
        {SC_SIZE, RIGHT_SIZE, kNormal, false, true},        {SC_SIZE, RIGHT_SIZE, kMax, false, false},
        {SC_SIZE, RIGHT_SIZE, kFixed, false, false},       {SC_SIZE, all & ~RIGHT_SIZE, kNormal, false, false},
        {SC_MOVE, RIGHT_MOVE, kNormal, false, true},        {SC_MOVE, RIGHT_MOVE, kMax, false, false},
        {SC_MOVE, RIGHT_MOVE, kFixed, false, false},       {SC_MOVE, 0, kNormal, false, false},
        {SC_MINIMIZE, RIGHT_MINIMIZE, kMax, false, true}, {SC_MINIMIZE, RIGHT_MINIMIZE, kFixed, false, true},
        {SC_MINIMIZE, all & ~RIGHT_MINIMIZE, kNormal, false, false},
        {SC_MAXIMIZE, RIGHT_MAXIMIZE, kMax, false, true}, {SC_MAXIMIZE, RIGHT_MAXIMIZE, kNormal, false, true},
        {SC_MAXIMIZE, RIGHT_MAXIMIZE, kFixed, false, false}, {SC_MAXIMIZE, 0, kNormal, false, false},
        {SC_CLOSE, 0, kFixed, false, true},                 {0xF100, 0, kNormal, false, true},
        // the low four bits of the command type are ignored
        {SC_SIZE | 0x2, RIGHT_SIZE, kNormal, false, true},   {SC_MOVE | 0x9, 0, kNormal, false, false},
        // locked: everything is swallowed, even with every right
        {SC_MINIMIZE, all, kNormal, true, false},            {SC_CLOSE, all, kNormal, true, false},
        {SC_SIZE, all, kNormal, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WindowCommandAllowed(c.cmd, c.mask, c.mode, c.locked), c.allowed)
            << std::hex << c.cmd << " mask " << c.mask << " mode " << int(c.mode) << " locked " << c.locked;
    EXPECT_FALSE(CloseAllowed(all & ~RIGHT_EXIT));
    EXPECT_TRUE(CloseAllowed(RIGHT_EXIT));
}

TEST(FrmMainRules, CellInsetDependsOnTheMonitorWidth) {
    EXPECT_EQ(CellPlacement({100, 100, 300, 200}, {5, 5}, 1024), (TRect{106, 105, 307, 204}));
    EXPECT_EQ(CellPlacement({100, 100, 300, 200}, {5, 5}, 1280), (TRect{106, 106, 304, 204}));
    EXPECT_EQ(CellPlacement({100, 100, 300, 200}, {5, 5}, 1023), (TRect{106, 106, 304, 204}));
}

TEST(FrmMainRules, FirstBoardFamilyNarrowsLargeRectanglesCentred) {
    EXPECT_EQ(NarrowForFirstBoardFamily({0, 0, 1280, 1024}), (TRect{129, 129, 1151, 895}));
    EXPECT_EQ(NarrowForFirstBoardFamily({10, 20, 1033, 787}), (TRect{10, 20, 1033, 787}));
}

TEST(FrmMainRules, StoredRectangleIsFittedIntoTheDesktop) {
    const TRect desk{0, 0, 1920, 1080};
    // past the right and bottom edges: moved back inside
    EXPECT_EQ(FitIntoDesktop({1800, 1000, 2400, 1400}, desk), (TRect{1320, 680, 1920, 1080}));
    // wider and higher than the desktop: exactly as wide and high
    EXPECT_EQ(FitIntoDesktop({100, 100, 2200, 1300}, desk), (TRect{0, 0, 1920, 1080}));
    // only starting left of or above the desktop: stays
    EXPECT_EQ(FitIntoDesktop({-50, -20, 500, 400}, desk), (TRect{-50, -20, 500, 400}));
}

TEST(FrmMainRules, MovingKeepsTheWindowOnTheScreen) {
    // left of the screen: pushed right, keeping the width
    EXPECT_EQ(ClampMoving({-30, 10, 370, 310}, 100, 100, 1024, 768), (TRect{0, 10, 400, 310}));
    // past the right edge: the right edge is the last column, the left follows
    EXPECT_EQ(ClampMoving({800, 10, 1200, 310}, 100, 100, 1024, 768), (TRect{623, 10, 1023, 310}));
    // smaller than the minimum: raised to it
    EXPECT_EQ(ClampMoving({0, 0, 50, 50}, 200, 150, 1024, 768), (TRect{0, 0, 200, 150}));
    EXPECT_EQ(MoveSizingEdges({10, 10, 100, 100}, WMSZ_TOPLEFT, {5, 7}), (TRect{5, 7, 100, 100}));
    EXPECT_EQ(MoveSizingEdges({10, 10, 100, 100}, WMSZ_BOTTOMRIGHT, {50, 70}), (TRect{10, 10, 50, 70}));
    int w, h;
    MinimumWindowSize(400, 40, 10, 30, w, h);
    EXPECT_EQ(w, 410);
    EXPECT_EQ(h, 40 + 30 + 300);
}

TEST(FrmMainRules, RightsOfAGroup) {
    TUserGroupRecord g;
    g.CmdGroups = 0x1FF;
    g.Rights.fill(0xFFFFFFFF);
    TCommandRights r = ComputeCommandRights(g, false);
    EXPECT_TRUE(r.Exit && r.Login && r.Setup && r.FileExport && r.Devision && r.SoundControl);
    EXPECT_EQ(r.DivisionMask, 0x7FFu);
    // locked: only lock and unlock follow the rights
    r = ComputeCommandRights(g, true);
    EXPECT_FALSE(r.Exit || r.Login || r.Setup || r.CapturePicture || r.Record || r.SoundControl);
    EXPECT_TRUE(r.Lock && r.UnLock);
    EXPECT_EQ(r.DivisionMask, 0u);
    // export needs the archive group and the copy right of one of the archive masks
    g.Rights[6] = 0;
    g.Rights[7] = 0x10;
    g.CmdGroups = 0x40;
    r = ComputeCommandRights(g, false);
    EXPECT_TRUE(r.ArchiveRemote && r.FileExport);
    g.Rights[7] = 0;
    EXPECT_FALSE(ComputeCommandRights(g, false).FileExport);
}

TEST(FrmMainRules, LoginLayoutChoice) {
    TUserGroupRecord g;
    g.Layouts.fill(-1);
    auto names = [](int l, std::string& n) {
        if (l > 5) return false;  // no such layout
        n = "L" + std::to_string(l);
        return true;
    };
    EXPECT_EQ(ChooseLoginLayout(g, names), -1);
    g.Layouts[7] = 3;
    g.Layouts[40] = 2;
    g.Layouts[100] = 9;
    g.LoginScreen = "L2";
    EXPECT_EQ(ChooseLoginLayout(g, names), 2);
    // the name must match exactly
    g.LoginScreen = "L";
    EXPECT_EQ(ChooseLoginLayout(g, names), 3);
    // the lowest filled slot counts even when its layout does not exist
    g.Layouts[1] = 9;
    EXPECT_EQ(ChooseLoginLayout(g, names), 9);
}

TEST(FrmMainRules, LoadTextAndLimit) {
    EXPECT_EQ(LoadText("12:00:01", 42), "12:00:01 [P42%]");
    EXPECT_FALSE(LoadAboveLimit(70, 2, 70));
    EXPECT_TRUE(LoadAboveLimit(71, 2, 70));
    EXPECT_FALSE(LoadAboveLimit(50, 1, 70));
    EXPECT_TRUE(LoadAboveLimit(51, 0, 70));
}

}  // namespace
