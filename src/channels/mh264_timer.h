// A periodic timer whose OnTimer runs on the main thread. A periodic timerfd drives a timer
// thread; each expiry stores the tick times and hands one call to the main thread. Ticks
// that come while the main thread is busy collapse into one, and the timer thread never
// waits for the main thread, so shutting down cannot hang on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TThread.h"

class EHiResTimer : public rtl::Exception {
public:
    using rtl::Exception::Exception;
};

using TNotifyEvent = std::function<void(void* sender)>;

class THiResTimer;

class TTimerThread : public rtl::TThread {
public:
    TTimerThread(THiResTimer* timer, int timerFd, int wakeFd);
    ~TTimerThread() override;

protected:
    void Execute() override;
    void TerminatedSet() override;

private:
    THiResTimer* fTimer;
    int fTimerFd, fWakeFd;
};

class THiResTimer {
public:
    THiResTimer();
    ~THiResTimer();
    THiResTimer(const THiResTimer&) = delete;
    THiResTimer& operator=(const THiResTimer&) = delete;

    bool Enabled() const { return fEnabled; }
    void SetTimerEnabled(bool value);
    void SetEnabled(bool value) { SetTimerEnabled(value); }
    uint32_t IntervalMS() const { return fIntervalMS; }
    void SetIntervalMS(uint32_t ms) { fIntervalMS = ms; }
    int32_t ResolutionMS() const { return fResolutionMS; }
    void SetResolutionMS(int32_t ms) { fResolutionMS = ms; }
    void SetOnTimer(TNotifyEvent handler);

    // Microseconds of the monotonic clock.
    static int64_t GetTickUS();
    int64_t TimeTillEndUS() const;
    int64_t TimeSincePrevUS() const;
    uint64_t TickCount() const { return fTicks.load(); }

private:
    friend class TTimerThread;
    void Tick();  // on the timer thread

    // Shared with the calls posted to the main thread, which may outlive the timer.
    struct TShared {
        std::mutex lock;
        bool alive = true;
        bool pending = false;
        TNotifyEvent onTimer;
        void* sender = nullptr;
    };

    bool fEnabled = false;
    uint32_t fIntervalMS = 100;
    int32_t fResolutionMS = 100;
    std::atomic<int64_t> fLastTick{0}, fPrevTick{0};
    std::atomic<uint64_t> fTicks{0};
    std::shared_ptr<TShared> fShared;
    std::unique_ptr<TTimerThread> fThread;
    int fTimerFd = -1, fWakeFd = -1;
};
