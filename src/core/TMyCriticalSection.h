// The station's named lock: re-entrant like a Windows critical section, and reporting its
// creation and contention to the trace (category 10) when tracing is on.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class TMyCriticalSection {
public:
    explicit TMyCriticalSection(std::string name);
    virtual ~TMyCriticalSection() = default;
    TMyCriticalSection(const TMyCriticalSection&) = delete;
    TMyCriticalSection& operator=(const TMyCriticalSection&) = delete;

    virtual void Acquire();
    virtual void Release();
    bool TryEnter();
    void Enter() { Acquire(); }
    void Leave() { Release(); }
    const std::string& Name() const { return fName; }
    // Diagnostics: the owning thread (0 when free) and the nesting count.
    uint64_t OwningThread() const { return fOwner.load(); }
    int LockCount() const { return fCount.load(); }

    // std::lock_guard support.
    void lock() { Acquire(); }
    void unlock() { Release(); }
    bool try_lock() { return TryEnter(); }

private:
    std::string fName;
    std::recursive_mutex fMutex;
    std::atomic<uint64_t> fOwner{0};
    std::atomic<int> fCount{0};
};
