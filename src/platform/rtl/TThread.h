// A thread in the station's manner: created suspended, started with Resume, asked to stop
// with Terminate and joined with WaitFor. A derived class must call TerminateAndWait() in
// its own destructor, so Execute never runs on a half-destroyed object.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace rtl {

enum class TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

class TThread {
public:
    explicit TThread(bool createSuspended = true);
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts the thread the first time; later calls do nothing.
    void Resume();
    void Start() { Resume(); }
    void Terminate();
    bool Terminated() const { return fTerminated.load(std::memory_order_acquire); }
    // Joins the thread (returns at once when it never started). On the main thread the
    // wait serves Synchronize requests, so a thread synchronizing with it cannot deadlock.
    int WaitFor();
    void TerminateAndWait() {
        Terminate();
        WaitFor();
    }
    bool Started() const { return fStarted.load(); }
    bool Finished() const { return fFinished.load(); }
    int ReturnValue() const { return fReturnValue; }
    uint64_t ThreadID() const { return fThreadId.load(); }
    void SetPriority(TThreadPriority p) { fPriority = p; }
    TThreadPriority Priority() const { return fPriority; }
    // The text of an exception that left Execute, empty when none did.
    std::string FatalException() const;

    // Sleeps up to ms milliseconds; returns early (false) once the thread is terminated.
    bool SleepUnlessTerminated(unsigned ms);

    static uint64_t CurrentThreadId();

protected:
    virtual void Execute() = 0;
    // Called by Terminate, after the flag is set (to wake a thread blocked elsewhere).
    virtual void TerminatedSet() {}
    bool Synchronize(const std::function<void()>& work);
    void SetReturnValue(int v) { fReturnValue = v; }

private:
    void Run();

    std::thread fThread;
    std::atomic<bool> fStarted{false};
    std::atomic<bool> fFinished{false};
    std::atomic<bool> fTerminated{false};
    std::atomic<uint64_t> fThreadId{0};
    int fReturnValue = 0;
    TThreadPriority fPriority = TThreadPriority::tpNormal;
    mutable std::mutex fMutex;
    std::mutex fJoinMutex;
    std::condition_variable fCv;
    std::string fFatal;
};

}  // namespace rtl
