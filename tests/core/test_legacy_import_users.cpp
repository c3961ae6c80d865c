#include <gtest/gtest.h>

#include "common/TestHelpers.h"
#include "core/LegacyImport.h"
#include "core/Scramble.h"
#include "core/TTerMemRegistry.h"
#include "core/TUser.h"
#include "platform/rtl/Format.h"

namespace {

std::vector<uint8_t> StoredUser(const TUserRecord& u) {
    std::vector<uint8_t> v(kUserRecordValueSize, 0);
    auto rec = u.Serialize();
    std::copy(rec.begin(), rec.end(), v.begin() + kRecordHeaderSize);
    auto fields = u.FieldBytes();
    EXPECT_TRUE(ScrambleUserRecord(v, fields));
    return v;
}

// A hex value line of an export; with wrap, continued over lines as the export wraps it.
std::string ExportHex(const std::string& name, const std::vector<uint8_t>& b, bool wrap) {
    std::string out, line = "\"" + name + "\"=hex:";
    for (size_t i = 0; i < b.size(); ++i) {
        line += (i ? "," : "") + rtl::Format("%.2x", b[i]);
        if (wrap && line.size() > 76 && i + 1 < b.size()) {
            out += line + ",\\\r\n";
            line = "  ";
            line += rtl::Format("%.2x", b[++i]);
        }
    }
    return out + line + "\r\n";
}

}  // namespace

// Records of earlier versions keep the password as text; after the import the field holds
// its hash: the user logs in with the same password and the text is not in the store.
TEST(LegacyImportUsers, LegacyUserPasswordsBecomeHashes) {
    TTempProgramFolder folder;
    folder.WriteFile("Ini/.keep", "");
    const std::string key = "HKEY_LOCAL_MACHINE\\SOFTWARE\\SOLMEK-DRAVO\\Tervolanix";
    TUserRecord withPassword{USERFLAG_ENABLED | USERFLAG_EDITABLE, "Operator", "op-Pass 7", "GR0000000000001"};
    TUserRecord empty{USERFLAG_ENABLED, "Guest", "", "GR0000000000001"};
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n[" + key + "]\r\n\r\n";
    text += "[" + key + "\\UserID]\r\n";
    text += ExportHex("ID0000000000001", StoredUser(withPassword), true);
    text += ExportHex("ID0000000000002", StoredUser(empty), false);
    text += "\"Name\"=\"kept\"\r\n";
    text += "\"IDbroken\"=hex:01,02\r\n\r\n";
    folder.WriteFile("Registry/HKEY_LOCAL_MACHINE/SOFTWARE/SOLMEK-DRAVO/Tervolanix.reg",
                     "\xFF\xFE" + Utf8ToUtf16Le(text));

    TTerMemRegistry reg(folder.File("Ini/setup.ini"));
    struct TCase {
        const char* value;
        const TUserRecord& legacy;
    };
    for (const TCase& c : {TCase{"ID0000000000001", withPassword}, TCase{"ID0000000000002", empty}}) {
        std::vector<uint8_t> v = reg.ReadBinaryValue("UserID", c.value);
        ASSERT_EQ(v.size(), kUserRecordValueSize) << c.value;
        ASSERT_TRUE(UnscrambleUserRecord(v));
        TUserRecord u = TUserRecord::Deserialize(std::span<const uint8_t>(v).subspan(kRecordHeaderSize));
        EXPECT_EQ(u.Name, c.legacy.Name);
        EXPECT_EQ(u.Flags, c.legacy.Flags);
        EXPECT_EQ(u.GroupId, c.legacy.GroupId);
        EXPECT_EQ(u.Password.size(), 32u) << c.value;
        EXPECT_TRUE(VerifyUserPassword(u.Password, c.legacy.Password)) << c.value;
        EXPECT_FALSE(VerifyUserPassword(u.Password, "other")) << c.value;
    }
    EXPECT_EQ(reg.ReadString("UserID", "IDbroken", ""), "0102");  // not a record: left as it is
    std::vector<uint8_t> first = reg.ReadBinaryValue("UserID", "ID0000000000001");
    UnscrambleUserRecord(first);
    std::string plain(first.begin(), first.end());
    EXPECT_EQ(plain.find("op-Pass 7"), std::string::npos);

    // The copy of the export keeps no user record (their passwords are texts there).
    std::string copy = Utf16LeToUtf8(folder.ReadFile("Ini/copy.reg"));
    const std::string expected = "[" + key + "\\UserID]\r\n\"ID0000000000001\"=hex:\r\n\"ID0000000000002\"=hex:\r\n" +
                                 "\"Name\"=\"kept\"\r\n\"IDbroken\"=hex:\r\n\r\n";
    EXPECT_NE(copy.find(expected), std::string::npos) << copy;
}
