#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/TestHelpers.h"
#include "platform/os/ChildProcess.h"
#include "platform/os/PlatformConfig.h"
#include "platform/os/Power.h"
#include "platform/os/SingleInstance.h"

namespace {

TEST(ChildProcess, StartsWithoutInheritedDescriptorsOrShell) {
    int fd = ::open("/dev/null", O_RDONLY);  // inheritable on purpose
    ASSERT_GE(fd, 3);
    std::string probe = "/proc/self/fd/" + std::to_string(fd);
    EXPECT_EQ(os::RunProgram({"/usr/bin/test", "-e", probe}), 1);  // not there in the child
    EXPECT_EQ(os::RunProgram({"test", "-e", "/proc/self/fd/0"}), 0);  // found on PATH; standard input stays
    // arguments are passed as they stand, never through a shell
    EXPECT_EQ(os::RunProgram({"test", "a;b", "=", "a;b"}), 0);
    EXPECT_EQ(os::RunProgram({"/no/such/program"}), -1);
    ::close(fd);
}

// A program of the caller's own, put first on PATH under a system program's name, is never
// started in its place; the system folders are searched whatever PATH holds.
TEST(ChildProcess, ProgramsAreFoundInTheSystemFoldersNotOnTheCallersPath) {
    TTempProgramFolder folder;
    folder.WriteFile("bin/test", "#!/bin/sh\nexit 7\n");
    folder.WriteFile("bin/tervo-own-program", "#!/bin/sh\nexit 7\n");
    ASSERT_EQ(::chmod(folder.File("bin/test").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.File("bin/tervo-own-program").c_str(), 0755), 0);
    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    for (const std::string& path : {folder.File("bin"), std::string()}) {
        ::setenv("PATH", path.c_str(), 1);
        EXPECT_EQ(os::FindProgram("test"), "/usr/bin/test") << path;
        EXPECT_EQ(os::FindProgram("tervo-own-program"), "") << path;
        EXPECT_EQ(os::RunProgram({"test", "a", "=", "a"}), 0) << path;
    }
    ::setenv("PATH", saved.c_str(), 1);
    // an absolute path is taken as it stands
    EXPECT_EQ(os::RunProgram({folder.File("bin/tervo-own-program")}), 7);
}

TEST(PlatformConfig, PowerIsOffUnlessTheOwnerEnablesIt) {
    TTempProgramFolder folder;
    EXPECT_FALSE(os::PowerActionsEnabled());
    folder.WriteFile("Ini/platform.ini", "[Power]\r\nAllowShutdown=1\r\n");
    EXPECT_TRUE(os::PowerActionsEnabled());
    folder.WriteFile("Ini/platform.ini", "[Power]\r\nAllowShutdown=maybe\r\n");
    EXPECT_FALSE(os::PowerActionsEnabled());
    EXPECT_EQ(os::PowerCommandVerb(os::TPowerAction::Restart), "reboot");
    EXPECT_EQ(os::PowerCommandVerb(os::TPowerAction::PowerOff), "poweroff");
}

TEST(InstanceLock, ExclusiveAcrossOpeningsAndProcesses) {
    TTempProgramFolder folder;
    std::string file = os::InstanceLockFile();
    os::TFileLock first, second;
    ASSERT_TRUE(first.TryAcquire(file));
    EXPECT_FALSE(second.TryAcquire(file));
    EXPECT_EQ(os::RunProgram({"flock", "-n", file, "true"}), 1);  // another process cannot take it
    first.Release();
    EXPECT_EQ(os::RunProgram({"flock", "-n", file, "true"}), 0);
    EXPECT_TRUE(second.TryAcquire(file));
}

// Another user may not open the lock file, so it cannot hold the lock and keep the station
// from starting; a lock file left readable by an older start is made private again.
int TryToHoldLock(const std::string& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    int taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 3 : 2;
    ::close(fd);
    return taken;
}

int FileMode(const std::string& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(InstanceLock, NoOtherUserCanOpenOrHoldTheLockFile) {
    TTempProgramFolder folder;
    std::string file = os::InstanceLockFile();
    {
        os::TFileLock lock;
        ASSERT_TRUE(lock.TryAcquire(file));
        EXPECT_EQ(FileMode(file), 0600);
    }
    folder.WriteFile("tervolanix.lock", "");
    ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
    {
        os::TFileLock lock;
        ASSERT_TRUE(lock.TryAcquire(file));
        EXPECT_EQ(FileMode(file), 0600);  // mended
    }
    OpenFoldersToOtherUsers(folder.Path());
    int result = RunAsOtherUser(TryToHoldLock, file);
    if (result == kCannotSwitchUser) GTEST_SKIP() << "the test cannot run a process of another user id";
    EXPECT_EQ(result, 1);  // the other user's open is refused
    os::TFileLock lock;
    EXPECT_TRUE(lock.TryAcquire(file));
}

}  // namespace
