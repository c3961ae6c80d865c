// Recorded video is the station user's own: the archive folder and its files are private.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "EngineTestSupport.h"

using namespace archive;

namespace {

int ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

int TryToRead(const std::string& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    ::close(fd);
    return 2;
}

}  // namespace

TEST_F(EngineTest, ArchiveFolderAndFilesAreOnlyForTheStationsUser) {
    TFileStreamSwitch e("E", "", "E");
    e.SetSystemDrive('C');
    ASSERT_TRUE(e.DiskCommand('E', TDiskCommand::Create, true, 256)) << e.StatusText();
    e.CloseMainFile();
    const std::string folder = os::DriveFolder('E') + "/TervolanixDB";
    EXPECT_EQ(ModeOf(folder), 0700);
    int files = 0;
    for (const auto& f : std::filesystem::directory_iterator(folder)) {
        EXPECT_EQ(ModeOf(f.path().string()), 0600) << f.path();
        ++files;
    }
    EXPECT_EQ(files, 8);  // the main file and seven data files

    // Even with the folder opened up, another user cannot read a recording.
    const std::string data = folder + "/00000001.ter";
    ASSERT_EQ(::chmod(folder.c_str(), 0711), 0);
    OpenFoldersToOtherUsers(folder);
    int result = RunAsOtherUser(TryToRead, data);
    if (result == kCannotSwitchUser) GTEST_SKIP() << "the test cannot run a process of another user id";
    EXPECT_EQ(result, 1);
}
