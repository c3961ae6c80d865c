// The CPU load meter over a simulated process table: sampling, averaging, the boost of a rise,
// limits, and the entries kept for the live processes only.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "engine/SysCpuUsage.h"
#include "platform/os/ProcTimes.h"

namespace {

// A meter over one busy process; each step gives the system 100 ticks and the process
// `load` of them, so the sample reads `load` percent.
class TMeter {
public:
    explicit TMeter(int averageCount = TCPULoad::kSampleCount) {
        auto sim = std::make_unique<os::TSimProcTimes>();
        fSim = sim.get();
        fSim->StartProcess(1, 10);
        fSim->AddSystemTicks(1000, 0);
        fMeter = std::make_unique<TCPULoad>(std::move(sim), false);
        if (averageCount != TCPULoad::kSampleCount) fMeter->SetAverageCount(averageCount);
    }
    void Step(int load) {
        fSim->AddSystemTicks(100, 0);
        fSim->AddProcessTicks(1, 0, static_cast<uint64_t>(load));
        fMeter->OnLoadTimer();
    }
    os::TSimProcTimes& Sim() { return *fSim; }
    TCPULoad& Meter() { return *fMeter; }

private:
    os::TSimProcTimes* fSim = nullptr;  // owned by the meter
    std::unique_ptr<TCPULoad> fMeter;
};

struct TLoadCase {
    const char* name;
    int averageCount;
    std::vector<int> samples;
    int load;
};

TEST(CpuLoad, SmoothedLoadFollowsTheSamples) {
    const TLoadCase cases[] = {
        {"fresh meter reads 0", 6, {}, 0},
        // previous 20, new 60: limit 25 < 60, boost (60 - 20) * 6 div 2 = 120; (120 + 160) / 6
        {"five of 20 then 60", 6, {20, 20, 20, 20, 20, 60}, 47},
        // from idle one sample of 25 would read 100: the boost shows at most the newest sample
        {"idle then 25", 6, {0, 0, 25}, 25},
        {"idle then 100", 6, {0, 100}, 100},
        {"zeros are left out", 6, {30, 30, 0, 0}, 30},
        {"a fall is smoothed", 6, {60, 60, 60, 60, 60, 60, 30}, 55},
        {"older samples leave the ring", 6, {90, 60, 60, 60, 60, 60, 60}, 60},
        {"one sample averaged", 1, {60, 30}, 30},
        {"two samples: half down to even", 2, {20, 21}, 20},
        {"two samples: half up to even", 2, {21, 22}, 22},
        {"a rise within a quarter is not boosted", 6, {40, 40, 50}, 43},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TMeter m(c.averageCount);
        for (int s : c.samples) m.Step(s);
        EXPECT_EQ(m.Meter().Load(), c.load);
        if (!c.samples.empty()) {
            EXPECT_EQ(m.Meter().LastSample(), c.samples.back());
        }
    }
}

TEST(CpuLoad, AverageCountIsKeptWithinOneToSix) {
    struct TCase {
        int n, count, load;
    };
    // After the setter six samples of 10, then 40: a boost of (40 - 10) * count div 2 and the
    // newest count samples, at most 40.
    const TCase cases[] = {{-3, 1, 40}, {0, 1, 40}, {1, 1, 40}, {4, 4, 32}, {6, 6, 30}, {10, 6, 30}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        TMeter m;
        m.Step(90);
        m.Meter().SetAverageCount(c.n);
        EXPECT_EQ(m.Meter().AverageCount(), c.count);
        // The samples were cleared: the 90 no longer counts.
        for (int i = 0; i < 6; ++i) m.Step(10);
        EXPECT_EQ(m.Meter().Load(), 10);
        m.Step(40);
        EXPECT_EQ(m.Meter().Load(), c.load);
    }
}

TEST(CpuLoad, UnreadableProcessesAndAFailedListGiveNothing) {
    TMeter m;
    m.Sim().StartProcess(2, 20);
    m.Sim().SetUnreadable(2, true);
    m.Sim().AddProcessTicks(2, 40, 0);
    m.Step(20);
    EXPECT_EQ(m.Meter().LastSample(), 20);
    m.Sim().SetListFails(true);
    m.Step(20);
    EXPECT_EQ(m.Meter().LastSample(), 0);
}

TEST(CpuLoad, ReusedProcessIdStartsAFreshEntry) {
    TMeter m;
    m.Sim().StartProcess(7, 50);
    m.Sim().AddProcessTicks(7, 400, 400);
    m.Sim().AddSystemTicks(800, 0);
    m.Meter().OnLoadTimer();
    // The id is taken by a new process whose times are far below the old one's.
    m.Sim().EndProcess(7);
    m.Sim().StartProcess(7, 60);
    m.Sim().AddProcessTicks(7, 1, 2);
    m.Step(10);
    const auto& entries = m.Meter().Entries();
    const auto it = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.ProcessId == 7; });
    ASSERT_NE(it, entries.end());
    EXPECT_EQ(it->StartTime, 60u);
    EXPECT_EQ(it->ProcessKernelTime, 1u);
    EXPECT_EQ(it->ProcessUserTime, 2u);
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.ProcessId == 7; }), 1);
    // The new process's share is measured from its start: never negative, never above 100.
    EXPECT_GE(m.Meter().LastSample(), 10);
    EXPECT_LE(m.Meter().LastSample(), 11);
}

TEST(CpuLoad, EntriesFollowTheLiveProcesses) {
    TMeter m;
    std::set<uint32_t> live{1};
    for (uint32_t i = 0; i < 10000; ++i) {
        // Short processes over a few reused ids; each lives a few steps.
        const uint32_t pid = 100 + i % 37;
        if (live.count(pid)) m.Sim().EndProcess(pid);
        m.Sim().StartProcess(pid, 1000 + i);
        live.insert(pid);
        if (i % 5 == 0) {
            const uint32_t gone = 100 + (i * 7) % 37;
            m.Sim().EndProcess(gone);
            live.erase(gone);
        }
        if (i % 3 == 0) {
            ASSERT_TRUE(m.Meter().UpdateProcessList());
        }
    }
    ASSERT_TRUE(m.Meter().UpdateProcessList());
    std::vector<os::TProcessKey> expected;
    ASSERT_TRUE(m.Sim().Snapshot(expected));
    std::vector<os::TProcessKey> kept;
    for (const auto& e : m.Meter().Entries()) {
        EXPECT_TRUE(e.Present);
        kept.push_back({e.ProcessId, e.StartTime});
    }
    std::sort(kept.begin(), kept.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
    EXPECT_EQ(kept.size(), live.size());
}

}  // namespace
