// Screen layouts: loading, saving, adding, deleting with slot renumbering, cells, channels
// of cells, the screens menu.
#include "ScreenTestSupport.h"

#include "common/CoreObjectGuards.h"
#include "core/TSystemTimer.h"
#include "core/TUser.h"

#include <filesystem>

namespace {

// Records what the screen writes into its layouts menu, so that a test can read captions, tags and
// visibility back from a plain vector. The other tests here write the settings text first and then
// open the screen, which loads formats and layouts from it. Changes to the layouts are checked in
// the screen's list, in the stored settings and, for deletion, in the group records of the
// installed user object. Layout indexes are positions in the loaded list, so dropping, deleting or
// reloading layouts can change what an index means.
class TFakeMenu : public ILayoutMenu {
public:
    struct TItem {
        std::string Caption;
        int Image = -1, Tag = 0;
        bool Visible = false;
    };
    int ItemCount() const override { return static_cast<int>(items.size()); }
    // A new item starts invisible, without image and with tag 0, until the screen sets it.
    void AddHiddenItem() override { items.push_back({}); }
    void SetItemVisible(int i, bool v) override { items[static_cast<size_t>(i)].Visible = v; }
    // The click handler is ignored, as these tests only look at items and do not pick any.
    void SetItem(int i, const std::string& c, int image, int tag, const std::function<void(int)>&) override {
        items[static_cast<size_t>(i)].Caption = c;
        items[static_cast<size_t>(i)].Image = image;
        items[static_cast<size_t>(i)].Tag = tag;
    }
    std::vector<TItem> items;
};

}  // namespace

TEST_F(TScreenFixture, FormatsLoadInOrderAndLayoutFindsItsFormatIgnoringCase) {
    Settings(FormatSection("A", 1) + FormatSection("B", 2) + FormatSection("C", 3, 16, 9) + LayoutSection("L1", "c", 2, 2));
    TScreenDevision& s = Open();
    ASSERT_EQ(s.LayoutCount(), 1);
    // The index is the format's position in the settings: "c" matches "C", the third section, and
    // gives 2.
    EXPECT_EQ(s.GetLayout(0)->FormatIndex, 2);
    TScreenFormat f;
    ASSERT_TRUE(s.GetFormat(2, f));
    EXPECT_EQ(f, (TScreenFormat{3, 16, 9}));
    EXPECT_TRUE(s.FindFormat("b", f));
    EXPECT_EQ(f.MonitorX, 2);
    EXPECT_FALSE(s.FindFormat("", f));
    // A failed search also clears the caller's record, so the values of format "b" do not linger.
    EXPECT_EQ(f, TScreenFormat{});
    EXPECT_FALSE(s.GetFormat(3, f));
    EXPECT_EQ(s.GetLayout(1), nullptr);
}

// A layout holds at most 64 cells: 13 by 5 makes 65 and is dropped, 8 by 8 is just allowed.
// Dropped layouts leave no hole in the list, so "Full" gets index 0 and "Short" index 1.
TEST_F(TScreenFixture, BadLayoutsAreDroppedOthersLoad) {
    // 65 cells, a missing format, a broken hex value; 64 cells and a short Rects value load.
    std::string shortRects = "[Screens\\Short]\r\nCount=3\r\nSizeX=2\r\nSizeY=2\r\nFormat=A\r\nRects=00000101\r\n";
    Settings(FormatSection("A", 1) + LayoutSection("Big", "A", 13, 5, 1, 65) + LayoutSection("Full", "A", 8, 8) +
             LayoutSection("NoFormat", "Z", 2, 2) + "[Screens\\Broken]\r\nCount=1\r\nSizeX=1\r\nSizeY=1\r\nFormat=A\r\nRects=zz\r\n" +
             shortRects);
    TScreenDevision& s = Open();
    ASSERT_EQ(s.LayoutCount(), 2);
    EXPECT_EQ(s.SectionName(0), "Full");
    EXPECT_EQ(s.GetLayout(0)->Count, 64);
    EXPECT_EQ(s.GetLayout(0)->Rects[63], (TLayoutCell{7, 7, 8, 8}));
    EXPECT_EQ(s.SectionName(1), "Short");
    const TScreenLayout& l = *s.GetLayout(1);
    EXPECT_EQ(l.Rects[0], (TLayoutCell{0, 0, 1, 1}));
    // Count says 3 but the value describes a single cell. The layout still loads, with the
    // remaining cells empty and their channels at -1.
    EXPECT_EQ(l.Rects[1], TLayoutCell{});
    EXPECT_EQ(l.Channels[2], -1);
    EXPECT_EQ(l.Image, -1);
}

TEST_F(TScreenFixture, ConstructionFailsWithoutLayoutsSkinOrPaintBox) {
    Settings(FormatSection("A", 1));
    TImagePaintBox box(10, 10);
    EXPECT_THROW(TScreenDevision(&fChannels, fSkin.get(), &box), rtl::Exception);
    EXPECT_THROW(TScreenDevision(&fChannels, nullptr, &box), rtl::Exception);
    EXPECT_THROW(TScreenDevision(&fChannels, fSkin.get(), nullptr), rtl::Exception);
}

// The picture is looked for while the screen is being opened, so a second Open is needed after the
// file has been written.
TEST_F(TScreenFixture, MissingBackPictureMeansNoneAndPresentOneLoads) {
    Settings(FormatSection("A", 1) + LayoutSection("L", "A", 2, 2));
    EXPECT_FALSE(Open().HasBackPicture());
    QImage pic(8, 6, QImage::Format_RGB32);
    pic.fill(Qt::blue);
    std::filesystem::create_directories(fFolder.File("Skins"));
    ASSERT_TRUE(pic.save(QString::fromStdString(fFolder.File("Skins/backpicture.bmp")), "BMP"));
    EXPECT_TRUE(Open().HasBackPicture());
}

// Cells are kept by row and then by column, and the channel numbers move together with their
// cells. Inserting or deleting therefore shifts both lists from the affected place on.
TEST_F(TScreenFixture, InsertAndDeleteRectKeepOrderAndLimits) {
    Settings(FormatSection("A", 1) + LayoutSection("L", "A", 4, 2));
    TScreenLayout l;
    l.SizeX = 4;
    l.SizeY = 2;
    for (TLayoutCell c : {TLayoutCell{0, 0, 1, 1}, TLayoutCell{2, 0, 3, 1}, TLayoutCell{0, 1, 1, 2}})
        ASSERT_GE(TScreenDevision::InsertRect(c, l), 0);
    l.Channels = {};
    // -1 stands for a cell without channel; 0 would not do, as it is a valid settings number.
    l.Channels.fill(-1);
    l.Channels[1] = 5;
    l.Channels[2] = 6;
    // An equal cell is already at index 1. The new one goes in front of it with no channel, and
    // the old one moves to index 2 together with its channel 5.
    EXPECT_EQ(TScreenDevision::InsertRect({2, 0, 3, 1}, l), 1);
    EXPECT_EQ(l.Count, 4);
    EXPECT_EQ(l.Channels[1], -1);
    EXPECT_EQ(l.Channels[2], 5);
    EXPECT_EQ(l.Rects[3], (TLayoutCell{0, 1, 1, 2}));
    const TScreenLayout before = l;
    EXPECT_EQ(TScreenDevision::InsertRect({3, 0, 5, 1}, l), -1);  // past SizeX
    EXPECT_EQ(TScreenDevision::InsertRect({1, 1, 1, 2}, l), -1);  // empty
    // A refused cell must leave the layout exactly as it was, count and channels included.
    EXPECT_EQ(l, before);
    TScreenLayout full;
    full.SizeX = full.SizeY = 8;
    full.Count = 64;
    EXPECT_EQ(TScreenDevision::InsertRect({0, 0, 1, 1}, full), -1);
    EXPECT_EQ(full.Count, 64);

    ASSERT_TRUE(TScreenDevision::DeleteRect(0, l));
    EXPECT_EQ(l.Count, 3);
    EXPECT_EQ(l.Channels[1], 5);
    // The place freed at the end is emptied again, so nothing old remains beyond Count.
    EXPECT_EQ(l.Rects[3], TLayoutCell{});
    EXPECT_EQ(l.Channels[3], -1);
    EXPECT_FALSE(TScreenDevision::DeleteRect(3, l));
}

TEST_F(TScreenFixture, AddSaveReloadAndDistinctNamesWithinOneClockStep) {
    Settings(FormatSection("A", 1) + LayoutSection("L", "A", 2, 2));
    // The clock stands still, so both added layouts get the same time for their section names and
    // the names have to be told apart in another way. Day 45000 and the fraction .5 give
    // "45000-500000".
    SetClockSource(std::make_shared<TManualClock>(45000.5));
    TScreenDevision& s = Open();
    TScreenLayout l;
    l.Name = "Mine";
    l.SizeX = l.SizeY = 2;
    l.Flags = LAYOUT_USER;
    l.Format = "A";
    TScreenDevision::InsertRect({0, 0, 2, 1}, l);
    l.Channels[0] = 300;
    const int a = s.AddUserLayout(l);
    const int b = s.AddUserLayout(l);
    // The clock source is global, so it is put back before the first assertion that could leave
    // the test early.
    SetClockSource(nullptr);
    ASSERT_EQ(a, 1);
    ASSERT_EQ(b, 2);
    EXPECT_EQ(s.SectionName(a), "UsrDiv45000-500000");
    EXPECT_NE(s.SectionName(a), s.SectionName(b));
    // With false the call confirms that the layout exists but writes nothing, which is why its key
    // is missing from the settings.
    EXPECT_TRUE(s.SaveLayout(b, false));  // exists, nothing stored
    EXPECT_FALSE(gMemRegistry->KeyExists("\\Screens", s.SectionName(b)));
    // The name is taken before saving, because the save with true reloads the list: the unsaved
    // layout b disappears and indexes may change.
    const std::string name = s.SectionName(a);
    ASSERT_TRUE(s.SaveLayout(a, true));
    // The reload keeps only the stored ones.
    ASSERT_EQ(s.LayoutCount(), 2);
    EXPECT_EQ(s.SectionName(1), name);
    const TScreenLayout& back = *s.GetLayout(1);
    EXPECT_EQ(back.Name, "Mine");
    EXPECT_EQ(back.Count, 1);
    EXPECT_EQ(back.Channels[0], 300);
    EXPECT_EQ(back.Rects[0], (TLayoutCell{0, 0, 2, 1}));
    // Channel 300 is 0x012C and is stored with the low byte first, hence 2C01.
    EXPECT_NE(fFolder.ReadFile("Ini/setup.ini").find("Channels=2C01"), std::string::npos);
    EXPECT_FALSE(s.SaveLayout(5, true));
}

// Group slots hold layout indexes, so deleting layout 3 empties the slot that named it and lowers
// the higher indexes by one: 4 becomes 3 and 5 becomes 4. Slots further up, such as 40, are
// treated in the same way.
TEST_F(TScreenFixture, DeleteLayoutRenumbersGroupSlots) {
    std::string text = FormatSection("A", 1);
    for (int i = 0; i < 6; ++i) text += LayoutSection("L" + std::to_string(i), "A", 1, 1);
    Settings(text);
    TUserGuard userGuard;
    TUser& users = userGuard.Install();
    std::string key;
    const std::string group = users.GetGroupNames().front();
    users.FindRecordKey("GR", group, key);
    TUserGroupRecord g;
    ASSERT_EQ(users.ReadGroup(key, g), urOk);
    g.Layouts.fill(-1);
    for (int i = 0; i < 6; ++i) g.Layouts[static_cast<size_t>(i)] = i;
    g.Layouts[40] = 5;
    // The record has to be stored before the deletion, since the renumbering is done on the stored
    // group. For the same reason it is read again afterwards.
    ASSERT_EQ(users.WriteGroup(key, g), urOk);
    TScreenDevision& s = Open();
    ASSERT_TRUE(s.DeleteLayout(3));
    EXPECT_EQ(s.LayoutCount(), 5);
    EXPECT_FALSE(gMemRegistry->KeyExists("\\Screens", "L3"));
    ASSERT_EQ(users.ReadGroup(key, g), urOk);
    EXPECT_EQ((std::vector<int32_t>(g.Layouts.begin(), g.Layouts.begin() + 6)), (std::vector<int32_t>{0, 1, 2, -1, 3, 4}));
    EXPECT_EQ(g.Layouts[40], 4);
    EXPECT_FALSE(s.DeleteLayout(5));
}

// In a system layout cell n simply shows channel n, as far as there are channels. In a user layout
// the cell names a settings number, which is then looked up among the channels and gives -1 if
// none has it.
TEST_F(TScreenFixture, ChannelsOfCellsInSystemAndUserLayouts) {
    // User layout cells name settings numbers 7, 2, -1 and 2.
    Settings(FormatSection("A", 1) + LayoutSection("Sys", "A", 3, 3) +
             LayoutSection("Usr", "A", 2, 2, LAYOUT_USER, 4, "07000200FFFF0200"));
    fChannels.Make(4);  // settings numbers 0..3
    TScreenDevision& s = Open();
    s.SelectLayout(0);
    EXPECT_EQ(s.ChannelOfCell(3), 3);
    for (int c = 4; c < 9; ++c) EXPECT_EQ(s.ChannelOfCell(c), -1);
    EXPECT_EQ(s.CellOfChannel(2), 2);
    EXPECT_EQ(s.CellOfChannel(4), -1);
    s.SelectLayout(1);
    EXPECT_EQ(s.ChannelOfCell(0), -1);  // no channel has number 7
    EXPECT_EQ(s.ChannelOfCell(1), 2);
    EXPECT_EQ(s.ChannelOfCell(2), -1);
    EXPECT_EQ(s.CellOfChannel(2), 3);  // the highest cell
    EXPECT_EQ(s.CellOfChannel(0), -1);
    // With no layout selected the cell count is -1, not 0, and cells have no channel.
    s.SelectLayout(-1);
    EXPECT_EQ(s.ChannelOfCell(0), -1);
    EXPECT_EQ(s.CellCount(), -1);
}

TEST_F(TScreenFixture, MenuShowsGroupSlotsFromTheTop) {
    Settings(FormatSection("A", 1) + LayoutSection("L0", "A", 1, 1) + LayoutSection("L1", "A", 1, 1) +
             LayoutSection("L2", "A", 1, 1));
    TScreenDevision& s = Open();
    TFakeMenu menu;
    // Without group slots nothing is shown and the answer is 0, though the menu still receives its
    // items.
    EXPECT_EQ(s.FillLayoutMenu(&menu, nullptr, {}), 0);
    EXPECT_EQ(menu.ItemCount(), 3);
    std::array<int32_t, 128> groupSlots;
    groupSlots.fill(-1);
    groupSlots[32] = 0;
    groupSlots[33] = 1;
    groupSlots[40] = 2;
    groupSlots[50] = 9;  // outside the list: skipped
    groupSlots[5] = 1;   // a division button slot, not in the menu
    EXPECT_EQ(s.FillLayoutMenu(&menu, &groupSlots, {}), 3);
    ASSERT_GE(menu.ItemCount(), 4);
    // The menu runs from the highest slot down, and a tag is the slot number plus 49: slot 40
    // gives 89, slot 33 gives 82 and slot 32 gives 81.
    EXPECT_EQ(menu.items[0].Tag, 89);
    EXPECT_EQ(menu.items[0].Caption, "L2");
    EXPECT_EQ(menu.items[1].Tag, 82);
    EXPECT_EQ(menu.items[2].Tag, 81);
    // Items beyond the three in use stay in the menu but are hidden.
    EXPECT_FALSE(menu.items[3].Visible);
}
