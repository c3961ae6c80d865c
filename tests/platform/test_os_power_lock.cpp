#include <gtest/gtest.h>

#include <fcntl.h>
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

}  // namespace
