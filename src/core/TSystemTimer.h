// The clock thread: a cached local date-time and millisecond tick count refreshed every
// 40 ms, read by every thread without a system call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/rtl/TDateTime.h"
#include "platform/rtl/TMultiReadExclusiveWriteSynchronizer.h"
#include "platform/rtl/TThread.h"

// Where the clock thread reads the time. Tests install a manual clock.
class TClockSource {
public:
    virtual ~TClockSource() = default;
    virtual rtl::TSystemTime LocalTime() = 0;
    virtual uint32_t Ticks() = 0;
};

// A clock that moves only when told (and, optionally, by a fixed step on every read).
class TManualClock : public TClockSource {
public:
    explicit TManualClock(rtl::TDateTime now = 0, uint32_t ticks = 0) : fNowMs(rtl::DateTimeToMs(now)), fTicks(ticks) {}
    rtl::TSystemTime LocalTime() override;
    uint32_t Ticks() override { return fTicks.load(); }
    void SetNow(rtl::TDateTime now) { fNowMs.store(rtl::DateTimeToMs(now)); }
    void SetTicks(uint32_t t) { fTicks.store(t); }
    // Moves both the time and the tick count on.
    void Advance(uint32_t ms) {
        fNowMs.fetch_add(ms);
        fTicks.fetch_add(ms);
    }
    // Every LocalTime read advances the clock by this many milliseconds (0: never).
    void SetAutoStep(uint32_t ms) { fAutoStep.store(ms); }

private:
    std::atomic<int64_t> fNowMs;
    std::atomic<uint32_t> fTicks;
    std::atomic<uint32_t> fAutoStep{0};
};

// Installs the clock source of the process (nullptr: the system clock).
void SetClockSource(std::shared_ptr<TClockSource> source);
std::shared_ptr<TClockSource> GetClockSource();

class TSystemTimer : public rtl::TThread {
public:
    // Raises when an instance exists already; otherwise refreshes once and starts.
    TSystemTimer();
    ~TSystemTimer() override;

    rtl::TDateTime GetNow();
    uint32_t GetTicks();
    // fTicks - stamp (wrapping), and stores fTicks into stamp.
    uint32_t TicksElapsed(uint32_t& stamp);
    // Stores fTicks into now and returns fTicks - stamp (wrapping).
    uint32_t TicksSince(uint32_t& now, uint32_t stamp);
    // Reads the clock source into the cache (the thread does this every 40 ms).
    void Refresh();

protected:
    void Execute() override;

private:
    uint32_t fTicks = 0;
    rtl::TSystemTime fLocalTime;
    rtl::TDateTime fNow = 0;
    rtl::TMultiReadExclusiveWriteSynchronizer fSync;
    // One refresh at a time (the clock thread's and a direct call), so a reading taken earlier
    // is never stored over a later one and the cached clock never goes back.
    std::mutex fRefreshLock;
};

extern std::atomic<TSystemTimer*> GlobalSystemTimer;

// The cached values when the clock thread runs, else read from the clock source.
rtl::TDateTime GetNow();
uint32_t GetTicks();
uint32_t TicksElapsed(uint32_t& stamp);
// Waits, in short sleeps, until the time differs from `last`; false after timeoutMs.
bool WaitForNewTime(rtl::TDateTime last, unsigned timeoutMs = 2000);
