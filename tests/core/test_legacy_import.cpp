/*
 * Checks the one-time import of a registry export into the settings store. Constructing a
 * TTerMemRegistry on the settings path runs the import, so each test prepares its files first and
 * creates the store afterwards. The assertions then compare the values read through the store with
 * the export, and look at what is left on disk: the settings file, the copy of the export, the
 * backup and the key file. The last test feeds the line converter directly.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "common/TestHelpers.h"
#include "core/LegacyImport.h"
#include "core/TTerMemRegistry.h"
#include "platform/os/Registry.h"
#include "platform/rtl/Format.h"

namespace {

// Gives -1 for a file that cannot be read, so a missing file fails the comparison with 0600 too.
int FileMode(const std::string& f) {
    struct stat st {};
    return ::stat(f.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

const char* kKey = "HKEY_LOCAL_MACHINE\\SOFTWARE\\SOLMEK-DRAVO\\Tervolanix";

// A hex value as a registry export wraps it: "name"=hex:xx,...,\ then lines "  xx,...".
std::string WrappedHex(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string line = "\"" + name + "\"=hex:";
    std::string out;
    for (size_t i = 0; i < bytes.size(); ++i) {
        line += rtl::Format("%.2x", bytes[i]);
        if (i + 1 < bytes.size()) {
            line += ",";
            // Breaks after the comma that takes the line past 76 characters, and not after the
            // last byte, so no line ends in a dangling backslash. "Wrapped" has a 14-character
            // head and 3 characters per byte, so its 60 bytes fall into lines of 21, 25 and 14.
            if (line.size() > 76) {
                out += line + "\\\r\n";
                line = "  ";
            }
        }
    }
    return out + line + "\r\n";
}

// The form in which the store keeps binary values: lower-case hex digits without separators.
std::string HexText(const std::vector<uint8_t>& b) {
    std::string r;
    for (uint8_t x : b) r += rtl::Format("%.2x", x);
    return r;
}

struct ImportFixture : ::testing::Test {
    // Must stay the first member, since the paths below are initialised from it in declaration
    // order.
    TTempProgramFolder folder;
    std::string ini = folder.File("Ini/setup.ini");
    std::string keyFile = folder.File("Registry/HKEY_LOCAL_MACHINE/SOFTWARE/SOLMEK-DRAVO/Tervolanix.reg");
    std::vector<uint8_t> wrapped, group;

    void SetUp() override {
        folder.WriteFile("Ini/setup.ini", "[Old]\r\nv=1\r\n");
        for (int i = 0; i < 60; ++i) wrapped.push_back(static_cast<uint8_t>(0xF0 + i % 16));
        // 31 is odd, so the product modulo 256 runs through all byte values, each four times in
        // 1024 bytes.
        for (int i = 0; i < 1024; ++i) group.push_back(static_cast<uint8_t>(i * 31));
        std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
        text += std::string("[") + kKey + "]\r\n\r\n";
        text += std::string("[") + kKey + "\\System]\r\n";
        text += "\"ReConntectTime\"=dword:0000001e\r\n";
        text += "\"AllBits\"=dword:ffffffff\r\n";
        // In the file this reads D:\\Video \"main\", with backslash and quote escaped. The import
        // has to undo both.
        text += "\"Folder\"=\"D:\\\\Video \\\"main\\\"\"\r\n";
        // A string that ends like a number entry, to show that the type is taken from the start of
        // the value.
        text += "\"Note\"=\"ends with =dword:00000001\"\r\n";
        text += "\"AutoRebootT\"=hex:00,00,00,00,00,00,d0,3f\r\n";  // 0.25: 06:00
        text += WrappedHex("Wrapped", wrapped) + "\r\n";
        text += std::string("[") + kKey + "\\IPDevices\\IPDev 000]\r\n";
        text += "\"Name\"=\"Gate\"\r\n\"User\"=\"admin\"\r\n\"Password\"=\"s3cr3t-pw\"\r\n\r\n";
        text += std::string("[") + kKey + "\\IPDevices\\IPDev 001]\r\n";
        text += "\"User\"=\"viewer\"\r\n\"Password\"=\"\"\r\n\r\n";
        text += std::string("[") + kKey + "\\UserGroups]\r\n" + WrappedHex("Group 000", group) + "\r\n";
        folder.WriteFile("Registry/HKEY_LOCAL_MACHINE/SOFTWARE/SOLMEK-DRAVO/Tervolanix.reg",
                         "\xFF\xFE" + Utf8ToUtf16Le(text));
    }
    // The failure switch is shared by the process and would otherwise carry over into the next
    // test.
    void TearDown() override { os::SetRegExportFails(false); }
};

}  // namespace

TEST_F(ImportFixture, ExportBecomesTheStoreAndTheKeyIsGone) {
    ASSERT_GT(WrappedHex("Wrapped", wrapped).find("\\\r\n  "), 0u);  // the fixture really wraps (three lines)
    TTerMemRegistry reg(ini);
    EXPECT_FALSE(std::filesystem::exists(keyFile));
    // Sections keep the order of the export and lose the path of the key. The key itself holds no
    // values and gives no section.
    EXPECT_EQ(reg.ReadSections(), (std::vector<std::string>{"System", "IPDevices\\IPDev 000", "IPDevices\\IPDev 001",
                                                            "UserGroups"}));
    EXPECT_EQ(reg.ReadInteger("System", "ReConntectTime", 0), 30);
    // All 32 bits set reads as a signed integer, hence -1.
    EXPECT_EQ(reg.ReadInteger("System", "AllBits", 0), -1);
    EXPECT_EQ(reg.ReadString("System", "Folder", ""), "D:\\Video \"main\"");
    EXPECT_EQ(reg.ReadString("System", "Note", ""), "ends with =dword:00000001");
    EXPECT_EQ(reg.ReadString("System", "AutoRebootT", ""), "1899-12-30 06:00:00");
    // The eight bytes are a little-endian double, 0.25 of a day after 1899-12-30, which is 06:00.
    EXPECT_DOUBLE_EQ(reg.ReadDateTime("System", "AutoRebootT", -1), 0.25);
    EXPECT_EQ(reg.ReadString("System", "AutoPowerOffT", ""), "1899-12-30 00:00:00");  // missing reads as zero
    EXPECT_EQ(reg.ReadString("System", "Wrapped", ""), HexText(wrapped));
    EXPECT_EQ(reg.ReadBinaryValue("System", "Wrapped"), wrapped);
    EXPECT_EQ(reg.ReadBinaryValue("UserGroups", "Group 000"), group);

    std::string user, pw;
    reg.ReadScrambledString("IPDevices\\IPDev 000", "User", user, "");
    reg.ReadScrambledString("IPDevices\\IPDev 000", "Password", pw, "");
    EXPECT_EQ(user, "admin");
    EXPECT_EQ(pw, "s3cr3t-pw");
    // An empty password is stored as an empty value, so the default "def" is not used.
    reg.ReadScrambledString("IPDevices\\IPDev 001", "Password", pw, "def");
    EXPECT_EQ(pw, "");
    EXPECT_EQ(reg.ReadString("IPDevices\\IPDev 000", "Name", ""), "Gate");

    // The saved file and copy.reg hold no device password in the clear; every file is 0600.
    const std::string saved = folder.ReadFile("Ini/setup.ini");
    // The import has already written the file by the time the constructor returns; nothing here
    // saves it.
    EXPECT_EQ(saved, reg.GetText());
    EXPECT_EQ(saved.find("s3cr3t"), std::string::npos);
    const std::string copy = folder.ReadFile("Ini/copy.reg");
    EXPECT_EQ(copy.substr(0, 2), "\xFF\xFE");
    const std::string copyText = Utf16LeToUtf8(copy);
    EXPECT_EQ(copyText.find("s3cr3t"), std::string::npos);
    // The value name stays in the copy and just its content is emptied.
    EXPECT_NE(copyText.find("\"Password\"=\"\"\r\n"), std::string::npos);
    EXPECT_NE(copyText.find("\"ReConntectTime\"=dword:0000001e\r\n"), std::string::npos);
    EXPECT_EQ(folder.ReadFile("Ini/setup.ini.bak"), "[Old]\r\nv=1\r\n");
    for (const char* f : {"Ini/setup.ini", "Ini/copy.reg", "Ini/setup.ini.bak"}) EXPECT_EQ(FileMode(folder.File(f)), 0600) << f;

    // Runs once: a second store finds no key and keeps the imported settings.
    TTerMemRegistry again(ini);
    EXPECT_EQ(again.ReadInteger("System", "ReConntectTime", 0), 30);
}

// The station died after the export took the settings file's place: the next start keeps that
// export as the backup only with every device password and device user name emptied, and the
// import goes on. copy.reg keeps no device account either.
TEST_F(ImportFixture, ExportLeftByAnImportThatDiedIsKeptWithoutDeviceAccounts) {
    const std::string exportBytes = folder.ReadFile("Registry/HKEY_LOCAL_MACHINE/SOFTWARE/SOLMEK-DRAVO/Tervolanix.reg");
    ASSERT_TRUE(IsRegExport(exportBytes));
    EXPECT_FALSE(IsRegExport("[Old]\r\nv=1\r\n"));
    // Puts the raw export where the settings belong, the state an interrupted import leaves. The
    // key file is still there too, so the import can run again.
    folder.WriteFile("Ini/setup.ini", exportBytes);
    TTerMemRegistry reg(ini);
    EXPECT_EQ(reg.ReadString("IPDevices\\IPDev 000", "Name", ""), "Gate");
    std::string user;
    reg.ReadScrambledString("IPDevices\\IPDev 000", "User", user, "");
    EXPECT_EQ(user, "admin");
    for (const char* f : {"Ini/setup.ini.bak", "Ini/copy.reg"}) {
        const std::string raw = folder.ReadFile(f);
        ASSERT_TRUE(IsRegExport(raw)) << f;
        const std::string text = Utf16LeToUtf8(raw);
        // The user names are searched with their quotes, so the match is on a complete value and
        // not on part of another word.
        for (const char* secret : {"s3cr3t-pw", "\"admin\"", "\"viewer\""})
            EXPECT_EQ(text.find(secret), std::string::npos) << f << " holds " << secret;
        EXPECT_NE(text.find("\"User\"=\"\"\r\n\"Password\"=\"\"\r\n"), std::string::npos) << f;
        EXPECT_NE(text.find("\"Name\"=\"Gate\""), std::string::npos) << f;  // the rest is kept
        EXPECT_EQ(FileMode(folder.File(f)), 0600) << f;
    }
}

TEST_F(ImportFixture, AnExistingBakIsNeverOverwritten) {
    folder.WriteFile("Ini/setup.ini.bak", "first");
    folder.WriteFile("Ini/setup.ini.bak.1", "second");
    TTerMemRegistry reg(ini);
    EXPECT_EQ(folder.ReadFile("Ini/setup.ini.bak"), "first");
    EXPECT_EQ(folder.ReadFile("Ini/setup.ini.bak.1"), "second");
    // The first free number is taken: .bak and .bak.1 exist, so the old settings go to .bak.2.
    EXPECT_EQ(folder.ReadFile("Ini/setup.ini.bak.2"), "[Old]\r\nv=1\r\n");
    EXPECT_EQ(reg.ReadInteger("System", "ReConntectTime", 0), 30);
}

TEST_F(ImportFixture, WithoutAnExportTheKeyAndTheOldSettingsStay) {
    // Makes the export step fail. Deleting the key or replacing the settings after that would lose
    // data, so both must be untouched.
    os::SetRegExportFails(true);
    TTerMemRegistry reg(ini);
    EXPECT_TRUE(std::filesystem::exists(keyFile));
    EXPECT_EQ(folder.ReadFile("Ini/setup.ini"), "[Old]\r\nv=1\r\n");
    EXPECT_FALSE(std::filesystem::exists(folder.File("Ini/setup.ini.bak")));
    EXPECT_EQ(reg.ReadString("Old", "v", ""), "1");
    // Without the key there is nothing to import.
    std::filesystem::remove(keyFile);
    // The export works again, so the missing key file alone is what keeps the second store from
    // importing.
    os::SetRegExportFails(false);
    TTerMemRegistry plain(ini);
    EXPECT_EQ(plain.ReadSections(), std::vector<std::string>{"Old"});
    EXPECT_FALSE(std::filesystem::exists(folder.File("Ini/copy.reg")));
}

TEST(LegacyImportLines, HeadersValuesAndOtherLines) {
    std::vector<std::string> in = {
        std::string("[") + kKey + "]",
        "",
        std::string("[") + kKey + "\\IPDevices\\IPDev 000]",
        "\"Port\"=dword:00009c41",
        "\"Bad\"=dword:xyz",
        "\"Esc\\\"aped\"=\"a\\\\b\"",
        "\"Pad\"=\"  blanks  \"",
        "\"Inject]\"=\"x\"",
        "@=\"default\"",
        "[Elsewhere]",
    };
    // The header of the key itself and the blank line vanish, and so does the value with a bracket
    // in its name, which could pass for a section header. 0x9c41 becomes 40001, while a malformed
    // dword stays text. Strings are unescaped but keep their outer quotes, which protect the
    // blanks in "Pad".
    EXPECT_EQ(ConvertRegExportLines(in), (std::vector<std::string>{"[IPDevices\\IPDev 000]", "Port=40001",
                                                                    "Bad=dword:xyz", "Esc\"aped=\"a\\b\"",
                                                                    "Pad=\"  blanks  \"", "@=\"default\"",
                                                                    "[Elsewhere]"}));
}
