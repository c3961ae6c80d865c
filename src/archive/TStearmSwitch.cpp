/*
 * Holds the status, locking and pausing that the archive engine thread shares with its callers.
 * Callers change atomic state and signal fWake; the thread grants a pause through ConfirmPause, or
 * SetPaused and WaitPaused grant it themselves when no thread runs. TPauseGuard wraps that
 * exchange for a scope.
 */
#include "archive/TStearmSwitch.h"

#include <chrono>
#include <thread>

#include "core/SysGlobal.h"
#include "core/TSystemTimer.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"

namespace {

// Day 5, month 3 of 2024 at 07:08:09 gives "05.03.2024 07:08:09".
std::string DateTimeText(rtl::TDateTime dt) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    rtl::TSystemTime st;
    if (!rtl::TryDecodeDateTime(dt, st)) return "00.00.0000 00:00:00";
    rtl::DecodeDateTime(dt, y, mo, d, h, mi, s, ms);
    return rtl::Format("%.2d.%.2d.%.4d %.2d:%.2d:%.2d", d, mo, y, h, mi, s);
}

}  // namespace

TStearmSwitch::TStearmSwitch() : rtl::TThread(true) {
    fIn.Configure(TFrameBufferList::kReferRings, kRingSize, kMaxFrame);
    fOut.Configure(TFrameBufferList::kOwnRings, kRingSize, kMaxFrame);
}

TStearmSwitch::~TStearmSwitch() { TerminateAndWait(); }

std::string TStearmSwitch::StatusText() const {
    std::lock_guard<std::mutex> l(fTextLock);
    return fStatusText;
}

// The text is stored before the status, so a thread that sees the new status does not read the
// older text. An empty message keeps the previous text.
void TStearmSwitch::SetStatus(uint32_t Value, const std::string& Message) {
    if (!Message.empty()) {
        std::string text = "[" + DateTimeText(GetNow()) + "] " + "TFileStreamSwitch" + ":" + Message;
        std::lock_guard<std::mutex> l(fTextLock);
        fStatusText = std::move(text);
    }
    fStatus.store(Value);
}

// Only the first "%s" is replaced: "Disk %s full" with "D" gives "Disk D full", while "Disk full"
// gives "Disk full D".
std::string TStearmSwitch::MessageText(uint32_t Code, const std::string& Detail) {
    std::string text = HardwareMessageText(Code);
    size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, Detail);
    else if (!Detail.empty()) text += " " + Detail;
    return text;
}

void TStearmSwitch::Lock() {
    fLockCS.Acquire();
    fLockCount.fetch_add(1);
}

void TStearmSwitch::Unlock() {
    // Only the holder can see a count above 0 here: the count moves under the lock.
    if (fLockCS.OwningThread() != rtl::TThread::CurrentThreadId() || fLockCount.load() <= 0) return;
    fLockCount.fetch_sub(1);
    fLockCS.Release();
}

bool TStearmSwitch::Activate(bool Run) {
    if (HasStatus(SW_FATAL)) return false;
    if (!HasStatus(SW_INITIALIZED)) return false;
    if (Run) {
        SetStatusMsg(SW_RUNNING, 0x1205);
        if (Started()) fPaused.store(TPauseState::Running);  // started again after a stop: run on
        Resume();
    } else {
        SetStatusMsg(SW_INITIALIZED, 0x1204);
    }
    return true;
}

void TStearmSwitch::SetPaused(bool On) {
    if (On) {
        TPauseState running = TPauseState::Running;
        // Only Running moves to Asked, so a repeated request cannot turn a confirmed pause back
        // into a waiting one.
        if (!fPaused.compare_exchange_strong(running, TPauseState::Asked)) return;
        if (!IsRunningThread() || fIn.Count() == 0) fPaused.store(TPauseState::Paused);
        fWake.SetEvent();
    } else {
        fPaused.store(TPauseState::Running);
        fWake.SetEvent();
    }
}

bool TStearmSwitch::WaitPaused(unsigned SleepMs, unsigned LimitMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(LimitMs);
    while (!IsPaused()) {
        if (LimitMs > 0 && std::chrono::steady_clock::now() >= until) return false;
        if (fPaused.load() == TPauseState::Running) return false;  // the pause was taken back meanwhile
        if (!IsRunningThread()) {
            // No thread is left to call ConfirmPause, so the waiter does it. The exchange changes
            // only Asked, so a SetPaused(false) made meanwhile is kept.
            TPauseState asked = TPauseState::Asked;
            fPaused.compare_exchange_strong(asked, TPauseState::Paused);
            continue;
        }
        if (rtl::IsMainThread()) rtl::ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(SleepMs));
    }
    return true;
}

// With nested guards the outer has fWas false and the inner true, so the engine runs on only when
// the outer ends. After a timeout Paused() is false, yet the request stands until the guard ends.
TPauseGuard::TPauseGuard(TStearmSwitch* Engine, unsigned SleepMs, unsigned LimitMs) : fEngine(Engine) {
    if (!fEngine) return;
    // A pause asked but not yet confirmed belongs to an outer caller, who ends it.
    fWas = fEngine->PauseState() != TPauseState::Running;
    fEngine->SetPaused(true);
    fPaused = fEngine->WaitPaused(SleepMs, LimitMs);
}

TPauseGuard::~TPauseGuard() {
    if (fEngine) fEngine->SetPaused(fWas);
}
