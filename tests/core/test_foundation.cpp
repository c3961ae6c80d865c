/*
 * Checks the base services that other code relies on: the trace file, the named lock, the cached
 * system timer, the hardware error messages and small time and string helpers. Tests that depend
 * on time install a manual clock, so expected stamps and tick differences are exact. Trace, clock
 * source and error dialog are process-wide, so each test that sets one clears it again before it
 * ends. Trace tests write into a temporary program folder and compare the text read back from it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <regex>
#include <thread>

#include "common/TestHelpers.h"
#include "core/SysGlobal.h"
#include "core/TMyCriticalSection.h"
#include "core/TSystemTimer.h"
#include "core/TTrace.h"
#include "core/TerTypeConst.h"
#include "platform/rtl/MainThread.h"
#include "platform/rtl/SysUtils.h"

using rtl::EncodeDateTime;

namespace {
// A manual clock installed for one test.
struct ClockScope {
    std::shared_ptr<TManualClock> clock;
    // The clock is shared with the global source, so moving it through the member changes what the
    // tested code reads.
    explicit ClockScope(rtl::TDateTime now, uint32_t ticks) : clock(std::make_shared<TManualClock>(now, ticks)) {
        SetClockSource(clock);
    }
    ~ClockScope() { SetClockSource(nullptr); }
};
}  // namespace

TEST(Trace, LineFormatExactly) {
    TTempProgramFolder folder;
    ClockScope clock(EncodeDateTime(2024, 5, 6, 7, 8, 9, 10), 1000);
    SetGlobalTrace(std::make_unique<TTrace>(true, 5));
    // The bracketed milliseconds count from the trace's creation: 3500 - 1000 = 2500. The date
    // part stays put because only the ticks are moved.
    clock.clock->SetTicks(3500);
    EXPECT_TRUE(TraceLine(5, "hello"));
    EXPECT_FALSE(TraceLine(7, "filtered"));
    TraceLine(5, "with", "extra");
    SetGlobalTrace(nullptr);
    EXPECT_FALSE(TraceLine(5, "after the trace is gone"));
    // The number in parentheses is the same moment in days: 07:08:09.010 is 25689.010 s, and
    // divided by 86400 that gives .297326505.
    EXPECT_EQ(
        "[2024-05-06 07:08:09.010 (45418.297326505) [00002500 ms] I= 5]: hello\r\n"
        "[2024-05-06 07:08:09.010 (45418.297326505) [00002500 ms] I= 5]: with extra\r\n",
        folder.ReadFile("$trace$.$$$"));
}

TEST(Trace, LevelsAndCategories) {
    TTempProgramFolder folder;
    ClockScope clock(EncodeDateTime(2024, 5, 6, 7, 8, 9, 10), 0);
    {
        // Level 0 lets every category tried here through, a level above 0 admits its own number
        // and refuses 7, and -1 refuses even 0. The line shows the trace's level, hence "I= 0" for
        // a message of category 7.
        TTrace all(true, 0);
        EXPECT_TRUE(all.WriteLine(7, "x"));
        EXPECT_TRUE(all.WriteLine(10, "y"));
    }
    EXPECT_NE(std::string::npos, folder.ReadFile("$trace$.$$$").find("I= 0]: x"));
    {
        TTrace locks(true, 10);
        EXPECT_FALSE(locks.WriteLine(7, "x"));
        EXPECT_TRUE(locks.WriteLine(10, "y"));
    }
    {
        TTrace none(true, -1);  // file made, nothing written
        EXPECT_FALSE(none.WriteLine(0, "x"));
    }
    // Empty text also proves that making a trace starts the file afresh, since the one before had
    // written "y" into it.
    EXPECT_EQ("", folder.ReadFile("$trace$.$$$"));
    std::remove(folder.File("$trace$.$$$").c_str());
    TTrace off(false, -1);
    EXPECT_FALSE(off.WriteLine(0, "x"));
    EXPECT_EQ("", folder.ReadFile("$trace$.$$$"));
    // A value far outside the calendar yields an error text at the start of the result.
    EXPECT_EQ(0u, TTrace::DateTimeText(1e12).find("Error data time format ("));
}

TEST(Trace, ParameterRule) {
    // The name matches in any letter case and may be followed by other text; without digits the
    // level is -1. Unrelated arguments are passed over, and the first match wins: "-Trace10"
    // before "-trace3" gives 10.
    struct Case {
        std::vector<std::string> args;
        bool enabled;
        int level;
    } cases[] = {
        {{"-TRACE5"}, true, 5},  {{"-trace"}, true, -1},     {{"-tracex"}, true, -1},
        {{}, false, -1},         {{"-DSP=PLE", "-trace0"}, true, 0}, {{"-Trace10", "-trace3"}, true, 10},
    };
    for (const auto& c : cases) {
        bool enabled;
        int level;
        ParseTraceParameter(c.args, enabled, level);
        EXPECT_EQ(c.enabled, enabled);
        EXPECT_EQ(c.level, level);
    }
}

TEST(Trace, LinesOfTwoThreadsNeverInterleave) {
    TTempProgramFolder folder;
    {
        TTrace t(true, 0);
        // Each thread repeats a single letter 200 times, so a line mixed from both fails the
        // pattern below. The final count of 2 x 2000 lines also catches lost ones.
        auto writer = [&](char c) {
            for (int i = 0; i < 2000; ++i) t.WriteLine(1, std::string(200, c));
        };
        std::thread a(writer, 'a'), b(writer, 'b');
        a.join();
        b.join();
    }
    std::string text = folder.ReadFile("$trace$.$$$");
    std::regex line(R"(\[\d{4}-[^ ]+ [^ ]+ \([ 0-9.]+\) \[\d{8} ms\] I= 0\]: (a{200}|b{200})\r)");
    size_t count = 0, pos = 0;
    while (pos < text.size()) {
        size_t e = text.find('\n', pos);
        ASSERT_NE(std::string::npos, e);
        ASSERT_TRUE(std::regex_match(text.substr(pos, e - pos), line)) << text.substr(pos, e - pos);
        ++count;
        pos = e + 1;
    }
    EXPECT_EQ(4000u, count);
}

TEST(NamedLock, ReentrantAndReportsContention) {
    TTempProgramFolder folder;
    // Installed before the lock is made and dropped after it is destroyed, so the creation line is
    // in the file too.
    SetGlobalTrace(std::make_unique<TTrace>(true, 10));
    {
        TMyCriticalSection cs("TestLock");
        cs.Acquire();
        cs.Acquire();  // re-entrant: a plain mutex would deadlock here
        EXPECT_EQ(2, cs.LockCount());
        cs.Release();
        cs.Release();
        EXPECT_EQ(0, cs.LockCount());
        // The owner is cleared once the count is back to zero: two acquires need two releases.
        EXPECT_EQ(0u, cs.OwningThread());
    }
    SetGlobalTrace(nullptr);
    std::string text = folder.ReadFile("$trace$.$$$");
    EXPECT_NE(std::string::npos, text.find("]: CREATE TMyCriticalSection =  TestLock\r\n"));
    EXPECT_NE(std::string::npos, text.find(" >IN  TestLock THID="));
    EXPECT_NE(std::string::npos, text.find(" <OUT TestLock THID="));
}

TEST(SystemTimer, SingleInstanceCacheAndWrap) {
    // Starts 16 ticks below the 32-bit limit, so a small advance crosses it.
    ClockScope clock(EncodeDateTime(2024, 5, 6, 7, 8, 9, 10), 0xFFFFFFF0u);
    {
        TSystemTimer timer;
        // The constructor throws while another timer lives, and the global pointer must still name
        // the first one afterwards.
        EXPECT_THROW(TSystemTimer second, rtl::Exception);
        try {
            TSystemTimer second;
        } catch (const rtl::Exception& e) {
            EXPECT_STREQ("GlobalSystemTimer was created. Can't make it more one time", e.what());
        }
        EXPECT_EQ(&timer, GlobalSystemTimer.load());
        EXPECT_EQ(EncodeDateTime(2024, 5, 6, 7, 8, 9, 10), GetNow());
        uint32_t stamp = timer.GetTicks();
        clock.clock->Advance(0x20);  // across the 32-bit wrap
        timer.Refresh();
        // Unsigned subtraction survives the wrap: 0x10 - 0xFFFFFFF0 = 0x20. The call also moves
        // stamp to the current ticks, which is why repeating it gives 0.
        EXPECT_EQ(0x20u, timer.TicksElapsed(stamp));
        EXPECT_EQ(0x10u, stamp);
        EXPECT_EQ(0u, timer.TicksElapsed(stamp));
        EXPECT_EQ(0x10u, stamp);
        uint32_t now = 0;
        // TicksSince leaves the given start alone and returns the current ticks through now: 0x10
        // - 0xFFFFFFE0 = 0x30.
        EXPECT_EQ(0x30u, timer.TicksSince(now, 0xFFFFFFE0u));
        EXPECT_EQ(0x10u, now);
    }
    EXPECT_EQ(nullptr, GlobalSystemTimer.load());
    // Without the clock thread the readers go to the clock source.
    clock.clock->SetTicks(77);
    EXPECT_EQ(77u, GetTicks());
}

TEST(SystemTimer, RefreshesEvery40ms) {
    auto clock = std::make_shared<TManualClock>(EncodeDateTime(2024, 1, 1, 0, 0, 0, 0), 0);
    SetClockSource(clock);
    {
        TSystemTimer timer;
        clock->Advance(1000);
        // No Refresh is called here, so the new ticks can only arrive through the timer's own
        // thread; 200 ms leaves room for several 40 ms periods.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(1000u, timer.GetTicks());
    }
    SetClockSource(nullptr);
    EXPECT_TRUE(WaitForNewTime(0));
}

TEST(MessageTable, FramingRules) {
    // The place of the detail depends on the code: inside the sentence for 0x1211, on its own line
    // for 0x1215. An empty detail keeps the frame.
    EXPECT_EQ("      \r      \rДиск D:\\ не доступен для базы данных архива      \r      \r",
              HardwareErrorText(0x1211, "D"));
    EXPECT_EQ("      \r      \rНедостаточно места на диске      \r      \rC      \r", HardwareErrorText(0x1215, "C"));
    EXPECT_EQ("      \r      \rОшибка доступа к файлу      \r      \r      \r", HardwareErrorText(0x1216, ""));
    EXPECT_NE(std::string::npos, HardwareErrorText(0x9999, "x").find("Неизвестная ошибка в модуле Hardware"));
    EXPECT_NE(HardwareMessageText(0x9999), HardwareMessageText(0x1217));
    // A detail that looks like a format is inserted as text.
    EXPECT_NE(std::string::npos, HardwareErrorText(0x1207, "%s%d").find("файла %s%d. "));
}

TEST(MessageTable, OtherThreadsNeverBlockAndDuplicatesShowOnce) {
    std::vector<std::string> shown;
    SetHardwareErrorDialog([&](const std::string& caption, const std::string& text) {
        EXPECT_TRUE(rtl::IsMainThread());
        EXPECT_EQ("Ошибка", caption);
        shown.push_back(text);
    });
    // Four calls leave two pending entries, because the three equal ones collapse into one.
    // Nothing is shown until the main thread processes its events.
    std::thread t([] {
        for (int i = 0; i < 3; ++i) ShowHardwareError(0x1215, "C");  // returns at once
        ShowHardwareError(0x1216, "F");
    });
    t.join();
    EXPECT_EQ(2u, PendingHardwareErrors());
    QCoreApplication::processEvents();
    // Cleared before the assertions that may return early, since the handler holds a reference to
    // the local list.
    SetHardwareErrorDialog(nullptr);
    ASSERT_EQ(2u, shown.size());
    EXPECT_EQ(HardwareErrorText(0x1215, "C"), shown[0]);
    EXPECT_EQ(HardwareErrorText(0x1216, "F"), shown[1]);
    EXPECT_EQ(0u, PendingHardwareErrors());
}

TEST(CommonHelpers, EncodeTimeExAndCutters) {
    rtl::TDateTime t = -1;
    EXPECT_TRUE(EncodeTimeEx(24, 0, 0, 0, t));
    // 24:00 is accepted as the last millisecond of the day, keeping the result below 1. One
    // millisecond more is refused, and a refused call leaves t as it was.
    EXPECT_EQ(static_cast<double>(86399999) / 86400000, t);
    t = -1;
    EXPECT_FALSE(EncodeTimeEx(24, 0, 0, 1, t));
    EXPECT_FALSE(EncodeTimeEx(23, 60, 0, 0, t));
    EXPECT_EQ(-1, t);
    EXPECT_TRUE(EncodeTimeEx(12, 30, 0, 0, t));
    EXPECT_EQ(0.5 + 30.0 / 1440, t);

    std::string s = "a;b;;c";
    std::vector<std::string> tokens;
    // Each call removes the token and its separator from s, so ";;" gives an empty token and the
    // last call empties s.
    for (int i = 0; i < 4; ++i) tokens.push_back(CutToken(s, ";"));
    EXPECT_EQ((std::vector<std::string>{"a", "b", "", "c"}), tokens);
    EXPECT_EQ("", s);

    std::string cam = "CAM1=5";
    // CutTail returns what follows the separator and shortens the string to what precedes it; with
    // no separator left it returns "" and changes nothing.
    EXPECT_EQ("5", CutTail(cam, "="));
    EXPECT_EQ("CAM1", cam);
    EXPECT_EQ("", CutTail(cam, "="));
    EXPECT_EQ("CAM1", cam);
}
