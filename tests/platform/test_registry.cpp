/*
 * Checks two file-backed services inside a temporary program folder: private file writing and
 * copying, and a registry whose keys are .reg files below the Registry folder. The registry test
 * puts one export file in place, then opens, exports and deletes it, so each step relies on the
 * state left by the one before.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "common/TestHelpers.h"
#include "platform/os/PrivateFile.h"
#include "platform/os/Registry.h"

TEST(PrivateFile, WritesReplaceInOneStepWithMode0600) {
    TTempProgramFolder folder;
    const std::string f = folder.File("a.txt");
    // The old text is longer than the new one, so a write that only replaced the beginning would
    // leave a visible tail.
    folder.WriteFile("a.txt", "old content that is longer");
    ::chmod(f.c_str(), 0644);
    ASSERT_TRUE(os::WritePrivateFile(f, "new"));
    EXPECT_EQ(folder.ReadFile("a.txt"), "new");
    struct stat st {};
    ASSERT_EQ(::stat(f.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(os::WritePrivateFile(folder.File("missing/dir/a.txt"), "x"));
    EXPECT_FALSE(os::CopyPrivateFile(folder.File("none"), folder.File("b.txt")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1);  // no temporary left
}

TEST(RegistryStandIn, KeysAreExportFilesFoundWithoutCase) {
    TTempProgramFolder folder;
    // The explicit length 4 keeps the trailing zero byte, which a plain C string would lose, so
    // the export is compared byte for byte.
    const std::string data("\xFF\xFEx\0", 4);
    folder.WriteFile("Registry/HKEY_LOCAL_MACHINE/SOFTWARE/Vendor/App.reg", data);
    os::TRegistry r;
    r.RootKey = os::HKEY_LOCAL_MACHINE;
    EXPECT_TRUE(r.OpenKey("\\software\\VENDOR\\app", false));
    EXPECT_FALSE(r.OpenKey("\\SOFTWARE\\Vendor\\Other", true));  // keys are never created
    EXPECT_FALSE(r.KeyExists("\\SOFTWARE\\..\\..\\Registry"));
    // The root is part of the lookup: the same path under another root finds nothing.
    r.RootKey = os::HKEY_CURRENT_USER;
    EXPECT_FALSE(r.KeyExists("\\SOFTWARE\\Vendor\\App"));
    r.RootKey = os::HKEY_LOCAL_MACHINE;

    ASSERT_TRUE(os::RegExportKey("HKLM\\SOFTWARE\\Vendor\\App", folder.File("out.reg")));
    EXPECT_EQ(folder.ReadFile("out.reg"), data);
    EXPECT_FALSE(os::RegExportKey("HKLM\\SOFTWARE\\Vendor\\Other", folder.File("none.reg")));
    EXPECT_FALSE(std::filesystem::exists(folder.File("none.reg")));

    EXPECT_TRUE(r.DeleteKey("\\SOFTWARE\\Vendor\\App"));
    EXPECT_FALSE(r.KeyExists("\\SOFTWARE\\Vendor\\App"));
    EXPECT_FALSE(r.DeleteKey("\\SOFTWARE\\Vendor\\App"));
}
