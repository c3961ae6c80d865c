// The process-times source: parsing of the /proc texts, the reader over a folder laid out like
// /proc and over the real one, and the simulated table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/times.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "common/TestHelpers.h"
#include "platform/os/ProcTimes.h"

namespace {

struct TSystemStatCase {
    const char* text;
    bool ok;
    uint64_t kernel, user;
};

TEST(ProcTimes, SystemStatSumsKernelWithIdleAndUserWithNice) {
    const TSystemStatCase cases[] = {
        // user nice system idle iowait irq softirq steal guest guest_nice
        {"cpu  10 2 30 400 5 6 7 8 9 1\ncpu0 1 1 1 1 1 1 1 1 1 1\n", true, 30 + 6 + 7 + 8 + 400 + 5, 12},
        {"intr 5\ncpu  1 0 2 3\n", true, 5, 1},
        {"cpu0 10 2 30 400 5 6 7 8\n", false, 0, 0},
        {"cpu  1 2\n", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        os::TCpuTimes t;
        ASSERT_EQ(os::TProcReader::ParseSystemStat(c.text, t), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(t.Kernel, c.kernel);
        EXPECT_EQ(t.User, c.user);
    }
}

struct TProcessStatCase {
    const char* text;
    bool ok;
    uint64_t user, kernel, start;
};

TEST(ProcTimes, ProcessStatIsReadAfterTheLastParenthesis) {
    // Fields 3..22 after ")": state ppid pgrp session tty tpgid flags minflt cminflt majflt
    // cmajflt utime stime cutime cstime priority nice threads itrealvalue starttime.
    const TProcessStatCase cases[] = {
        {"42 (sh) S 1 42 42 0 -1 4194304 100 0 0 0 17 5 0 0 20 0 1 0 9876 1000 20\n", true, 17, 5, 9876},
        {"43 (a) b) (c) R 1 1 1 0 -1 0 0 0 0 0 3 4 9 9 20 0 1 0 55 0 0\n", true, 3, 4, 55},
        {"44 (x y) S 1 1 1 0 -1 0 0 0 0 0 8 9 0 0 20 0 1 0\n", false, 0, 0, 0},
        {"45 (z) S 1 1 1 0 -1 0 0 0 0 0 x 9 0 0 20 0 1 0 7\n", false, 0, 0, 0},
        {"46 no parenthesis S 1\n", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        os::TCpuTimes t;
        uint64_t start = 0;
        ASSERT_EQ(os::TProcReader::ParseProcessStat(c.text, t, start), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(t.User, c.user);
        EXPECT_EQ(t.Kernel, c.kernel);
        EXPECT_EQ(start, c.start);
    }
}

TEST(ProcTimes, ReaderListsNumberedFoldersWithReadableStat) {
    TTempProgramFolder dir;
    const std::string root = dir.Path() + "proc";
    dir.WriteFile("proc/stat", "cpu  1 1 2 10 0 0 0 0\n");
    ::mkdir((root + "/7").c_str(), 0755);
    dir.WriteFile("proc/7/stat", "7 (seven) S 1 1 1 0 -1 0 0 0 0 0 11 12 0 0 20 0 1 0 700 0 0\n");
    ::mkdir((root + "/8").c_str(), 0755);  // ended meanwhile: no stat
    ::mkdir((root + "/9").c_str(), 0755);
    dir.WriteFile("proc/9/stat", "9 (broken\n");
    ::mkdir((root + "/self7").c_str(), 0755);
    dir.WriteFile("proc/self7/stat", "7 (seven) S 1 1 1 0 -1 0 0 0 0 0 11 12 0 0 20 0 1 0 700 0 0\n");

    os::TProcReader reader(root);
    std::vector<os::TProcessKey> list;
    ASSERT_TRUE(reader.Snapshot(list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], (os::TProcessKey{7, 700}));
    EXPECT_EQ(reader.SystemTimes().Kernel, 12u);
    EXPECT_EQ(reader.SystemTimes().User, 2u);
    os::TCpuTimes t;
    ASSERT_TRUE(reader.ProcessTimes({7, 700}, t));
    EXPECT_EQ(t.User, 11u);
    EXPECT_EQ(t.Kernel, 12u);
    // The same id with another start time is another process: not in this snapshot.
    EXPECT_FALSE(reader.ProcessTimes({7, 701}, t));

    os::TProcReader missing(root + "/none");
    EXPECT_FALSE(missing.Snapshot(list));
}

TEST(ProcTimes, ReaderMatchesTheProcessOwnTimes) {
    // Spend some processor time first so the counters are not all zero.
    volatile uint64_t x = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(60);
    while (std::chrono::steady_clock::now() < until) x = x + 1;

    os::TProcReader reader;
    std::vector<os::TProcessKey> list;
    tms before{}, after{};
    ::times(&before);
    ASSERT_TRUE(reader.Snapshot(list));
    ::times(&after);
    const auto self = std::find_if(list.begin(), list.end(),
                                   [](const os::TProcessKey& k) { return k.Pid == static_cast<uint32_t>(::getpid()); });
    ASSERT_NE(self, list.end());
    os::TCpuTimes t;
    ASSERT_TRUE(reader.ProcessTimes(*self, t));
    EXPECT_GE(t.User + 1, static_cast<uint64_t>(before.tms_utime));
    EXPECT_LE(t.User, static_cast<uint64_t>(after.tms_utime) + 1);
    EXPECT_GE(t.Kernel + 1, static_cast<uint64_t>(before.tms_stime));
    EXPECT_LE(t.Kernel, static_cast<uint64_t>(after.tms_stime) + 1);
    EXPECT_GT(reader.SystemTimes().Kernel, 0u);
}

TEST(ProcTimes, SimulatedTableTakesASnapshot) {
    os::TSimProcTimes sim;
    sim.StartProcess(5, 100);
    sim.AddProcessTicks(5, 3, 4);
    sim.AddSystemTicks(50, 10);
    std::vector<os::TProcessKey> list;
    ASSERT_TRUE(sim.Snapshot(list));
    // Changes after the snapshot are not seen until the next one.
    sim.AddProcessTicks(5, 100, 100);
    sim.EndProcess(5);
    sim.StartProcess(5, 200);  // the id is reused
    os::TCpuTimes t;
    ASSERT_TRUE(sim.ProcessTimes({5, 100}, t));
    EXPECT_EQ(t.Kernel, 3u);
    EXPECT_EQ(t.User, 4u);
    EXPECT_EQ(sim.SystemTimes().Kernel, 50u);
    ASSERT_TRUE(sim.Snapshot(list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], (os::TProcessKey{5, 200}));
    EXPECT_FALSE(sim.ProcessTimes({5, 100}, t));
    sim.SetUnreadable(5, true);
    ASSERT_TRUE(sim.Snapshot(list));
    EXPECT_FALSE(sim.ProcessTimes({5, 200}, t));
    sim.SetListFails(true);
    EXPECT_FALSE(sim.Snapshot(list));
}

}  // namespace
