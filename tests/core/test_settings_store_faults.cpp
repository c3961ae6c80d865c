#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "common/CoreObjectGuards.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "core/TTerMemRegistry.h"
#include "core/TUser.h"

namespace {

constexpr const char* kSettings = "[System]\r\nLanguage=ENG\r\n\r\n[UserID]\r\nIDX=00\r\n\r\n";

// Opens the store over a settings file that this process may not read and tries what the
// start-up does with an empty store (a new section, a save). Returns a bit set: 1 the store
// reports the file unreadable, 2 a save went through, 4 a reload went through.
int TryToSaveOverUnreadableFile(const std::string& ini) {
    TTerMemRegistry reg(ini, false);
    int r = reg.Unreadable() ? 1 : 0;
    reg.CreateKey("\\UserID");
    reg.WriteString("System", "Language", "RUS");
    if (reg.UpdateFile()) r |= 2;
    if (reg.Reload()) r |= 4;
    return r;
}

}  // namespace

// A settings file that exists but cannot be read is not replaced by the empty store's copy.
TEST(SettingsStoreFaults, UnreadableSettingsFileIsNeverOverwritten) {
    TTempProgramFolder folder;
    folder.WriteFile("Ini/setup.ini", kSettings);
    const std::string ini = folder.File("Ini/setup.ini");
    ASSERT_EQ(::chmod(ini.c_str(), 0600), 0);
    int result = -1;
    if (::geteuid() == 0) {
        // Root reads every file: the store runs in a child without root's rights, in a folder
        // it may write to, over root's private settings file.
        ASSERT_EQ(::chmod(folder.Path().c_str(), 0777), 0);
        ASSERT_EQ(::chmod(folder.File("Ini").c_str(), 0777), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
            ::_exit(TryToSaveOverUnreadableFile(ini));
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "no unprivileged user to run as";
        result = WEXITSTATUS(status);
    } else {
        ASSERT_EQ(::chmod(ini.c_str(), 0), 0);
        result = TryToSaveOverUnreadableFile(ini);
        ::chmod(ini.c_str(), 0600);
    }
    EXPECT_EQ(result, 1);  // unreadable; neither the save nor the reload went through
    EXPECT_EQ(folder.ReadFile("Ini/setup.ini"), kSettings);
}

// Saves stay refused while the file cannot be read, and work again after a reload that can
// read it; a missing file is an empty store that saves.
TEST(SettingsStoreFaults, ReloadThatReadsTheFileEndsTheRefusal) {
    TTempProgramFolder folder;
    folder.WriteFile("Ini/.keep", "");
    const std::string ini = folder.File("Ini/setup.ini");
    std::filesystem::create_directory(ini);  // in the settings file's place: no file to read

    TTerMemRegistry reg(ini, false);
    EXPECT_TRUE(reg.Unreadable());
    reg.WriteString("S", "v", "1");
    EXPECT_FALSE(reg.UpdateFile());

    std::filesystem::remove(ini);
    folder.WriteFile("Ini/setup.ini", "[S]\r\nv=2\r\n");
    ASSERT_TRUE(reg.Reload());
    EXPECT_FALSE(reg.Unreadable());
    EXPECT_EQ(reg.ReadString("S", "v", ""), "2");
    reg.WriteString("S", "v", "3");
    EXPECT_TRUE(reg.UpdateFile());
    EXPECT_EQ(folder.ReadFile("Ini/setup.ini"), "[S]\r\nv=3\r\n\r\n");

    std::filesystem::remove(ini);
    TTerMemRegistry fresh(ini, false);
    EXPECT_FALSE(fresh.Unreadable());
    fresh.WriteString("S", "v", "4");
    EXPECT_TRUE(fresh.UpdateFile());
}

namespace {

std::string Utf16(const std::string& ascii, bool bigEndian) {
    std::string out = bigEndian ? std::string("\xFE\xFF") : std::string("\xFF\xFE");
    for (char c : ascii) {
        if (bigEndian) out += '\0';
        out += c;
        if (!bigEndian) out += '\0';
    }
    return out;
}

}  // namespace

// A settings file saved as UTF-16 is read whole and converted; the next save writes UTF-8.
TEST(SettingsStoreFaults, Utf16SettingsAreReadAndSavedAsUtf8) {
    for (bool bigEndian : {false, true}) {
        TTempProgramFolder folder;
        folder.WriteFile("Ini/setup.ini", Utf16(kSettings, bigEndian));
        TTerMemRegistry reg(folder.File("Ini/setup.ini"), false);
        EXPECT_FALSE(reg.SetAsideDamagedFile()) << bigEndian;
        EXPECT_EQ(reg.DamagedCopy(), "");
        EXPECT_EQ(reg.ReadString("System", "Language", ""), "ENG") << bigEndian;
        EXPECT_EQ(reg.ReadString("UserID", "IDX", ""), "00") << bigEndian;
        ASSERT_TRUE(reg.UpdateFile());
        EXPECT_EQ(folder.ReadFile("Ini/setup.ini"), kSettings) << bigEndian;
    }
}

// A file that cannot be read as settings is copied aside whole, and what the start-up does
// next (default users made and saved, a value written and saved) leaves it as it was.
TEST(SettingsStoreFaults, DamagedSettingsFileIsCopiedAsideAndNeverOverwritten) {
    const std::string cases[] = {
        std::string(),  // empty
        std::string("\x7F"
                    "ELF\x02\x01\x01\x00\x00\x00\xA0\xFF",
                    12),                      // binary junk
        "  \r\n\r\n; only a comment\r\n",     // nothing but blanks and comments
        "Language=ENG\r\nIDX=00\r\n",         // values without a section
        "[System]\r\nLanguage=\xC3\x28\r\n",  // not UTF-8
    };
    for (const std::string& raw : cases) {
        TTempProgramFolder folder(true);
        folder.WriteFile("Ini/setup.ini", raw);
        CreateMemRegistry(folder.File("Ini/setup.ini"));
        ASSERT_TRUE(gMemRegistry->SetAsideDamagedFile()) << raw;
        const std::string copy = gMemRegistry->DamagedCopy();
        EXPECT_TRUE(std::regex_match(copy, std::regex(".*/Ini/setup\\.ini\\.damaged-[0-9]{8}-[0-9]{6}"))) << copy;
        EXPECT_EQ(ReadWholeFile(copy), raw);
        {
            TInterfaceGuard langGuard("ENG");
            TUserGuard userGuard;
            userGuard.Install();
            gMemRegistry->WriteString("System", "Language", "RUS");
            EXPECT_FALSE(gMemRegistry->UpdateFile());
            EXPECT_EQ(folder.ReadFile("Ini/setup.ini"), raw);
        }
        FreeMemRegistry();
    }
}
