/*
 * Pins down the rtl helpers: formatting, integer and text parsing, dates, ini text, threads, locks
 * and file streams. Table-driven tests walk their cases in one loop, and several use the starting
 * values of the outputs to show that a failed call changed nothing. The thread tests use two small
 * TThread subclasses that do nothing until Resume and are stopped in their own destructors. The
 * main-loop state outlives a single test, so the test that ends the loop also resets it.
 */
#include <gtest/gtest.h>
#include <sys/uio.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <thread>
#include <vector>

#include "common/TestHelpers.h"

#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TDateTime.h"
#include "platform/rtl/TEvent.h"
#include "platform/rtl/TFileStream.h"
#include "platform/rtl/TMemIniFile.h"
#include "platform/rtl/TMultiReadExclusiveWriteSynchronizer.h"
#include "platform/rtl/TThread.h"

using namespace rtl;

TEST(Format, Conversions) {
    // For integers the precision is a minimum number of digits and the sign is not counted, so -5
    // with %.3d gives -005. A negative int in %x or %u shows its 32-bit pattern, and %f without a
    // precision gives two decimals.
    struct Case {
        std::string expect, got;
    } cases[] = {
        {"a=5", Format("a=%d", 5)},
        {"007", Format("%.3d", 7)},
        {"-005", Format("%.3d", -5)},
        {"00002500", Format("%.8d", 2500)},
        {" 5", Format("%2d", 5)},
        {"5 |", Format("%-2d|", 5)},
        {"1A", Format("%x", 26)},
        {"001A", Format("%.4X", 26)},
        {"FFFFFFFF", Format("%x", -1)},
        {"4294967295", Format("%u", -1)},
        {"3.14", Format("%f", 3.14159)},
        {"3.142", Format("%.3f", 3.14159)},
        {"45418.297326505", Format("%15.9f", 45418.297326504629)},
        {"  1.50", Format("%6.2f", 1.5)},
        {"100%", Format("%d%%", 100)},
        {"ab", Format("%.2s", "abc")},
        {"x y", Format("%s %s", std::string("x"), "y")},
    };
    for (const auto& c : cases) EXPECT_EQ(c.expect, c.got);
}

// A literal format is checked when the call compiles: the mismatches the run-time check
// raises for do not build.
template <typename... Args>
consteval bool LiteralBuilds(std::string_view fmt) {
    // The additional Integer entry keeps the array from being empty when there are no arguments.
    // It is left out of the count passed to Fits; if it were counted, "%d %d" with one int would
    // wrongly fit.
    constexpr format_check::TArg kinds[] = {format_check::KindOf<Args>()..., format_check::TArg::Integer};
    return format_check::Fits(fmt, kinds, sizeof...(Args));
}
static_assert(!LiteralBuilds<const char*>("%d"));
static_assert(!LiteralBuilds<int>("%s"));
static_assert(!LiteralBuilds<int>("%d %d"));
static_assert(!LiteralBuilds<int>("%q"));
static_assert(!LiteralBuilds<int>("abc%"));
static_assert(!LiteralBuilds<double>("%x"));
static_assert(LiteralBuilds<int, std::string, double>("%-5.3d%%%s %15.9f"));
static_assert(LiteralBuilds<unsigned, bool, float>("%.8X %u %g"));
static_assert(LiteralBuilds<int, int>("%d"));  // an extra argument is left unused

// The five throwing calls repeat mismatches that the static assertions above refuse, here with the
// format wrapped in RuntimeFormat so that the check happens during the call.
TEST(Format, CheckedArgumentsAndUntrustedText) {
    // A format known only at run time is checked as it is used.
    EXPECT_THROW(Format(RuntimeFormat("%d"), "text"), EConvertError);
    EXPECT_THROW(Format(RuntimeFormat("%s"), 5), EConvertError);
    EXPECT_THROW(Format(RuntimeFormat("%d %d"), 5), EConvertError);
    EXPECT_THROW(Format(RuntimeFormat("%q"), 5), EConvertError);
    EXPECT_THROW(Format(RuntimeFormat("abc%"), 5), EConvertError);
    // Text that looks like a format is only ever an argument.
    EXPECT_EQ("%n%s%x", Format("%s", "%n%s%x"));
}

TEST(SysUtils, RoundHalfToEvenAndDiv) {
    EXPECT_EQ(2, Round(2.5));
    EXPECT_EQ(4, Round(3.5));
    EXPECT_EQ(-2, Round(-2.5));
    EXPECT_EQ(3, Round(2.6));
    // Division truncates toward zero and the remainder takes the sign of the dividend: -7 is -3 *
    // 2 + -1.
    EXPECT_EQ(-3, Div(-7, 2));
    EXPECT_EQ(-1, Mod(-7, 2));
    EXPECT_EQ(-1, StrToIntDef("x1", -1));
    EXPECT_EQ(31, StrToIntDef("$1F", 0));
    EXPECT_EQ("ab", Utf8Truncate("ab\xD0\xAF", 3));  // never splits a two-byte character
}

// Each integer reader keeps the rules of the texts it reads; one table per reader.
TEST(SysUtils, IntegerTexts) {
    // The value is both the default handed to the readers and the expected result of a refused
    // text, so no valid case in the tables may equal -777.
    const int64_t kNo = -777;  // "not an integer"
    // The whole text must be one number, with blanks allowed only around it and a sign only before
    // the prefix. Decimal texts are checked against the signed range, so one past INT64_MAX is
    // refused. Hexadecimal texts may fill all 64 bits: sixteen F digits give -1, while a
    // seventeenth digit is refused.
    struct StrCase {
        const char* text;
        int64_t expect;
    } whole[] = {
        {"42", 42},
        {"  -42\t", -42},
        {"+7", 7},
        {"$ff", 255},
        {"0x1F", 31},
        {"-$10", -16},
        {"$FFFFFFFFFFFFFFFF", -1},  // a hexadecimal text is a bit pattern
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", kNo},
        {"$1FFFFFFFFFFFFFFFF", kNo},
        {"", kNo},
        {"  ", kNo},
        {"-", kNo},
        {"$", kNo},
        {"0x", kNo},
        {"12a", kNo},
        {"1 2", kNo},
        {"--1", kNo},
        {"+-1", kNo},
        {"0x-5", kNo},
        {"1e3", kNo},
    };
    for (const auto& c : whole) EXPECT_EQ(c.expect, StrToIntDef(c.text, kNo)) << '"' << c.text << '"';

    // Skipped blanks and the sign count toward the end position: " \t\n-12 rest" stops at 6, after
    // three blanks and three characters of number.
    struct LeadCase {
        const char* text;
        int64_t expect;
        size_t end;  // where ScanInt stops
    } leading[] = {
        {"640x480", 640, 3},
        {" \t\n-12 rest", -12, 6},
        {"+5,", 5, 2},
        {"007", 7, 3},
        {"x1", kNo, 0},
        {"- 1", kNo, 0},
        {"", kNo, 0},
        {"99999999999999999999", kNo, 0},
        {"-9223372036854775808!", INT64_MIN, 20},
    };
    // Since v starts as kNo and pos as 0, the failing rows also prove that ScanInt leaves both
    // untouched when there is no number or it overflows.
    for (const auto& c : leading) {
        size_t pos = 0;
        int64_t v = kNo;
        EXPECT_EQ(c.expect != kNo, ScanInt(c.text, pos, v)) << c.text;
        EXPECT_EQ(c.expect, v) << c.text;
        EXPECT_EQ(c.end, pos) << c.text;
        EXPECT_EQ(c.expect, LeadingIntDef(c.text, kNo)) << c.text;
    }

    // This reader takes bare digits only: no sign, blank or prefix, and the full unsigned range.
    // Leading zeros are harmless, so "00000A1f" is 0xA1F, or 2591. On failure v is still 0.
    struct DigitsCase {
        const char* text;
        int base;
        bool ok;
        uint64_t expect;
    } digits[] = {
        {"00000A1f", 16, true, 0xA1F},
        {"123", 10, true, 123},
        {"18446744073709551615", 10, true, UINT64_MAX},
        {"18446744073709551616", 10, false, 0},
        {"", 10, false, 0},
        {"1a", 10, false, 0},
        {"+1", 10, false, 0},
        {"-1", 16, false, 0},
        {" 1", 10, false, 0},
        {"0x1", 16, false, 0},
    };
    for (const auto& c : digits) {
        uint64_t v = 0;
        EXPECT_EQ(c.ok, TryDigitsToInt(c.text, c.base, v)) << c.text;
        EXPECT_EQ(c.expect, v) << c.text;
    }

    // At most so many digits: "12:34:5x" read two at a time, then one, then none.
    const std::string_view clock = "12:34:5x";
    size_t pos = 0;
    uint64_t v = 0;
    EXPECT_EQ(2u, ScanDigits(clock, pos, 2, v));
    EXPECT_EQ(12u, v);
    // The scan does not step over separators, so the position is moved past the ':' at index 2 by
    // hand. The limit of 3 is not reached here, because the ':' at index 5 ends the number after
    // two digits.
    pos = 3;
    EXPECT_EQ(2u, ScanDigits(clock, pos, 3, v));
    EXPECT_EQ(34u, v);
    EXPECT_EQ(5u, pos);
    EXPECT_EQ(0u, ScanDigits(clock, pos, 2, v));  // ':' is not a digit: nothing moves
    EXPECT_EQ(5u, pos);
    pos = 6;
    EXPECT_EQ(1u, ScanDigits(clock, pos, 2, v));
    EXPECT_EQ(5u, v);
}

TEST(SysUtils, TextHelpers) {
    struct ReplaceCase {
        const char* text;
        const char* from;
        const char* to;
        const char* expect;
    } replaces[] = {
        {"a\r\nb\r\n", "\r\n", "\r", "a\rb\r"},
        {"aaa", "a", "aa", "aaaaaa"},  // replaced text is not searched again
        {"x~@~y", "~@~", "\n", "x\ny"},
        {"abc", "", "-", "abc"},  // an empty pattern changes nothing
        {"", "a", "b", ""},
    };
    for (const auto& c : replaces) EXPECT_EQ(c.expect, ReplaceAll(c.text, c.from, c.to)) << c.text;

    // One limit is applied in two units. "ab" plus a two-byte letter is four bytes but three
    // characters, so limit 3 drops the letter when counting bytes and keeps it when counting
    // characters. The three-byte euro sign does not fit in two bytes at all, which leaves an empty
    // text.
    struct CutCase {
        const char* text;
        size_t limit;
        const char* bytes;  // Utf8Truncate(text, limit)
        const char* chars;  // Utf8TruncateChars(text, limit)
    } cuts[] = {
        {"ab\xD0\xAF", 3, "ab", "ab\xD0\xAF"},
        {"\xD0\xAF\xD0\xAF\xD0\xAF", 2, "\xD0\xAF", "\xD0\xAF\xD0\xAF"},
        {"\xE2\x82\xAC!", 2, "", "\xE2\x82\xAC!"},
        {"abc", 0, "", ""},
        {"abc", 5, "abc", "abc"},
    };
    for (const auto& c : cuts) {
        EXPECT_EQ(c.bytes, Utf8Truncate(c.text, c.limit)) << c.text;
        EXPECT_EQ(c.chars, Utf8TruncateChars(c.text, c.limit)) << c.text;
    }

    // The literal is split before the 1 because a hexadecimal escape takes as many digits as
    // follow, and \xAF1 would be read as one escape.
    EXPECT_EQ("AZ\xD0\xAF" "1", UpperCase("aZ\xD0\xAF" "1"));  // ASCII only: UTF-8 bytes stay
    EXPECT_EQ('C', UpCase('c'));
    EXPECT_EQ('C', UpCase('C'));
    EXPECT_EQ(':', UpCase(':'));
    EXPECT_EQ('\xE0', UpCase('\xE0'));
    // Empty fields are kept, and an empty text yields one empty field rather than an empty list.
    EXPECT_EQ((std::vector<std::string>{"1", "", "3"}), SplitString("1,,3", ','));
    EXPECT_EQ((std::vector<std::string>{""}), SplitString("", ','));

    TTempProgramFolder dir;
    EXPECT_FALSE(FileExists(dir.File("f.txt")));
    EXPECT_FALSE(FileExists(""));
    dir.WriteFile("f.txt", "x");
    EXPECT_TRUE(FileExists(dir.File("f.txt")));
    EXPECT_FALSE(FileExists(dir.Path()));  // a folder is not a file
}

TEST(DateTime, EncodeDecodeAndCalendar) {
    TDateTime d = EncodeDateTime(2024, 5, 6, 7, 8, 9, 10);
    // The tolerance of 1e-9 days is about 0.09 milliseconds, well below the one-millisecond step
    // being checked.
    EXPECT_NEAR(45418.297326504629, d, 1e-9);
    int y, mo, dd, h, n, s, ms;
    DecodeDateTime(d, y, mo, dd, h, n, s, ms);
    EXPECT_EQ(2024, y);
    EXPECT_EQ(5, mo);
    EXPECT_EQ(6, dd);
    EXPECT_EQ(7, h);
    EXPECT_EQ(8, n);
    EXPECT_EQ(9, s);
    EXPECT_EQ(10, ms);
    // Day zero of the calendar is 1899-12-30, so dates are counted in days from there and the time
    // is the fraction.
    EXPECT_EQ(0.0, EncodeDate(1899, 12, 30));
    EXPECT_EQ(2, DayOfWeek(EncodeDate(2024, 5, 6)));  // a Monday
    EXPECT_EQ(1, DayOfWeek(EncodeDate(2024, 5, 5)));  // a Sunday
    EXPECT_EQ(7, DayOfWeek(0));                       // 1899-12-30 was a Saturday
    // The following year has no 29 February, so the day is held at the last one of the month.
    EXPECT_EQ(EncodeDate(2025, 2, 28), DateOf(IncYear(EncodeDate(2024, 2, 29), 1)));
    EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
    // Millisecond arithmetic stays exact across many steps.
    TDateTime t = EncodeDate(2024, 1, 1);
    // 40 ms is not an exact binary fraction of a day, so plain repeated addition could drift; a
    // thousand steps must still make exactly 40000 ms.
    for (int i = 0; i < 1000; ++i) t = IncMilliSecond(t, 40);
    EXPECT_EQ(40000, MilliSecondsBetween(t, EncodeDate(2024, 1, 1)));
    // DOS date-time round trip (two-second steps).
    TDateTime f = EncodeDateTime(2010, 7, 15, 13, 45, 20, 0);
    // The seconds are even and the milliseconds zero, so the two-second resolution loses nothing
    // and exact equality can be asked for.
    EXPECT_EQ(f, FileDateToDateTime(DateTimeToFileDate(f)));
    // Values from damaged files stay defined: held inside years 1..9999, NaN as 0.
    EXPECT_EQ(0, DateTimeToMs(std::nan("")));
    // The last valid day is 2958465 (9999-12-31) and the first is -693593 (0001-01-01). The
    // compared values lie one day outside on each side, so they must be held at the same limits as
    // the huge ones.
    EXPECT_EQ(DateTimeToMs(2958466.0), DateTimeToMs(1e300));
    EXPECT_EQ(DateTimeToMs(-693594.0), DateTimeToMs(-1e300));
    TTimeStamp ts = DateTimeToTimeStamp(d);
    // The time part counts milliseconds since midnight: 7 h is 25200000, 8 min is 480000, and
    // 9.010 s is 9010.
    EXPECT_EQ(25689010, ts.Time);
    EXPECT_EQ(d, TimeStampToDateTime(ts));
}

TEST(MemIniFile, OrderCaseAndLineEnds) {
    TMemIniFile ini;
    // The input mixes both line ends and letter cases on purpose. Lookups ignore case, while the
    // lists return sections and keys in their first order and spelling, and the written text uses
    // CR LF throughout.
    ini.SetText("[B]\nx=1\r\n[a]\nY=2\nz=3\n");
    EXPECT_EQ("2", ini.ReadString("A", "y", ""));
    EXPECT_TRUE(ini.SectionExists("b"));
    ini.WriteString("c", "k", std::string(100000, 'v'));
    EXPECT_EQ((std::vector<std::string>{"B", "a", "c"}), ini.ReadSections());
    EXPECT_EQ((std::vector<std::string>{"Y", "z"}), ini.ReadSection("A"));
    ini.DeleteKey("a", "Y");
    EXPECT_EQ("3", ini.ReadString("a", "Z", ""));
    ini.EraseSection("B");
    std::string text = ini.GetText();
    // With B erased and Y deleted, the text starts at [a], and one blank line separates it from
    // the next section.
    EXPECT_EQ(0u, text.find("[a]\r\nz=3\r\n\r\n[c]\r\nk=vvv"));
    TMemIniFile again;
    again.SetText(text);
    EXPECT_EQ(100000u, again.ReadString("C", "K", "").size());
}

namespace {
// Longer than any test may run: a thread asleep for it is only ever woken by Terminate.
constexpr unsigned kLongSleepMs = 3600u * 1000u;

// Counts its passes, so a test can tell a thread that never started, one that ran once and one
// that kept looping.
class TCountThread : public TThread {
public:
    std::atomic<int> loops{0};
    // The thread is stopped here and not left to the base destructor, because Execute uses loops,
    // which is destroyed before the base destructor runs.
    ~TCountThread() override { TerminateAndWait(); }

protected:
    void Execute() override {
        while (!Terminated()) {
            ++loops;
            SleepUnlessTerminated(kLongSleepMs);
        }
    }
};

// Records where the synchronized function ran and what Synchronize returned. Each flag starts
// opposite to the value that matters: ran must be set to true by a successful call, and result
// must be set to false by a refused one.
class TSyncThread : public TThread {
public:
    std::atomic<bool> ran{false};
    std::atomic<bool> result{true};
    ~TSyncThread() override { TerminateAndWait(); }

protected:
    void Execute() override { result = Synchronize([this] { ran = IsMainThread(); }); }
};
}  // namespace

TEST(Thread, SuspendedUntilResumeAndStopsPromptly) {
    TCountThread t;
    // The pause gives a thread that started too early time to show itself in the counter.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0, t.loops.load());
    t.Resume();
    while (t.loops.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The thread sleeps for an hour after its first loop: Terminate must wake it.
    t.TerminateAndWait();
    EXPECT_TRUE(t.Finished());
    // The woken thread tests Terminated before counting again, so exactly one pass is expected.
    EXPECT_EQ(1, t.loops.load());
}

TEST(Thread, SynchronizeRunsOnMainThreadWhileItWaits) {
    TSyncThread t;
    t.Resume();
    // A plain join would hang here: the worker waits for the main thread to run its function while
    // the main thread waits for the worker.
    t.WaitFor();  // serves the request while waiting
    EXPECT_TRUE(t.ran.load());
    EXPECT_TRUE(t.result.load());
}

TEST(Thread, SynchronizeAfterLoopEndedReturnsWithoutRunning) {
    // The loop is marked as ended before the thread starts, so its request is refused rather than
    // left waiting. The reset comes only after WaitFor, or the thread might see the normal state
    // again.
    MainLoopEnded();
    TSyncThread t;
    t.Resume();
    t.WaitFor();
    ResetMainLoopState();
    EXPECT_FALSE(t.ran.load());
    EXPECT_FALSE(t.result.load());
}

TEST(Sync, EventsAndWriterReentrantLock) {
    // The first argument selects manual reset and the second the initial state. A manual event
    // stays signaled through repeated waits, while a successful wait on the other kind uses the
    // signal up.
    TEvent manual(true, false), autoReset(false, true);
    EXPECT_EQ(TWaitResult::wrTimeout, manual.WaitFor(1));
    manual.SetEvent();
    EXPECT_EQ(TWaitResult::wrSignaled, manual.WaitFor(0));
    EXPECT_EQ(TWaitResult::wrSignaled, manual.WaitFor(0));
    EXPECT_EQ(TWaitResult::wrSignaled, autoReset.WaitFor(0));
    EXPECT_EQ(TWaitResult::wrTimeout, autoReset.WaitFor(0));

    TMultiReadExclusiveWriteSynchronizer rw;
    rw.BeginWrite();
    rw.BeginWrite();  // nests
    rw.BeginRead();   // a writer may read
    std::atomic<bool> otherGotRead{false};
    // The competing reader needs a thread of its own, because the thread that holds the write lock
    // is allowed to read.
    std::thread reader([&] {
        rw.BeginRead();
        otherGotRead = true;
        rw.EndRead();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(otherGotRead.load());
    rw.EndRead();
    rw.EndWrite();
    // Two BeginWrite calls need two EndWrite calls: after the first one the lock is still held and
    // the reader must stay blocked.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(otherGotRead.load());
    rw.EndWrite();
    reader.join();
    EXPECT_TRUE(otherGotRead.load());
}

// More parts than one system call takes: every byte lands in order.
TEST(FileStream, GatheredWriteOfManyParts) {
    TTempProgramFolder folder;
    const std::string path = folder.Path() + "gather.bin";
    TFileStream f;
    ASSERT_TRUE(f.OpenFile(path, TFileStream::fmCreate, true));
    std::vector<std::vector<uint8_t>> parts;
    std::vector<iovec> v;
    // The write begins at offset 7 of a new file, so the gap before it reads back as seven zero
    // bytes.
    std::vector<uint8_t> expect(7, 0);
    for (int i = 0; i < 3000; ++i) {
        // Sizes cycle through 0 to 4, so 3000 parts hold 6000 bytes and the finished file has
        // 6007.
        parts.emplace_back(size_t(i % 5), static_cast<uint8_t>(i));  // empty parts included
        expect.insert(expect.end(), parts.back().begin(), parts.back().end());
    }
    // The entries only point into parts, which must stay alive and unchanged until the write is
    // done.
    for (auto& p : parts) v.push_back({p.data(), p.size()});
    ASSERT_TRUE(f.WriteAtV(7, v.data(), int(v.size())));
    std::vector<uint8_t> got(expect.size());
    ASSERT_TRUE(f.ReadAt(0, got.data(), got.size()));
    EXPECT_EQ(got, expect);
    TFileStream ro;
    ASSERT_TRUE(ro.OpenFile(path, TFileStream::fmOpenRead, false));
    EXPECT_FALSE(ro.WriteAtV(0, v.data(), int(v.size())));
}

// A failed call keeps its error number, so a caller can tell a missing file, one in use, a
// read past the end and a write to a read-only file apart.
TEST(FileStream, AFailedCallKeepsItsErrorNumber) {
    TTempProgramFolder folder;
    const std::string path = folder.Path() + "errors.bin";
    TFileStream missing;
    EXPECT_FALSE(missing.OpenFile(path, TFileStream::fmOpenRead, false));
    EXPECT_EQ(missing.LastError(), ENOENT);
    TFileStream f;
    ASSERT_TRUE(f.OpenFile(path, TFileStream::fmCreate, true));
    EXPECT_EQ(f.LastError(), 0);
    TFileStream second;
    // The first stream is still open and holds the file, so a second open that also asks for
    // exclusive use fails at once instead of waiting.
    EXPECT_FALSE(second.OpenFile(path, TFileStream::fmOpenReadWrite, true));
    EXPECT_EQ(second.LastError(), EWOULDBLOCK);
    uint8_t b[4] = {1, 2, 3, 4};
    ASSERT_TRUE(f.WriteAt(0, b, sizeof b));
    // Only two of the four requested bytes exist past offset 2. A short read sets no system error
    // by itself, so the stream reports EIO for it.
    EXPECT_FALSE(f.ReadAt(2, b, sizeof b));
    EXPECT_EQ(f.LastError(), EIO);
    TFileStream ro;
    ASSERT_TRUE(ro.OpenFile(path, TFileStream::fmOpenRead, false));
    EXPECT_FALSE(ro.WriteAt(0, b, sizeof b));
    EXPECT_EQ(ro.LastError(), EBADF);
}
