// Manual- and auto-reset events with timed waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace rtl {

constexpr uint32_t INFINITE = 0xFFFFFFFFu;

enum class TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

class TEvent {
public:
    explicit TEvent(bool manualReset = true, bool initialState = false)
        : fManual(manualReset), fState(initialState) {}
    void SetEvent() {
        {
            std::lock_guard<std::mutex> l(fMutex);
            fState = true;
        }
        // A manual event stays set, so every waiter may pass; an auto event lets one through, so
        // waking one is enough.
        if (fManual) fCv.notify_all();
        else fCv.notify_one();
    }
    void ResetEvent() {
        std::lock_guard<std::mutex> l(fMutex);
        fState = false;
    }
    bool IsSet() {
        std::lock_guard<std::mutex> l(fMutex);
        return fState;
    }
    // The flag is tested before sleeping, so an earlier SetEvent is not missed, and again after
    // spurious wakeups. A timeout of 0 just polls.
    TWaitResult WaitFor(uint32_t timeoutMs = INFINITE) {
        std::unique_lock<std::mutex> l(fMutex);
        if (timeoutMs == INFINITE) {
            fCv.wait(l, [&] { return fState; });
        } else if (!fCv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return fState; })) {
            return TWaitResult::wrTimeout;
        }
        // Clearing under the same lock lets one waiter consume the signal; several SetEvent calls
        // before that count as one.
        if (!fManual) fState = false;
        return TWaitResult::wrSignaled;
    }

private:
    bool fManual;
    bool fState;
    std::mutex fMutex;
    std::condition_variable fCv;
};

}  // namespace rtl
