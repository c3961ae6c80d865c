#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "common/TestHelpers.h"
#include "core/TTerMemRegistry.h"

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
