/*
 * Runs real child processes through the keypad class and checks that the shown state follows them.
 * The program comes from an ini file in the temporary folder, so a test writes it before it shows
 * the keypad. /bin/sleep stands in for a keyboard that stays open.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "common/TestHelpers.h"
#include "core/TOnScreenKeypad.h"

namespace {

// Signal 0 tests whether a process exists without disturbing it. A killed but unreaped child still
// answers it, so waitpid must also report that no such child is left. If waitpid reaps the child
// here, it returns the pid and the result is false.
bool Gone(pid_t pid) {
    errno = 0;
    bool noProcess = ::kill(pid, 0) == -1 && errno == ESRCH;
    errno = 0;
    bool noChild = ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
    return noProcess && noChild;
}

class KeypadTest : public ::testing::Test {
protected:
    TTempProgramFolder folder;
    void Program(const std::string& p) { folder.WriteFile("Ini/platform.ini", "[OnScreenKeypad]\r\nProgram=" + p + "\r\n"); }
};

TEST_F(KeypadTest, ShownThenHiddenKilledAndReaped) {
    Program("/bin/sleep 60");
    TOnScreenKeypad k;
    EXPECT_EQ(TOnScreenKeypad::KeypadCommand(), (std::vector<std::string>{"/bin/sleep", "60"}));
    k.ShowOnScreenKeypad(true);
    ASSERT_TRUE(k.IsKeypadShown());
    pid_t pid = k.Pid();
    ASSERT_GT(pid, 0);
    k.ShowOnScreenKeypad(true);  // already shown: the same process
    EXPECT_EQ(k.Pid(), pid);
    k.ShowOnScreenKeypad(false);
    EXPECT_FALSE(k.IsKeypadShown());
    EXPECT_TRUE(Gone(pid));
}

TEST_F(KeypadTest, ClosedByHandReadsHidden) {
    Program("/bin/sleep 60");
    TOnScreenKeypad k;
    k.ShowOnScreenKeypad(true);
    pid_t pid = k.Pid();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    // The kill takes effect asynchronously, so the state is polled, with a limit that turns a hang
    // into a failure.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (k.IsKeypadShown() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(k.IsKeypadShown());
    k.ShowOnScreenKeypad(false);  // nothing to do
    EXPECT_TRUE(Gone(pid));
}

TEST_F(KeypadTest, ProgramThatEndsAtOnceOrIsMissingLeavesItHidden) {
    for (const char* p : {"/bin/true", "/nonexistent/keyboard", ""}) {
        Program(p);
        TOnScreenKeypad k;
        k.ShowOnScreenKeypad(true);
        EXPECT_FALSE(k.IsKeypadShown()) << p;
    }
}

TEST_F(KeypadTest, DefaultProgramIsOnboard) {
    EXPECT_EQ(TOnScreenKeypad::KeypadCommand(), (std::vector<std::string>{"onboard"}));
}

}  // namespace
