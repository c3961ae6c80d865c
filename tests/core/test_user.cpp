/*
 * Tests user and group records, their storage in the UserID section, password hashes, log-in,
 * deletion rules and name checks. The plain tests mostly work on records and static functions; the
 * fixture tests first call Open, which writes setup.ini and creates the global store, and then
 * install the global user object, which makes missing defaults and tries to log in the start user.
 * Both sides share gMemRegistry and gUser, so TearDown has to free them between tests. Several
 * checks go back to the raw stored values to confirm what a call left behind.
 */
#include <gtest/gtest.h>

#include <regex>

#include "common/CoreObjectGuards.h"
#include "common/TestHelpers.h"
#include "core/Scramble.h"
#include "core/TInterface.h"
#include "core/TSystemTimer.h"
#include "core/TTerMemRegistry.h"
#include "core/TUser.h"
#include "core/TerClasses.h"
#include "core/UserCommands.h"
#include "platform/rtl/SysUtils.h"

namespace {

// A program folder with the language files and a settings file; the store, the language
// texts (optional) and the users over it.
class UserFixture : public ::testing::Test {
protected:
    // Has to run before userGuard.Install(), because the users work on the global store created
    // here. With withLanguage false no language texts are installed, which is how the fallback to
    // text keys is reached.
    void Open(const std::string& setupIni, bool withLanguage = true) {
        folder.WriteFile("Ini/setup.ini", setupIni);
        CreateMemRegistry(folder.File("Ini/setup.ini"));
        if (withLanguage) langGuard.Install("ENG");
    }
    // Frees in the reverse order of creation, so the users and the language texts are gone before
    // the store under them. The null clock source drops a manual clock that would otherwise stay
    // in force for later tests.
    void TearDown() override {
        userGuard.Free();
        langGuard.Free();
        FreeMemRegistry();
        SetClockSource(nullptr);
    }
    // Lists the stored names with a given prefix: "GR" finds groups and "ID" finds users.
    // OnRunUser matches neither, so it never adds to these counts. OpenKey comes first because
    // GetValueNames reads from the key that is open.
    std::vector<std::string> Values(const std::string& prefix) {
        gMemRegistry->OpenKey(TUser::kSection);
        std::vector<std::string> all, out;
        gMemRegistry->GetValueNames(all);
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        for (auto& n : all)
            if (n.rfind(prefix, 0) == 0) out.push_back(n);
        return out;
    }
    // Returns the bytes as stored, still scrambled, so their length is greater than that of the
    // serialized record.
    std::vector<uint8_t> Raw(const std::string& name) { return gMemRegistry->ReadBinaryValue("UserID", name); }

    // Members are destroyed in reverse order, so the folder outlives both guards.
    TTempProgramFolder folder{true};
    TInterfaceGuard langGuard;
    TUserGuard userGuard;
};

}  // namespace

// Pins the byte layout, since values already stored can be read only while the offsets stay the
// same. A text field is a length byte followed by fixed room: Name has its length at 4 and its
// text from 5 to 36, Password its length at 37 and its text from 38 to 69.
TEST(UserRecord, FieldsSitAtTheirOffsets) {
    TUserRecord u;
    // Four different bytes reveal the byte order: the low byte 01 must come first and 04 last.
    u.Flags = 0x04030201;
    u.Name = "alice";
    u.Password = std::string(32, '\x7F');
    u.GroupId = "GR1";
    auto b = u.Serialize();
    ASSERT_EQ(b.size(), 104u);
    EXPECT_EQ(b[0], 0x01);
    EXPECT_EQ(b[3], 0x04);
    EXPECT_EQ(b[4], 5);
    EXPECT_EQ(b[5], 'a');
    EXPECT_EQ(b[37], 32);
    EXPECT_EQ(b[38], 0x7F);
    EXPECT_EQ(b[69], 0x7F);
    EXPECT_EQ(b[70], 3);
    EXPECT_EQ(b[71], 'G');
    EXPECT_EQ(b[103], 0);
    EXPECT_EQ(TUserRecord::Deserialize(b), u);

    TUserGroupRecord g;
    g.Flags = 6;
    g.CmdGroups = 0x11223344;
    g.Rights[0] = 0x0E;
    g.Rights[31] = 0xA5A5A5A5;
    g.Name = "grp";
    // Filling with -1 gives FF bytes, so byte 176, where the second entry starts, shows that
    // setting entry 0 to 7 changed only its own four bytes.
    g.Layouts.fill(-1);
    g.Layouts[0] = 7;
    // A channel set is 32 bytes with one bit per channel: channel n is bit n % 8 of byte n / 8.
    // Channel 16 is therefore bit 0 of byte 2, and channel 255 is bit 7 of byte 31.
    g.ViewSet.Set(9);
    g.SoundSet.Set(255);
    g.SearchSet.Set(0);
    g.SoundSearchSet.Set(16);
    g.Info = "info";
    g.LoginScreen = std::string(70, 'L');  // cut to 63
    auto gb = g.Serialize();
    ASSERT_EQ(gb.size(), 1008u);
    EXPECT_EQ(gb[4], 0x44);
    EXPECT_EQ(gb[8], 0x0E);
    // Rights is 32 numbers of four bytes from offset 8. The last one starts at 8 + 124 = 132 and
    // ends at 135, right before the length byte of Name at 136.
    EXPECT_EQ(gb[8 + 31 * 4], 0xA5);
    EXPECT_EQ(gb[136], 3);
    EXPECT_EQ(gb[137], 'g');
    EXPECT_EQ(gb[172], 7);
    EXPECT_EQ(gb[176], 0xFF);
    EXPECT_EQ(gb[684 + 1], 0x02);   // channel 9: byte 1, bit 1
    EXPECT_EQ(gb[716 + 31], 0x80);  // channel 255
    EXPECT_EQ(gb[748], 0x01);
    EXPECT_EQ(gb[780 + 2], 0x01);
    EXPECT_EQ(gb[812], 4);
    EXPECT_EQ(gb[941], 63);
    EXPECT_EQ(gb[1004], 'L');
    // These bytes belong to no field: they bring the next field to offset 172 and the total to
    // 1008. They must be zero, so that equal records give equal bytes.
    for (size_t pad : {169u, 170u, 171u, 1005u, 1006u, 1007u}) EXPECT_EQ(gb[pad], 0) << pad;
    // The stored form holds 63 characters, so the expected record is cut the same way before the
    // comparison.
    g.LoginScreen.resize(63);
    EXPECT_EQ(TUserGroupRecord::Deserialize(gb), g);
}

TEST(UserRecord, ReadsStayInsideTheirFieldsAndBuffers) {
    std::array<uint8_t, 104> b{};
    b[4] = 200;  // a damaged length byte reads the field's 32 bytes, not the next fields
    for (int i = 5; i < 37; ++i) b[static_cast<size_t>(i)] = 'x';
    EXPECT_EQ(TUserRecord::Deserialize(b).Name, std::string(32, 'x'));
    // One byte less than the full record, 103 of 104 here and 1007 of 1008 for a group, must throw
    // and not yield a partly filled record.
    EXPECT_THROW(TUserRecord::Deserialize(std::span<const uint8_t>(b).first(103)), rtl::Exception);
    std::vector<uint8_t> g(1007, 0);
    EXPECT_THROW(TUserGroupRecord::Deserialize(g), rtl::Exception);
}

// One moment gives the same 13 digits under both prefixes, so the first two characters alone tell
// a user entry from a group entry.
TEST(UserRecord, NamesCarryTheTimeStampInUpperCaseHex) {
    rtl::TDateTime t = rtl::EncodeDateTime(2024, 5, 6, 7, 8, 9, 10);
    EXPECT_EQ(TUser::MakeRecordName("ID", t), "IDB46C40187FBB2");
    EXPECT_EQ(TUser::MakeRecordName("GR", t), "GRB46C40187FBB2");
}

// Because of the salt, two hashes of one password cannot be compared with each other; only
// VerifyUserPassword can decide. The 32 bytes fill the Password field of the record exactly.
TEST(UserPassword, HashIsSaltedAndVerifies) {
    std::string a = HashUserPassword("secret"), b = HashUserPassword("secret");
    ASSERT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);  // own salt each time
    EXPECT_EQ(a.find("secret"), std::string::npos);
    EXPECT_TRUE(VerifyUserPassword(a, "secret"));
    EXPECT_TRUE(VerifyUserPassword(b, "secret"));
    EXPECT_FALSE(VerifyUserPassword(a, "Secret"));
    EXPECT_FALSE(VerifyUserPassword(a, ""));
    EXPECT_TRUE(VerifyUserPassword(HashUserPassword(""), ""));
    EXPECT_FALSE(VerifyUserPassword("secret", "secret"));  // a clear text is no hash
    // An empty stored value stands for no password and accepts the empty text, just as the hash of
    // an empty password does.
    EXPECT_TRUE(VerifyUserPassword("", ""));
}

TEST_F(UserFixture, FreshSectionGetsDefaultsAndLogsInTheStartUser) {
    // The section exists but holds no values, which counts as new and makes the defaults.
    Open("[UserID]\r\n");
    userGuard.Install();
    auto groups = Values("GR"), users = Values("ID");
    ASSERT_EQ(groups.size(), 3u);
    ASSERT_EQ(users.size(), 3u);
    std::regex idName("^ID[0-9A-F]{13}$"), grName("^GR[0-9A-F]{13}$");
    for (auto& n : users) EXPECT_TRUE(std::regex_match(n, idName)) << n;
    for (auto& n : groups) EXPECT_TRUE(std::regex_match(n, grName)) << n;
    // Each stored value is 16 bytes longer than its serialized record: 104 becomes 120 and 1008
    // becomes 1024.
    EXPECT_EQ(Raw("OnRunUser").size(), 120u);
    for (auto& n : users) EXPECT_EQ(Raw(n).size(), 120u);
    for (auto& n : groups) EXPECT_EQ(Raw(n).size(), 1024u);

    TUserRecord start;
    // OnRunUser is a complete user record under a fixed name, so ReadUser takes that name like an
    // ID key.
    ASSERT_EQ(gUser->ReadUser("OnRunUser", start), urOk);
    EXPECT_EQ(start.Name, "Guest");
    EXPECT_EQ(start.Flags & USERFLAG_DELETABLE, 0u);
    ASSERT_TRUE(gUser->IsLoggedIn());
    EXPECT_EQ(gUser->CurUser().Name, "Guest");
    EXPECT_EQ(gUser->CurGroup().Name, "Guests");
    EXPECT_EQ(gUser->CurGroup().CmdGroups, 0u);
    EXPECT_EQ(gUser->CurGroup().Layouts[0], 0);
    EXPECT_FALSE(gUser->CurGroup().ViewSet.Has(0));

    EXPECT_EQ(gUser->GetGroupNames(), (std::vector<std::string>{"Administrators", "Guests", "Users"}));
    // The filter is the name of a group, not its key; an empty name lists the users of all groups.
    EXPECT_EQ(gUser->GetUserNames(""), (std::vector<std::string>{"Administrator", "Guest", "Operator"}));
    EXPECT_EQ(gUser->GetUserNames("Users"), (std::vector<std::string>{"Operator"}));

    std::string key;
    gUser->FindRecordKey("GR", "Users", key);
    TUserGroupRecord ug;
    ASSERT_EQ(gUser->ReadGroup(key, ug), urOk);
    EXPECT_EQ(ug.Flags, 6u);
    // CmdGroups 1 opens only the first command group. The full mask in Rights[1] therefore grants
    // nothing by itself, while 0x0E, bits 1 to 3, picks the allowed commands of the open group.
    EXPECT_EQ(ug.CmdGroups, 1u);
    EXPECT_EQ(ug.Rights[0], 0x0Eu);
    EXPECT_EQ(ug.Rights[1], 0xFFFFFFFFu);
    EXPECT_EQ(ug.Layouts[7], 25);
    EXPECT_EQ(ug.Layouts[8], -1);
    EXPECT_TRUE(ug.SoundSearchSet.Has(255));

    // the defaults are made once: a second start adds nothing and logs in again
    userGuard.Install();
    EXPECT_EQ(Values("ID").size(), 3u);
    EXPECT_EQ(gUser->CurUser().Name, "Guest");
}

TEST_F(UserFixture, MissingSectionIsCreatedAndMissingTextsFallBackToKeys) {
    // With no language installed, the default records are named after the text keys, so the names
    // below are keys such as DefUsrG in place of Guest.
    Open("[System]\r\nLanguage=ENG\r\n", false);
    userGuard.Install();
    EXPECT_TRUE(gMemRegistry->SectionExists("UserID"));
    EXPECT_EQ(Values("ID").size(), 3u);
    EXPECT_EQ(gUser->CurUser().Name, "DefUsrG");
    EXPECT_EQ(gUser->CurGroup().Name, "DefUsrGrG");
    EXPECT_EQ(gUser->CurGroup().Info, "DefUsrInfG");
    // saved to the file, not only in memory
    EXPECT_NE(folder.ReadFile("Ini/setup.ini").find("[UserID]"), std::string::npos);
}

TEST_F(UserFixture, LoginChecksPasswordUserAndGroup) {
    Open("[UserID]\r\n");
    userGuard.Install();
    std::string usersGroup;
    gUser->FindRecordKey("GR", "Users", usersGroup);
    TUserGroupRecord off;
    off.Flags = USERFLAG_DELETABLE;  // not enabled
    off.Name = "Off";
    // An empty key asks WriteGroup for a new entry and receives its name. A key that is filled in
    // must already exist, or the call answers urNoGroup.
    std::string offGroup;
    ASSERT_EQ(gUser->WriteGroup(offGroup, off), urOk);

    struct TCase {
        const char* name;
        uint32_t flags;
        bool disabledGroup;
    };
    const TCase cases[] = {{"enabled", USERFLAG_ENABLED, false},
                           {"disabled", 0, false},
                           {"ingroupoff", USERFLAG_ENABLED, true}};
    // The three users share one password, so each refusal below has a single cause: the user's own
    // flag, the group's flag, or the text typed in.
    for (const auto& c : cases) {
        TUserRecord u;
        u.Flags = c.flags | USERFLAG_DELETABLE;
        u.Name = c.name;
        u.Password = HashUserPassword("pa55");
        u.GroupId = c.disabledGroup ? offGroup : usersGroup;
        std::string key;
        ASSERT_EQ(gUser->WriteUser(u.GroupId, key, u), urOk);
    }
    EXPECT_TRUE(gUser->LoginUser("enabled", "pa55"));
    EXPECT_EQ(gUser->CurUser().Name, "enabled");
    // The Users group has 0x0E in Rights[0], which covers row 2 but not row 1.
    EXPECT_TRUE(gUser->IsCommandAllowed(2));
    EXPECT_FALSE(gUser->IsCommandAllowed(1));

    // Log-in compares both name and password exactly, so "Enabled" and "PA55" fail although they
    // differ only in case.
    for (auto [name, pw] : {std::pair{"disabled", "pa55"}, {"ingroupoff", "pa55"}, {"enabled", "PA55"},
                            {"enabled", ""}, {"Enabled", "pa55"}}) {
        // A good log-in starts each round, so the checks show that a failed attempt ends the
        // running session and takes its rights away, not merely that none was started.
        ASSERT_TRUE(gUser->LoginUser("enabled", "pa55"));
        EXPECT_FALSE(gUser->LoginUser(name, pw)) << name << "/" << pw;
        EXPECT_FALSE(gUser->IsLoggedIn());
        EXPECT_TRUE(gUser->CurGroup() == TUserGroupRecord());
        EXPECT_FALSE(gUser->IsCommandAllowed(2));
    }

    // the stored record holds a hash, never the password
    std::string key;
    gUser->FindRecordKey("ID", "enabled", key);
    TUserRecord stored;
    ASSERT_EQ(gUser->ReadUser(key, stored), urOk);
    EXPECT_EQ(stored.Password.size(), 32u);
    EXPECT_TRUE(VerifyUserPassword(stored.Password, "pa55"));
    std::vector<uint8_t> raw = Raw(key);
    std::vector<uint8_t> value = raw;
    // Works in place, hence the copy. The search has to run on the unscrambled bytes, since
    // scrambling would hide a password stored in clear and the check would prove nothing.
    ASSERT_TRUE(UnscrambleUserRecord(value));
    std::string plainBytes(value.begin(), value.end());
    EXPECT_EQ(plainBytes.find("pa55"), std::string::npos);
}

TEST_F(UserFixture, DeleteRulesForGroupsAndUsers) {
    Open("[UserID]\r\n");
    userGuard.Install();
    std::string usersGroup, extraGroup, userKey;
    gUser->FindRecordKey("GR", "Users", usersGroup);
    EXPECT_EQ(gUser->DeleteGroup(usersGroup), urGroupNotDeletable);

    TUserGroupRecord g;
    g.Flags = USERFLAG_DELETABLE | USERFLAG_ENABLED;
    g.Name = "Extra";
    ASSERT_EQ(gUser->WriteGroup(extraGroup, g), urOk);
    TUserRecord u;
    u.Flags = USERFLAG_DELETABLE | USERFLAG_ENABLED;
    u.Name = "member";
    u.Password = HashUserPassword("");
    u.GroupId = extraGroup;
    ASSERT_EQ(gUser->WriteUser(extraGroup, userKey, u), urOk);
    // A group can go only after its last user: the same call gives urGroupHasUsers, then urOk once
    // the member is deleted, then urNoGroup when nothing is left.
    EXPECT_EQ(gUser->DeleteGroup(extraGroup), urGroupHasUsers);
    EXPECT_EQ(gUser->DeleteUser(userKey), urOk);
    EXPECT_EQ(gUser->DeleteGroup(extraGroup), urOk);
    EXPECT_EQ(gUser->DeleteGroup(extraGroup), urNoGroup);
    EXPECT_EQ(gUser->DeleteUser(userKey), urNoUser);

    std::string guest;
    gUser->FindRecordKey("ID", "Guest", guest);
    EXPECT_EQ(gUser->DeleteUser(guest), urUserNotDeletable);

    // writes to names that do not exist
    std::string missing = "GR0000000000000";
    EXPECT_EQ(gUser->WriteGroup(missing, g), urNoGroup);
    std::string missingUser = "ID0000000000000";
    // Group and user are both missing here and the answer is urNoGroup, so the group is reported
    // first. With a real group the missing user shows up as urNoUser.
    EXPECT_EQ(gUser->WriteUser("GR0000000000000", missingUser, u), urNoGroup);
    EXPECT_EQ(gUser->WriteUser(usersGroup, missingUser, u), urNoUser);
    TUserGroupRecord out;
    // A key with the wrong prefix is reported as missing through the result code; no exception is
    // thrown.
    EXPECT_EQ(gUser->ReadGroup("ID123", out), urNoGroup);
    TUserRecord outU;
    EXPECT_EQ(gUser->ReadUser("XX123", outU), urNoUser);
    // nothing of the above survives in the file after a reload
    gMemRegistry->Reload();
    EXPECT_EQ(Values("GR").size(), 3u);
    EXPECT_EQ(Values("ID").size(), 3u);
}

TEST_F(UserFixture, UnreadableStartUserMeansNobodyLoggedIn) {
    Open("[UserID]\r\n");
    userGuard.Install();
    // The user object is freed before the store is altered, so the next Install meets the changed
    // entry as a fresh start would.
    userGuard.Free();
    // the placeholder left behind, with three users present
    uint8_t zeros[33] = {};
    // 33 bytes cannot be a stored user, which takes 120, so reading the start user fails while the
    // start itself must go on.
    gMemRegistry->WriteBinaryData("UserID", "OnRunUser", 33, zeros);
    gMemRegistry->UpdateFile();
    ASSERT_NO_THROW(userGuard.Install());
    EXPECT_FALSE(gUser->IsLoggedIn());
    userGuard.Free();
    // no start-user entry at all: the placeholder is written again
    gMemRegistry->DeleteKey("UserID", "OnRunUser");
    ASSERT_NO_THROW(userGuard.Install());
    EXPECT_FALSE(gUser->IsLoggedIn());
    EXPECT_EQ(Raw("OnRunUser").size(), 33u);
    // a start user with a password starts with nobody logged in
    std::string key;
    // Reading and writing records needs no log-in; nobody is logged in at this point.
    gUser->FindRecordKey("ID", "Operator", key);
    TUserRecord op;
    ASSERT_EQ(gUser->ReadUser(key, op), urOk);
    op.Password = HashUserPassword("x");
    ASSERT_EQ(gUser->WriteUser(op.GroupId, key, op), urOk);
    ASSERT_TRUE(gUser->SetDefaultUser("Operator"));
    userGuard.Install();
    EXPECT_FALSE(gUser->IsLoggedIn());
}

TEST_F(UserFixture, StoredValuesOfTheWrongSizeAreRefused) {
    Open("[UserID]\r\n");
    userGuard.Install();
    struct TCase {
        const char* name;
        std::string hex;
    };
    // Two hex digits make one byte. The user cases miss the stored size of 120 by one byte either
    // way, or have the right length without being hex; the group cases are far too short and one
    // byte over 1024.
    const TCase cases[] = {{"ID00000000000A1", std::string(119 * 2, '0')},
                           {"ID00000000000A2", std::string(121 * 2, '0')},
                           {"ID00000000000A3", std::string(120 * 2, 'Z')},  // no hex text
                           {"GR00000000000B1", std::string(15 * 2, '0')},
                           {"GR00000000000B2", std::string(1025 * 2, '0')}};
    for (const auto& c : cases) gMemRegistry->WriteString("UserID", c.name, c.hex);
    for (const auto& c : cases) {
        if (c.name[0] == 'I') {
            TUserRecord u;
            EXPECT_THROW(gUser->ReadUser(c.name, u), rtl::Exception) << c.name;
        } else {
            TUserGroupRecord g;
            EXPECT_THROW(gUser->ReadGroup(c.name, g), rtl::Exception) << c.name;
        }
    }
    // the lists and the log-in pass over them
    EXPECT_EQ(gUser->GetUserNames("").size(), 3u);
    EXPECT_EQ(gUser->GetGroupNames().size(), 3u);
    EXPECT_TRUE(gUser->LoginUser("Administrator", ""));
}

TEST_F(UserFixture, IdsStayUniqueWhenTheClockStandsStill) {
    Open("[UserID]\r\n");
    userGuard.Install();
    // Set after Install, so the default records carry real times and only the two groups below use
    // the frozen moment. The second id would repeat the first, so it takes the next number: the
    // ending FBB2 is followed by FBB3.
    SetClockSource(std::make_shared<TManualClock>(rtl::EncodeDateTime(2024, 5, 6, 7, 8, 9, 10)));
    TUserGroupRecord g;
    g.Flags = USERFLAG_DELETABLE;
    std::string a, b;
    ASSERT_EQ(gUser->WriteGroup(a, g), urOk);
    ASSERT_EQ(gUser->WriteGroup(b, g), urOk);
    EXPECT_EQ(a, "GRB46C40187FBB2");
    EXPECT_EQ(b, "GRB46C40187FBB3");
}

TEST(UserNames, ListsCompareWithoutCase) {
    std::vector<std::string> list{"Operator", "Гость"};
    EXPECT_TRUE(TUser::NameListContains(list, "OPERATOR"));
    // Case is ignored beyond ASCII too, as the Cyrillic name shows.
    EXPECT_TRUE(TUser::NameListContains(list, "гОСТЬ"));
    EXPECT_FALSE(TUser::NameListContains(list, "Operato"));
    // The last argument is the name left out of the search. "operator" matches only Operator,
    // which is left out here, so a record may keep its own name; in the next line Гость is left
    // out and Operator counts as a clash.
    EXPECT_FALSE(TUser::NameListContainsOther(list, "operator", "Operator"));
    EXPECT_TRUE(TUser::NameListContainsOther(list, "operator", "Гость"));
}

TEST(CoreStartUp, TranslatesTheCatalogueAndLogsInTheStartUser) {
    TTempProgramFolder folder(true);
    folder.WriteFile("Ini/setup.ini", "[System]\r\nLanguage=RUS\r\n");
    std::string rus = ReadWholeFile(folder.File("Skins/Interface.RUS"));
    // The heading with its line end is 12 characters, and the new key goes directly below it. If
    // the heading were missing, find would give npos and replace would throw, failing the test.
    rus.replace(rus.find("[Messages]\r\n"), 12, "[Messages]\r\nCommandExit=Выход\r\n");
    folder.WriteFile("Skins/Interface.RUS", rus);
    // No guards are used: this one call sets up the store, the language texts, the users and the
    // translated commands, and TerClassesFinalization has to undo it.
    TerClassesInitialization({});
    ASSERT_NE(gUser, nullptr);
    EXPECT_EQ(gUser->CurUser().Name, "Гость");
    EXPECT_EQ(UserCommands[2].Caption, "Выход");
    EXPECT_TRUE(gMemRegistry->SectionExists("UserID"));
    TerClassesFinalization();
    EXPECT_EQ(gUser, nullptr);
    TranslateUserCommands();  // built-in texts again for the other tests
}

// A user name that could show like another user's name is refused; ordinary names in any
// script pass.
TEST(UserNames, InvisibleAndDirectionCharactersAreRefused) {
    struct Case {
        const char* name;
        bool ok;
    };
    const Case cases[] = {
        {"Operator", true},
        {"Оператор 2", true},
        {"José Müller", true},
        {"", false},
        {"Admin\u202Enimda", false},     // right-to-left override
        {"Adm\u2066in\u2069", false},    // isolates
        {"Ad\u200Bmin", false},          // zero-width space
        {"Ad\u200Dmin", false},          // zero-width joiner
        {"\u200FAdmin", false},          // right-to-left mark
        {"Admin\uFEFF", false},          // byte-order mark
        {"Ad\u00ADmin", false},          // soft hyphen
        {"Admin\u3164", false},          // filler that shows as nothing
        {"Admin\uFE0F", false},          // variation selector
        {"Ad\tmin", false},              // control character
        {"Ad\x7Fmin", false},
        {"Admin\xC0\xAF", false},        // not UTF-8
    };
    for (const Case& c : cases) EXPECT_EQ(TUser::IsAcceptableUserName(c.name), c.ok) << c.name;
}

TEST_F(UserFixture, RecordWithAnImpersonatingNameIsNotWritten) {
    Open("[UserID]\r\n");
    userGuard.Install();
    std::string usersGroup;
    gUser->FindRecordKey("GR", "Users", usersGroup);
    ASSERT_FALSE(usersGroup.empty());
    const size_t before = Values("ID").size();
    TUserRecord u;
    u.Flags = USERFLAG_DELETABLE | USERFLAG_ENABLED;
    u.Password = HashUserPassword("");
    u.GroupId = usersGroup;
    std::string key;
    // Hidden direction characters at the end, at the start, and an empty name. Each must be
    // refused before anything is stored, which the unchanged count confirms.
    for (const char* bad : {"Admin\u202E", "\u2067Guest", ""}) {
        u.Name = bad;
        // An empty key makes each call ask for a new record; a key left from an earlier call would
        // mean an existing one.
        key.clear();
        EXPECT_EQ(gUser->WriteUser(usersGroup, key, u), urBadName) << bad;
    }
    EXPECT_EQ(Values("ID").size(), before);
    u.Name = "Visible";
    key.clear();
    EXPECT_EQ(gUser->WriteUser(usersGroup, key, u), urOk);
    EXPECT_EQ(Values("ID").size(), before + 1);
}
