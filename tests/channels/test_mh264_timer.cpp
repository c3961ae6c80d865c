#include <gtest/gtest.h>

#include <QCoreApplication>

#include <chrono>
#include <thread>

#include "channels/mh264_timer.h"
#include "platform/rtl/MainThread.h"

namespace {
void PumpFor(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
}  // namespace

TEST(HiResTimer, TicksOnTheMainThreadAndCollapses) {
    THiResTimer t;
    EXPECT_FALSE(t.Enabled());
    EXPECT_EQ(t.IntervalMS(), 100u);
    int calls = 0, offMain = 0;
    t.SetOnTimer([&](void* sender) {
        ++calls;
        if (!rtl::IsMainThread()) ++offMain;
        EXPECT_EQ(sender, &t);
    });
    t.SetIntervalMS(83);
    t.SetResolutionMS(1);
    t.SetTimerEnabled(true);
    t.SetTimerEnabled(true);  // no change
    PumpFor(2000);
    // About 24 ticks; a loaded machine (the whole suite runs in parallel) may delay a few,
    // never add any.
    EXPECT_GE(calls, 15);
    EXPECT_LE(calls, 26);
    EXPECT_EQ(offMain, 0);
    EXPECT_GE(t.TimeSincePrevUS(), 0);
    EXPECT_LE(t.TimeTillEndUS(), 83000);
    // The main thread is blocked for about six intervals: the ticks collapse into one call.
    PumpFor(50);
    const int before = calls;
    const uint64_t ticksBefore = t.TickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_GE(t.TickCount() - ticksBefore, 5u);
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, before + 1);
    t.SetTimerEnabled(false);
    PumpFor(200);
    const int after = calls;
    PumpFor(200);
    EXPECT_EQ(calls, after);
}

TEST(HiResTimer, RefusedIntervalAndUnassignedHandler) {
    THiResTimer t;
    t.SetIntervalMS(0);
    EXPECT_THROW(t.SetTimerEnabled(true), EHiResTimer);
    EXPECT_FALSE(t.Enabled());
    // Without a handler the thread runs and calls nothing; shutting down does not wait on
    // the main thread even while it is busy.
    t.SetIntervalMS(10);
    t.SetTimerEnabled(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_GT(t.TickCount(), 0u);
    t.SetTimerEnabled(false);
    EXPECT_FALSE(t.Enabled());
}
