/*
 * Exercises TTerMemRegistry against a real settings file in a temporary folder. Reads and writes
 * work on a copy in memory, and the file changes only on a save, whether through UpdateFile or as
 * part of CreateKey and EraseKey. Tests therefore check the two sides separately: through reg for
 * the memory copy, and through the raw file or a second store opened on the same path for what was
 * saved. Later tests cover backup and restore, scrambled values tied to a key file, and two
 * threads sharing one store.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "common/TestHelpers.h"
#include "core/TSystemTimer.h"
#include "core/TTerMemRegistry.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Keeps only the permission bits, so the result compares directly with 0600. A file that cannot be
// examined gives -1, which matches no mode, so a missing file fails such a check too.
int FileMode(const std::string& f) {
    struct stat st {};
    return ::stat(f.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Gives each test its own folder and store. Member order matters: ini is built from folder, and
// reg is destroyed before the folder it works in.
struct StoreFixture : ::testing::Test {
    TTempProgramFolder folder;
    std::string ini = folder.File("Ini/setup.ini");
    std::unique_ptr<TTerMemRegistry> reg;
    void SetUp() override {
        // Puts a file into Ini while setup.ini itself stays missing, so a test that does not call
        // Load starts with an empty store.
        folder.WriteFile("Ini/.keep", "");
        reg = std::make_unique<TTerMemRegistry>(ini);
    }
    // Replaces the store with one that reads the given text. Anything unsaved in the previous
    // store is not carried over, so call it before making changes.
    void Load(const std::string& text) {
        folder.WriteFile("Ini/setup.ini", text);
        reg = std::make_unique<TTerMemRegistry>(ini);
    }
};

}  // namespace

// The return value tells whether the section exists, but the current path changes either way. One
// leading backslash is dropped from key and sub, and the letter case stays as the caller typed it:
// "\SYSTEM" finds [System] yet leaves the path "SYSTEM".
TEST_F(StoreFixture, OpenKeyBuildsThePathAndSetsItEvenWhenMissing) {
    Load("[System]\na=1\n[IPDevices\\IPDev 000]\nb=2\n");
    struct Case {
        const char *key, *sub, *path;
        bool exists;
    } cases[] = {
        {"\\System", "", "System", true},
        {"System", "", "System", true},
        {"\\SYSTEM", "", "SYSTEM", true},
        {"\\IPDevices", "IPDev 000", "IPDevices\\IPDev 000", true},
        {"\\IPDevices", "\\IPDev 000", "IPDevices\\IPDev 000", true},
        {"\\", "", "\\", false},
        {"\\Missing", "Sub", "Missing\\Sub", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reg->OpenKey(c.key, c.sub), c.exists) << c.key << "|" << c.sub;
        EXPECT_EQ(reg->CurrentPath(), c.path);
    }
}

TEST_F(StoreFixture, ReadsStripQuotePairsAndTypedReadsFollow) {
    // Quotes are removed only in pairs, one from each end, and repeatedly: two on each side of abc
    // leave abc, while a lone quote or one without a partner stays.
    Load("[S]\na=\"\"abc\"\"\nb=\"\nc=\"abc\nd=\"\"\ni=\"12\"\nj=\"-7\"\nk=x12\nbo=\"1\"\nbig=4294967296\n");
    struct Case {
        const char *name, *value;
    } cases[] = {{"a", "abc"}, {"b", "\""}, {"c", "\"abc"}, {"d", ""}};
    for (const auto& c : cases) EXPECT_EQ(reg->ReadString("S", c.name, "def"), c.value) << c.name;
    EXPECT_EQ(reg->ReadString("S", "none", "def"), "def");
    EXPECT_EQ(reg->ReadInteger("S", "i", 0), 12);
    EXPECT_EQ(reg->ReadInteger("S", "j", 0), -7);
    EXPECT_EQ(reg->ReadInteger("S", "k", 5), 5);
    // 4294967296 is 2 to the power of 32, one more than 32 bits can hold, so the read gives the
    // default, just as it does for the non-numeric x12.
    EXPECT_EQ(reg->ReadInteger("S", "big", 5), 5);
    EXPECT_TRUE(reg->ReadBool("S", "bo", false));
    EXPECT_TRUE(reg->ReadBool("s", "BO", false));  // names compare without case
}

TEST_F(StoreFixture, BinaryValuesPointsAndRectangles) {
    const uint8_t bytes[] = {0x00, 0x7f, 0xAB, 0xff};
    ASSERT_TRUE(reg->WriteBinaryData("S", "bin", 4, bytes));
    EXPECT_EQ(reg->ReadString("S", "bin", ""), "007FABFF");
    uint8_t buf[8];
    EXPECT_EQ(reg->ReadBinaryData("S", "bin", 8, buf), 4);
    EXPECT_EQ(0, std::memcmp(buf, bytes, 4));
    // buf was never initialised, so a zero here shows that the read clears space after the four
    // bytes it found.
    EXPECT_EQ(buf[4], 0);
    // The caller can detect truncation by a result above the size it asked for: 3 bytes requested,
    // 4 returned.
    EXPECT_EQ(reg->ReadBinaryData("S", "bin", 3, buf), 4);  // more than asked: count + 1
    reg->WriteString("S", "lower", "ab0");                  // lower case; a last single digit is ignored
    EXPECT_EQ(reg->ReadBinaryData("S", "lower", 4, buf), 1);
    EXPECT_EQ(buf[0], 0xAB);
    reg->WriteString("S", "bad", "12zz");
    // Unlike the typed reads above, which fall back to the default, a non-hexadecimal digit pair
    // raises an exception.
    EXPECT_THROW(reg->ReadBinaryData("S", "bad", 4, buf), rtl::EConvertError);
    EXPECT_EQ(reg->ReadBinaryData("S", "none", 4, buf), 0);

    std::vector<uint8_t> big(1024);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    reg->WriteBinaryData("S", "group", 1024, big.data());
    EXPECT_EQ(reg->ReadBinaryValue("S", "group"), big);

    TPoint p{-3, 70000};
    reg->WritePointData("S", "pt", p);
    // Each coordinate is stored as four bytes, lowest first: -3 is FFFFFFFD and becomes FDFFFFFF,
    // and 70000 is 00011170 and becomes 70110100.
    EXPECT_EQ(reg->ReadString("S", "pt", ""), "FDFFFFFF70110100");
    TPoint q;
    EXPECT_TRUE(reg->ReadPointData("S", "pt", q));
    EXPECT_EQ(q, p);

    TRect r{1, 2, 3, -4};
    reg->WriteRectData("S", "rc", r);
    TRect back;
    EXPECT_TRUE(reg->ReadRectData("S", "rc", back));
    EXPECT_EQ(back, r);
    // 17 bytes: false, first 16 filled; 15 bytes: false, last byte zero.
    std::string hex16 = reg->ReadString("S", "rc", "");
    reg->WriteString("S", "rc17", hex16 + "EE");
    EXPECT_FALSE(reg->ReadRectData("S", "rc17", back));
    EXPECT_EQ(back, r);
    uint8_t buf16[16];
    EXPECT_EQ(reg->ReadBinaryData("S", "rc17", 16, buf16), 17);
    reg->WriteString("S", "rc15", hex16.substr(0, 30));
    EXPECT_FALSE(reg->ReadRectData("S", "rc15", back));
    // Bottom is -4, stored as FC FF FF FF. Cutting two hex digits loses the last FF, which reads
    // as zero and gives 00FFFFFC.
    EXPECT_EQ(back.Bottom, static_cast<int32_t>(0x00FFFFFF & static_cast<uint32_t>(-4)));
}

TEST_F(StoreFixture, CreateKeySavesOnlyANewSectionAndEraseKeyOnlyItsOwn) {
    reg->WriteString("Existing", "a", "1");
    EXPECT_TRUE(reg->CreateKey("\\Existing"));
    EXPECT_FALSE(std::filesystem::exists(ini));  // nothing saved
    // Creating a missing section saves the whole store, so the earlier unsaved [Existing] reaches
    // the file as well.
    EXPECT_TRUE(reg->CreateKey("\\New", "Sub"));
    EXPECT_EQ(reg->CurrentPath(), "New\\Sub");
    EXPECT_EQ(folder.ReadFile("Ini/setup.ini"), "[Existing]\r\na=1\r\n\r\n[New\\Sub]\r\n\r\n");
    EXPECT_EQ(FileMode(ini), 0600);

    reg->WriteString("New", "x", "1");
    reg->WriteString("New\\Sub\\Deeper", "y", "2");
    // Only the exact section goes: its parent New and its child New\Sub\Deeper remain. Both were
    // written to memory after the last save, so finding them in the second store shows that
    // EraseKey saved the file.
    EXPECT_TRUE(reg->EraseKey("\\New", "Sub"));
    EXPECT_EQ(reg->CurrentPath(), "New\\Sub");
    TTerMemRegistry again(ini, false);
    EXPECT_EQ(again.ReadSections(), (std::vector<std::string>{"Existing", "New", "New\\Sub\\Deeper"}));
}

// Subkeys are matched by the path plus a backslash, without regard to case, so IPDevicesX and
// Other\IPDevices\x are left out. A deeper section is listed with its whole remaining path, even
// where no section exists for the level between.
TEST_F(StoreFixture, KeyAndValueNamesInFileOrder) {
    Load("[IPDevices]\nCount=3\n[IPDevices\\IPDev 000]\nz=1\na=2\nM=3\n[IPDevicesX]\n[ipdevices\\ipdev 001\\sub]\n"
         "[Other\\IPDevices\\x]\n");
    std::vector<std::string> names;
    reg->OpenKey("\\IPDevices");
    reg->GetKeyNames(names, true);
    EXPECT_EQ(names, (std::vector<std::string>{"IPDev 000", "ipdev 001\\sub"}));
    reg->GetKeyNames(names, false);
    EXPECT_EQ(names, (std::vector<std::string>{"IPDevices\\IPDev 000", "ipdevices\\ipdev 001\\sub"}));
    reg->OpenKey("");
    reg->GetKeyNames(names, true);
    EXPECT_TRUE(names.empty());
    reg->OpenKey("\\IPDevices", "IPDev 000");
    reg->GetValueNames(names);
    EXPECT_EQ(names, (std::vector<std::string>{"z", "a", "M"}));
}

// Existing sections and values keep their order. A new value goes to the end of its section, found
// without regard to case, and a new section goes to the end of the file. Line ends become CR LF on
// saving, and a 5000-character value is neither cut nor split.
TEST_F(StoreFixture, FileSyntaxOrderLongLinesAndLineEnds) {
    std::string longValue(5000, 'A');
    Load("[B]\nb2=2\nb1=1\n[A]\nlong=" + longValue + "\n");
    reg->WriteString("a", "NEW", "n");
    reg->WriteString("C", "c", "3");
    ASSERT_TRUE(reg->UpdateFile());
    EXPECT_EQ(folder.ReadFile("Ini/setup.ini"),
              "[B]\r\nb2=2\r\nb1=1\r\n\r\n[A]\r\nlong=" + longValue + "\r\nNEW=n\r\n\r\n[C]\r\nc=3\r\n\r\n");
}

TEST_F(StoreFixture, WritesCannotInjectLinesOrSections) {
    // The value is passed as a C string, so it ends at the zero byte and the z is lost. Each CR
    // and LF turns into one space, which gives the two spaces on either side of [Evil].
    ASSERT_TRUE(reg->WriteString("S", "v", "x\r\n[Evil]\r\ny=1\0z"));
    ASSERT_TRUE(reg->UpdateFile());
    TTerMemRegistry again(ini, false);
    EXPECT_EQ(again.ReadSections(), std::vector<std::string>{"S"});
    EXPECT_EQ(again.ReadString("S", "v", ""), "x  [Evil]  y=1");

    const char* badSections[] = {"A]B", "A=B", "A\nB", "A\rB"};
    for (const char* s : badSections) EXPECT_FALSE(reg->WriteString(s, "n", "v")) << s;
    const char* badNames[] = {"a]b", "a=b", "a\nb", "[x", ";c"};
    for (const char* n : badNames) EXPECT_FALSE(reg->WriteString("S", n, "v")) << n;
    // The explicit length keeps the zero byte inside the name, so it reaches the store and must be
    // refused there.
    EXPECT_FALSE(reg->WriteString("S", std::string("a\0b", 3), "v"));
    EXPECT_FALSE(reg->CreateKey("\\Bad]Key"));
    EXPECT_EQ(reg->ReadSections(), std::vector<std::string>{"S"});
}

// Dots mean day first and slashes mean month first, unless the first number cannot be a month, as
// in 25/12/2024. A time alone is a fraction of a day, so 06:00:00 gives 0.25.
TEST_F(StoreFixture, DateTimesWrittenInOneFormatReadInTheCommonForms) {
    const rtl::TDateTime dt = rtl::EncodeDateTime(2024, 3, 5, 14, 7, 9, 0);
    reg->WriteDateTime("S", "t", dt);
    EXPECT_EQ(reg->ReadString("S", "t", ""), "2024-03-05 14:07:09");
    EXPECT_DOUBLE_EQ(reg->ReadDateTime("S", "t", 0), dt);
    struct Case {
        const char* text;
        rtl::TDateTime value;
    } cases[] = {
        {"05.03.2024 14:07:09", dt},
        {"3/5/2024 2:07:09 PM", dt},
        {"\"2024-03-05 14:07:09\"", dt},
        {"25/12/2024", rtl::EncodeDate(2024, 12, 25)},
        {"05.03.24", rtl::EncodeDate(2024, 3, 5)},
        {"06:00:00", 0.25},
        {"12:30 AM", rtl::EncodeTime(0, 30, 0, 0)},
    };
    for (const auto& c : cases) {
        reg->WriteString("S", "x", c.text);
        EXPECT_NEAR(reg->ReadDateTime("S", "x", -1), c.value, 1e-9) << c.text;
    }
    // Impossible dates and times, and text after a valid time, reject the whole value; the default
    // comes back instead of a partial result.
    for (const char* bad : {"", "yesterday", "2024-13-01", "31.02.2024", "14:07:09 later", "25:00"}) {
        reg->WriteString("S", "x", bad);
        EXPECT_EQ(reg->ReadDateTime("S", "x", -1), -1) << bad;
    }
}

TEST_F(StoreFixture, BackupsAndRestore) {
    // The clock stands still, so both backups below fall into the same second and get the same
    // file name.
    auto clock = std::make_shared<TManualClock>(rtl::EncodeDateTime(2024, 1, 2, 3, 4, 5, 0), 0);
    SetClockSource(clock);
    std::string name;
    EXPECT_FALSE(reg->BackupRestoreSettings(name, true));  // no settings file yet
    reg->WriteString("S", "v", "first");
    ASSERT_TRUE(reg->UpdateFile());
    // The backup takes an empty name as a request to build one from the clock, and passes the full
    // path back through the same variable.
    name.clear();
    ASSERT_TRUE(reg->BackupRestoreSettings(name, true));
    EXPECT_EQ(name, folder.File("Ini/setup-2024_01_02-03_04_05.ibk"));
    EXPECT_EQ(FileMode(name), 0600);
    // A second backup in the same second overwrites the first.
    reg->WriteString("S", "v", "second");
    reg->UpdateFile();
    std::string name2;
    ASSERT_TRUE(reg->BackupRestoreSettings(name2, true));
    EXPECT_EQ(name2, name);
    EXPECT_NE(ReadWholeFile(name).find("second"), std::string::npos);
    SetClockSource(nullptr);

    std::string none;
    EXPECT_FALSE(reg->BackupRestoreSettings(none, false));
    std::string missing = folder.File("Ini/none.ibk");
    EXPECT_FALSE(reg->BackupRestoreSettings(missing, false));
    EXPECT_FALSE(reg->Restored());

    folder.WriteFile("Ini/old.ibk", "[S]\r\nv=restored\r\n");
    std::string old = folder.File("Ini/old.ibk");
    ASSERT_TRUE(reg->BackupRestoreSettings(old, false));
    EXPECT_EQ(reg->ReadString("S", "v", ""), "second");  // the memory copy is not reloaded
    // The teardown's writes and saves cannot undo the restore.
    reg->WriteString("S", "v", "teardown");
    EXPECT_FALSE(reg->UpdateFile());
    // EraseKey still reports success after a restore, but the file comparison below shows that
    // nothing was saved.
    EXPECT_TRUE(reg->EraseKey("\\S"));
    EXPECT_EQ(folder.ReadFile("Ini/setup.ini"), "[S]\r\nv=restored\r\n");
    EXPECT_EQ(FileMode(ini), 0600);
}

TEST_F(StoreFixture, ScrambledStringsAreEncryptedAndBoundToTheirName) {
    const std::string sec = "IPDevices\\IPDev 000";
    ASSERT_TRUE(reg->WriteScrambledString(sec, "Password", "pa55 wörd"));
    const std::string first = reg->ReadString(sec, "Password", "");
    EXPECT_EQ(first.find("pa55"), std::string::npos);
    EXPECT_EQ(FileMode(reg->KeyFileName()), 0600);
    EXPECT_EQ(ReadWholeFile(reg->KeyFileName()).size(), 32u);
    ASSERT_TRUE(reg->WriteScrambledString(sec, "Password", "pa55 wörd"));
    EXPECT_NE(reg->ReadString(sec, "Password", ""), first);  // random nonce

    std::string out;
    reg->ReadScrambledString(sec, "Password", out, "def");
    EXPECT_EQ(out, "pa55 wörd");
    // The binding to section and value name ignores case too; otherwise a differently typed name
    // would find the value but fail to unscramble it.
    reg->ReadScrambledString("ipdevices\\ipdev 000", "PASSWORD", out, "def");  // names compare without case
    EXPECT_EQ(out, "pa55 wörd");
    reg->ReadScrambledString(sec, "Missing", out, "def");
    EXPECT_EQ(out, "def");

    ASSERT_TRUE(reg->WriteScrambledString(sec, "User", ""));
    EXPECT_EQ(reg->ReadString(sec, "User", "x"), "");
    reg->ReadScrambledString(sec, "User", out, "def");
    EXPECT_EQ(out, "");

    // A value copied to another name, damaged, or not hexadecimal reads as the default.
    reg->WriteString("IPDevices\\IPDev 001", "Password", first);
    std::string damaged = first;
    // Swapping between 0 and 1 always changes the digit and keeps it valid hexadecimal, so the
    // value must be refused for its altered content, not for its syntax.
    damaged[60] = damaged[60] == '0' ? '1' : '0';
    reg->WriteString(sec, "Damaged", damaged);
    // Valid hexadecimal, but only four bytes long.
    reg->WriteString(sec, "Short", "00112233");
    reg->WriteString(sec, "Text", "plain text");
    for (auto [s, n] : {std::pair{std::string("IPDevices\\IPDev 001"), "Password"}, {sec, "Damaged"}, {sec, "Short"},
                        {sec, "Text"}}) {
        reg->ReadScrambledString(s, n, out, "def");
        EXPECT_EQ(out, "def") << n;
    }
    // Another installation (no key file) reads the value as the default.
    reg->UpdateFile();
    std::filesystem::remove(reg->KeyFileName());
    TTerMemRegistry other(ini, false);
    other.ReadScrambledString(sec, "Password", out, "def");
    EXPECT_EQ(out, "def");
}

TEST_F(StoreFixture, TwoThreadsKeepTheirOwnPathAndReadNoWrongValue) {
    constexpr int kChannels = 64, kDevices = 16, kRounds = 10000;
    // The sections are made before the threads start, so every OpenKey in the channel thread must
    // succeed.
    for (int c = 0; c < kChannels; ++c)
        reg->WriteInteger(rtl::Format("Channel %.4d", c), "Number", c);
    for (int d = 0; d < kDevices; ++d) reg->CreateKey("\\IPDevices", rtl::Format("IPDev %.3d", d));
    // Both threads count mismatches here, and the main thread checks the total once after joining
    // them.
    std::atomic<int> wrong{0};
    std::thread channels([&] {
        for (int i = 0; i < kRounds; ++i) {
            int c = i % kChannels;
            if (!reg->OpenKey(rtl::Format("Channel %.4d", c))) ++wrong;
            // Reading through CurrentPath shows that the path belongs to the thread: with a shared
            // one, the device thread could switch it after OpenKey, and Number would come from the
            // wrong section.
            if (reg->ReadInteger(reg->CurrentPath(), "Number", -1) != c) ++wrong;
        }
    });
    std::thread devices([&] {
        for (int i = 0; i < kRounds; ++i) {
            int d = i % kDevices;
            reg->OpenKey("\\IPDevices", rtl::Format("IPDev %.3d", d));
            const std::string path = reg->CurrentPath();
            reg->WriteInteger(path, "Round", i);
            reg->WriteString(path, "Host", rtl::Format("10.0.0.%d", d));
            if (reg->ReadInteger(path, "Round", -1) != i) ++wrong;
            if (path != rtl::Format("IPDevices\\IPDev %.3d", d)) ++wrong;
        }
    });
    channels.join();
    devices.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(reg->ReadString("IPDevices\\IPDev 015", "Host", ""), "10.0.0.15");
    // No value leaked into a channel section.
    std::vector<std::string> names;
    reg->OpenKey("Channel 0000");
    reg->GetValueNames(names);
    EXPECT_EQ(names, std::vector<std::string>{"Number"});
}
