#include "core/TSystemTimer.h"

#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "platform/rtl/SysUtils.h"

std::atomic<TSystemTimer*> GlobalSystemTimer{nullptr};

namespace {
std::shared_mutex gClockLock;  // guards gClock and the life of GlobalSystemTimer for readers
std::shared_ptr<TClockSource> gClock;

rtl::TSystemTime SourceLocalTime() {
    if (gClock) return gClock->LocalTime();
    return rtl::SystemLocalTime();
}
uint32_t SourceTicks() {
    if (gClock) return gClock->Ticks();
    return rtl::SystemTicks();
}
}  // namespace

rtl::TSystemTime TManualClock::LocalTime() {
    int64_t ms = fNowMs.load();
    if (uint32_t s = fAutoStep.load()) {
        ms = fNowMs.fetch_add(s) + s;
        fTicks.fetch_add(s);
    }
    rtl::TSystemTime st;
    rtl::TryDecodeDateTime(rtl::MsToDateTime(ms), st);
    return st;
}

void SetClockSource(std::shared_ptr<TClockSource> source) {
    std::unique_lock<std::shared_mutex> l(gClockLock);
    gClock = std::move(source);
}

std::shared_ptr<TClockSource> GetClockSource() {
    std::shared_lock<std::shared_mutex> l(gClockLock);
    return gClock;
}

TSystemTimer::TSystemTimer() : rtl::TThread(true) {
    std::unique_lock<std::shared_mutex> l(gClockLock);
    if (GlobalSystemTimer.load())
        throw rtl::Exception("GlobalSystemTimer was created. Can't make it more one time");
    fTicks = SourceTicks();
    fLocalTime = SourceLocalTime();
    fNow = rtl::SystemTimeToDateTime(fLocalTime);
    SetPriority(rtl::TThreadPriority::tpTimeCritical);
    GlobalSystemTimer.store(this);
    l.unlock();
    Resume();
}

TSystemTimer::~TSystemTimer() {
    TerminateAndWait();
    std::unique_lock<std::shared_mutex> l(gClockLock);
    if (GlobalSystemTimer.load() == this) GlobalSystemTimer.store(nullptr);
}

void TSystemTimer::Refresh() {
    std::lock_guard<std::mutex> one(fRefreshLock);
    rtl::TSystemTime st;
    uint32_t ticks;
    {
        std::shared_lock<std::shared_mutex> l(gClockLock);
        st = SourceLocalTime();
        ticks = SourceTicks();
    }
    rtl::TDateTime now = rtl::SystemTimeToDateTime(st);
    rtl::TWriteGuard g(fSync);
    fLocalTime = st;
    fTicks = ticks;
    fNow = now;
}

void TSystemTimer::Execute() {
    while (!Terminated()) {
        Refresh();
        SleepUnlessTerminated(40);
    }
}

rtl::TDateTime TSystemTimer::GetNow() {
    rtl::TReadGuard g(fSync);
    return fNow;
}

uint32_t TSystemTimer::GetTicks() {
    rtl::TReadGuard g(fSync);
    return fTicks;
}

uint32_t TSystemTimer::TicksElapsed(uint32_t& stamp) {
    rtl::TReadGuard g(fSync);
    uint32_t d = fTicks - stamp;
    stamp = fTicks;
    return d;
}

uint32_t TSystemTimer::TicksSince(uint32_t& now, uint32_t stamp) {
    rtl::TReadGuard g(fSync);
    now = fTicks;
    return fTicks - stamp;
}

rtl::TDateTime GetNow() {
    std::shared_lock<std::shared_mutex> l(gClockLock);
    if (TSystemTimer* t = GlobalSystemTimer.load()) return t->GetNow();
    return rtl::SystemTimeToDateTime(SourceLocalTime());
}

uint32_t GetTicks() {
    std::shared_lock<std::shared_mutex> l(gClockLock);
    if (TSystemTimer* t = GlobalSystemTimer.load()) return t->GetTicks();
    return SourceTicks();
}

uint32_t TicksElapsed(uint32_t& stamp) {
    uint32_t now = GetTicks();
    uint32_t d = now - stamp;
    stamp = now;
    return d;
}

bool WaitForNewTime(rtl::TDateTime last, unsigned timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (GetNow() == last) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
