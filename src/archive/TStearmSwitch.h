// TStearmSwitch: the base of the archive engine thread (TFileStreamSwitch). It holds what
// every archive engine has: the status word and its text, the engine lock
// "TStearmSwitch.fLockCS" with its nesting count, the two frame-ring lists (In: the rings
// the recording pass reads, one per registered channel; Out: kept empty) and the pause
// handshake.
//
// Status word: one value at a time, tested by bits ($0100 disks set, $0200 initialized,
// $0400 running, $1000 an error whose text the database dialog shows, $2000 fatal). The
// status text reads "[date-time] TFileStreamSwitch:message".
//
// Pause handshake (every user-interface operation that touches archive files):
//   keep IsPaused(); SetPaused(true); wait until IsPaused() (WaitPaused does it, pumping
//   messages on the main thread); work; SetPaused(kept). TPauseGuard does all of it and
//   puts the kept state back on every exit path.
// Pause state (TPauseState): Running, Asked, Paused. SetPaused(true) goes Running -> Asked,
// and to Paused at once when the thread does not run or the In list has no ring; the
// recording pass turns Asked into Paused after it has closed every recording file.
// SetPaused(false) goes back to Running.
//
// Threads: status, status text and pause state are read and written from the main thread
// and the engine thread (atomics and a small lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "channels/TFrameBufferList.h"
#include "core/TMyCriticalSection.h"
#include "platform/rtl/TEvent.h"
#include "platform/rtl/TThread.h"

// Status values.
constexpr uint32_t SW_CLEARED = 0x0000;
constexpr uint32_t SW_DISKS_SET = 0x0100;
constexpr uint32_t SW_DISK_CREATED = 0x0101;
constexpr uint32_t SW_DISK_REMOVED = 0x0102;
constexpr uint32_t SW_INITIALIZED = 0x0200;
constexpr uint32_t SW_RUNNING = 0x0400;
constexpr uint32_t SW_STOPPED = 0x0800;
constexpr uint32_t SW_ERROR = 0x1000;
constexpr uint32_t SW_DISKLIST_ERROR = 0x1001;
constexpr uint32_t SW_COMMAND_ERROR = 0x1002;
constexpr uint32_t SW_FILE_ERROR = 0x1004;
constexpr uint32_t SW_FORMAT_ERROR = 0x1008;
constexpr uint32_t SW_FATAL = 0x2000;

// The pause handshake's states, with their numbers.
enum class TPauseState : int { Running = 0, Asked = 1, Paused = 2 };

class TStearmSwitch : public rtl::TThread {
public:
    static constexpr int32_t kRingSize = 256000;
    static constexpr int32_t kMaxFrame = 1024;

    // Created suspended, with both ring lists configured.
    TStearmSwitch();
    ~TStearmSwitch() override;

    // --- Status ----------------------------------------------------------------------------
    uint32_t Status() const { return fStatus.load(); }
    bool HasStatus(uint32_t Mask) const { return (fStatus.load() & Mask) != 0; }
    std::string StatusText() const;
    // Sets the value; a non-empty message also sets the text "[now] TFileStreamSwitch:message".
    void SetStatus(uint32_t Value, const std::string& Message = {});
    // The message table's text of Code with Detail in place of "%s" (appended when the text
    // has none).
    static std::string MessageText(uint32_t Code, const std::string& Detail = {});
    void SetStatusMsg(uint32_t Value, uint32_t Code, const std::string& Detail = {}) {
        SetStatus(Value, MessageText(Code, Detail));
    }
    virtual const char* ClassName() const { return "TStearmSwitch"; }

    // --- Engine lock -----------------------------------------------------------------------
    void Lock();
    void Unlock();
    int LockCount() const { return fLockCount.load(); }
    TMyCriticalSection& LockCS() { return fLockCS; }

    // --- Ring lists ------------------------------------------------------------------------
    TFrameBufferList& InBuffers() { return fIn; }
    TFrameBufferList& OutBuffers() { return fOut; }

    // --- Start ----------------------------------------------------------------------------
    // Fatal or not initialized: false. Run: status $0400 and the thread started (a paused
    // engine that is started again runs on); otherwise status $0200.
    virtual bool Activate(bool Run);
    // The thread has been started and has not ended.
    bool IsRunningThread() const { return Started() && !Finished(); }

    // --- Pause handshake -------------------------------------------------------------------
    void SetPaused(bool On);
    bool IsPaused() const { return fPaused.load() == TPauseState::Paused; }
    TPauseState PauseState() const { return fPaused.load(); }
    // Waits until paused, pumping messages on the main thread and sleeping SleepMs between
    // looks; ends (setting the paused state) when the thread is no longer running. With
    // LimitMs above 0 it gives up (false) after that long.
    bool WaitPaused(unsigned SleepMs = 1, unsigned LimitMs = 0);

    // The number of loop turns the thread has made (diagnostics and tests).
    uint64_t PassCount() const { return fPasses.load(); }

protected:
    void TerminatedSet() override { fWake.SetEvent(); }
    // Sleeps up to Ms; returns early when woken (pause asked, terminate).
    void WaitWake(unsigned Ms) { fWake.WaitFor(Ms); }
    // Engine thread: a pause asked becomes paused.
    void ConfirmPause() {
        TPauseState asked = TPauseState::Asked;
        fPaused.compare_exchange_strong(asked, TPauseState::Paused);
    }

    TMyCriticalSection fLockCS{"TStearmSwitch.fLockCS"};
    std::atomic<int> fLockCount{0};
    TFrameBufferList fIn;
    TFrameBufferList fOut;
    std::atomic<TPauseState> fPaused{TPauseState::Running};
    std::atomic<uint64_t> fPasses{0};
    rtl::TEvent fWake{false, false};

private:
    std::atomic<uint32_t> fStatus{0};
    mutable std::mutex fTextLock;
    std::string fStatusText;
};

// Holds the engine lock for a scope; an exception cannot leave it taken.
class TEngineLock {
public:
    explicit TEngineLock(TStearmSwitch& Engine) : fEngine(Engine) { fEngine.Lock(); }
    ~TEngineLock() { fEngine.Unlock(); }
    TEngineLock(const TEngineLock&) = delete;
    TEngineLock& operator=(const TEngineLock&) = delete;

private:
    TStearmSwitch& fEngine;
};

// Pauses the engine for a scope and puts the previous pause state back on every exit. A
// guard opened while another pause request is still waiting for the engine (a message
// pumped by that wait) counts the pause as kept: it leaves that request standing.
class TPauseGuard {
public:
    explicit TPauseGuard(TStearmSwitch* Engine, unsigned SleepMs = 1, unsigned LimitMs = 0);
    ~TPauseGuard();
    TPauseGuard(const TPauseGuard&) = delete;
    TPauseGuard& operator=(const TPauseGuard&) = delete;
    bool Paused() const { return fPaused; }

private:
    TStearmSwitch* fEngine;
    bool fWas = false;
    bool fPaused = false;
};
