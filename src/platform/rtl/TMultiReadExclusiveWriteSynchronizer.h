// Many readers or one writer. The writer may take the write lock again and may read while
// it writes (both nest); a reader must not ask for the write lock.
#pragma once

#include <atomic>
#include <shared_mutex>
#include <thread>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace rtl {

// Lock holders keep it for microseconds (one frame, one group of pictures), so a waiter first
// spins briefly instead of going to sleep at once: a sleep and wake-up costs more than the wait.
inline void SpinPause() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

class TMultiReadExclusiveWriteSynchronizer {
    static constexpr int kSpins = 2000;

public:
    void BeginRead() {
        if (fWriter.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            ++fDepth;
            return;
        }
        for (int i = 0; i < kSpins; ++i) {
            if (fLock.try_lock_shared()) return;
            SpinPause();
        }
        fLock.lock_shared();
    }
    bool TryBeginRead() {
        if (fWriter.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            ++fDepth;
            return true;
        }
        return fLock.try_lock_shared();
    }
    void EndRead() {
        if (fWriter.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            --fDepth;
            return;
        }
        fLock.unlock_shared();
    }
    // Returns true (the Delphi result: no other writer slipped in between).
    bool BeginWrite() {
        if (fWriter.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            ++fDepth;
            return true;
        }
        bool locked = false;
        for (int i = 0; i < kSpins && !locked; ++i) {
            locked = fLock.try_lock();
            if (!locked) SpinPause();
        }
        if (!locked) fLock.lock();
        fWriter.store(std::this_thread::get_id(), std::memory_order_relaxed);
        fDepth = 1;
        return true;
    }
    bool TryBeginWrite() {
        if (fWriter.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            ++fDepth;
            return true;
        }
        if (!fLock.try_lock()) return false;
        fWriter.store(std::this_thread::get_id(), std::memory_order_relaxed);
        fDepth = 1;
        return true;
    }
    void EndWrite() {
        if (--fDepth == 0) {
            fWriter.store(std::thread::id(), std::memory_order_relaxed);
            fLock.unlock();
        }
    }
    bool IsWriter() const { return fWriter.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

private:
    std::shared_mutex fLock;
    std::atomic<std::thread::id> fWriter{};
    int fDepth = 0;  // touched by the writer only
};

// Scoped guards.
class TReadGuard {
public:
    explicit TReadGuard(TMultiReadExclusiveWriteSynchronizer& s) : f(s) { f.BeginRead(); }
    ~TReadGuard() { f.EndRead(); }
    TReadGuard(const TReadGuard&) = delete;
    TReadGuard& operator=(const TReadGuard&) = delete;

private:
    TMultiReadExclusiveWriteSynchronizer& f;
};

class TWriteGuard {
public:
    explicit TWriteGuard(TMultiReadExclusiveWriteSynchronizer& s) : f(s) { f.BeginWrite(); }
    ~TWriteGuard() { f.EndWrite(); }
    TWriteGuard(const TWriteGuard&) = delete;
    TWriteGuard& operator=(const TWriteGuard&) = delete;

private:
    TMultiReadExclusiveWriteSynchronizer& f;
};

}  // namespace rtl
