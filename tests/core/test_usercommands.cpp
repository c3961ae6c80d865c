/*
 * Checks the table of 172 user commands: its structure, the rights test over it and its
 * translation from language files. Rows are group heads, commands that point to their head through
 * ParentTag, or empty rows, and EmptyRows gives the tests their own list of the last kind.
 * TranslateUserCommands rewrites the texts of the global UserCommands, while BuiltinUserCommands
 * supplies the texts to compare with. A test that translates the table has to remove its language
 * and translate once more at the end, or later tests would see its texts.
 */
#include <gtest/gtest.h>

#include <set>

#include "common/CoreObjectGuards.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "core/TUser.h"
#include "core/UserCommands.h"

namespace {

// Both ends of each range are included. The ranges hold 4 + 7 + 10 + 20 + 15 + 15 + 10 + 10 + 5 =
// 96 rows; with 9 heads and 67 commands that makes 172.
std::set<int> EmptyRows() {
    std::set<int> rows;
    for (auto [from, to] : {std::pair{12, 15}, {25, 31}, {38, 47}, {60, 79}, {97, 111}, {117, 131}, {138, 147},
                            {154, 163}, {167, 171}})
        for (int r = from; r <= to; ++r) rows.insert(r);
    return rows;
}

// The language texts from a test language file, the catalogue translated from them.
class CommandTexts : public ::testing::Test {
protected:
    // The caller passes only key lines, which land in the [Messages] section. The file must be
    // written before Install reads it, and the table can be translated only after that.
    void Translate(const std::string& messages) {
        folder.WriteFile("Skins/Interface.TST", "[Description]\r\nLanguage=Test\r\nLCID=1\r\n[Messages]\r\n" + messages);
        langGuard.Install("TST");
        TranslateUserCommands();
    }
    void TearDown() override {
        // The language goes first; with it still installed, the translation below would fetch the
        // test texts again.
        langGuard.Free();
        TranslateUserCommands();  // back to the built-in texts
    }
    TTempProgramFolder folder;
    TInterfaceGuard langGuard;
};

}  // namespace

TEST(UserCommandTable, RowsHeadsCommandsAndEmptyRows) {
    const auto& t = BuiltinUserCommands();
    ASSERT_EQ(t.size(), 172u);
    // A head opens its group, its commands follow, and empty rows fill up to the next head: head
    // 0, commands 1 to 11, empty rows 12 to 15, head 16.
    const std::set<int> heads{0, 16, 32, 48, 80, 112, 132, 148, 164};
    const std::set<int> empty = EmptyRows();
    int commands = 0;
    for (int r = 0; r < 172; ++r) {
        const TUserCommand& c = t[static_cast<size_t>(r)];
        if (empty.count(r)) {
            // GroupIndex is 0 in an empty row and also valid for a command, so it cannot tell them
            // apart; Mask can, being 0 in empty rows and heads only.
            EXPECT_TRUE(c.GroupBit == 0 && c.Mask == 0 && c.GroupIndex == 0 && c.Caption.empty() && c.Hint.empty() &&
                        c.ImageIndex == -1 && c.ParentTag == -1)
                << r;
        } else if (heads.count(r)) {
            EXPECT_TRUE(c.GroupBit != 0 && c.Mask == 0 && c.GroupIndex == -1 && c.ParentTag == -1) << r;
        } else {
            ++commands;
            // Has to be an ASSERT, because ParentTag is used as an index next and a -1 would turn
            // into a huge one.
            ASSERT_TRUE(heads.count(c.ParentTag)) << r;
            const TUserCommand& head = t[static_cast<size_t>(c.ParentTag)];
            EXPECT_EQ(c.GroupBit, head.GroupBit) << r;
            EXPECT_NE(c.Mask, 0u) << r;
            EXPECT_GE(c.GroupIndex, 0) << r;
            EXPECT_LT(c.ParentTag, r);
        }
    }
    EXPECT_EQ(commands, 67);
    EXPECT_EQ(empty.size() + heads.size() + 67, 172u);
    // spot checks of the table's values
    EXPECT_EQ(t[1].Caption, "Login");
    EXPECT_EQ(t[1].ImageIndex, 4);
    EXPECT_EQ(t[24].Caption, "SetupPresentation");
    EXPECT_EQ(t[24].ImageIndex, 112);
    EXPECT_EQ(t[33].Hint, "Channle video param");
    EXPECT_EQ(t[96].Mask, 0x8000u);
    EXPECT_EQ(t[135].Mask, 0x10u);  // the archive groups skip $4 and $8
    EXPECT_EQ(t[153].GroupIndex, 7);
    EXPECT_EQ(t[166].Hint, "Set sound volume");
    EXPECT_EQ(t[164].GroupBit, 0x100u);
}

TEST(UserCommandTable, RightsTest) {
    TUserGroupRecord user;  // the default user group's rights
    user.CmdGroups = 0x1;
    user.Rights.fill(0xFFFFFFFFu);
    user.Rights[0] = 0x0E;
    for (int r : {2, 3, 4}) EXPECT_TRUE(IsCommandAllowed(user, r)) << r;
    // Refused for different reasons: 0 is a head, 1 and 5 are outside the mask 0x0E, 17 belongs to
    // a group that CmdGroups leaves closed, 12 is empty, and -1, 172 and 1000 lie outside the
    // table.
    for (int r : {0, 1, 5, 17, 12, -1, 172, 1000}) EXPECT_FALSE(IsCommandAllowed(user, r)) << r;

    TUserGroupRecord admin;
    admin.CmdGroups = 0xFFFFFFFFu;
    admin.Rights.fill(0xFFFFFFFFu);
    int allowed = 0;
    for (int r = 0; r < 172; ++r) allowed += IsCommandAllowed(admin, r);
    EXPECT_EQ(allowed, 67);  // every command, no head, no empty row
    EXPECT_FALSE(IsCommandAllowed(TUserGroupRecord(), 1));
}

TEST_F(CommandTexts, FileWithoutCommandKeysKeepsBuiltinTexts) {
    Translate("Other=x\r\n");
    for (int r = 0; r < 172; ++r) {
        EXPECT_EQ(UserCommands[static_cast<size_t>(r)].Caption, BuiltinUserCommands()[static_cast<size_t>(r)].Caption);
        EXPECT_EQ(UserCommands[static_cast<size_t>(r)].Hint, BuiltinUserCommands()[static_cast<size_t>(r)].Hint);
    }
}

TEST_F(CommandTexts, TextsAreCutAndSharedByEqualCaptions) {
    // A key is "Command" plus the built-in caption. Rows with the same caption therefore share one
    // key, and empty rows, whose caption is empty, all take the bare "Command" key.
    Translate("CommandLogin=" + std::string(30, 'C') + "\r\nCommandLogin.Hint=" + std::string(70, 'H') +
              "\r\nCommandArchiveView=Просмотр записей архива станции\r\nCommandArchiveView.Hint=Смотреть\r\n"
              "Command=Reserved\r\nCommand.Hint=Reserved row\r\n");
    EXPECT_EQ(UserCommands[1].Caption, std::string(24, 'C'));
    EXPECT_EQ(UserCommands[1].Hint, std::string(64, 'H'));
    // 24 characters, not bytes, and both archive groups
    for (int r : {133, 149}) {
        EXPECT_EQ(UserCommands[static_cast<size_t>(r)].Caption, "Просмотр записей архива ") << r;
        EXPECT_EQ(UserCommands[static_cast<size_t>(r)].Hint, "Смотреть") << r;
    }
    // The file has no key for this row, so it keeps its built-in text.
    EXPECT_EQ(UserCommands[2].Caption, "Exit");
    for (int r : EmptyRows()) {
        EXPECT_EQ(UserCommands[static_cast<size_t>(r)].Caption, "Reserved") << r;
        EXPECT_EQ(UserCommands[static_cast<size_t>(r)].Hint, "Reserved row") << r;
    }
    // Translation changes texts only; a row that now shows "Reserved" still belongs to no group.
    EXPECT_EQ(UserCommands[12].GroupBit, 0u);
}

// The shipped Russian file translates the caption and the hint of every row with content,
// within the lengths a row holds (nothing is cut).
TEST(CommandTextsShipped, RussianFileTranslatesEveryCommand) {
    TTempProgramFolder folder(true);
    TInterfaceGuard langGuard("RUS");
    TranslateUserCommands();
    const std::set<int> empty = EmptyRows();
    for (int r = 0; r < 172; ++r) {
        if (empty.count(r)) continue;
        const TUserCommand& builtin = BuiltinUserCommands()[static_cast<size_t>(r)];
        // The key is built from the built-in caption, since UserCommands already holds the
        // translated one.
        const std::string caption = gInterface->ReadMessageText("Command" + builtin.Caption);
        const std::string hint = gInterface->ReadMessageText("Command" + builtin.Caption + ".Hint");
        EXPECT_FALSE(caption.empty()) << r << " " << builtin.Caption;
        EXPECT_FALSE(hint.empty()) << r << " " << builtin.Caption;
        EXPECT_EQ(UserCommands[static_cast<size_t>(r)].Caption, caption) << r;
        EXPECT_EQ(UserCommands[static_cast<size_t>(r)].Hint, hint) << r;
        // A caption equal to the built-in one would mean the row had fallen back and was not
        // translated.
        EXPECT_NE(UserCommands[static_cast<size_t>(r)].Caption, builtin.Caption) << r;
    }
    // There is no fixture here to restore the table, so the test frees the language and translates
    // back itself.
    langGuard.Free();
    TranslateUserCommands();
}
