/*
 * Runs a derived class's Execute on its own std::thread. Stopping is cooperative: Terminate sets a
 * flag and wakes sleepers, but Execute has to notice it and return. fMutex and fCv carry both the
 * terminate and the finish signal, and an exception that leaves Execute is kept as text instead of
 * ending the process.
 */
#include "platform/rtl/TThread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <exception>

#include "platform/rtl/MainThread.h"

namespace rtl {

TThread::TThread(bool createSuspended) {
    if (!createSuspended) Resume();
}

TThread::~TThread() {
    Terminate();
    if (fThread.joinable()) {
        if (std::this_thread::get_id() == fThread.get_id()) fThread.detach();
        else WaitFor();
    }
}

void TThread::Resume() {
    bool expected = false;
    // The exchange lets one caller through, so concurrent calls cannot start two threads.
    if (!fStarted.compare_exchange_strong(expected, true)) return;
    fThread = std::thread([this] { Run(); });
}

void TThread::Terminate() {
    {
        // Setting the flag under the mutex closes the gap between a sleeper's test and its wait,
        // where a notification would be lost.
        std::lock_guard<std::mutex> l(fMutex);
        fTerminated.store(true, std::memory_order_release);
    }
    fCv.notify_all();
    TerminatedSet();
}

int TThread::WaitFor() {
    if (!fStarted.load()) return fReturnValue;
    if (IsMainThread()) {
        while (!fFinished.load()) {
            CheckSynchronize();
            std::unique_lock<std::mutex> l(fMutex);
            // The short timeout brings CheckSynchronize round again even when nothing signals fCv.
            fCv.wait_for(l, std::chrono::milliseconds(5), [&] { return fFinished.load(); });
        }
    }
    std::lock_guard<std::mutex> guard(fJoinMutex);  // serialize the join
    if (fThread.joinable() && std::this_thread::get_id() != fThread.get_id()) fThread.join();
    return fReturnValue;
}

std::string TThread::FatalException() const {
    std::lock_guard<std::mutex> l(fMutex);
    return fFatal;
}

bool TThread::SleepUnlessTerminated(unsigned ms) {
    std::unique_lock<std::mutex> l(fMutex);
    // A wake-up without termination goes on waiting, so true means the full time has passed.
    return !fCv.wait_for(l, std::chrono::milliseconds(ms), [&] { return Terminated(); });
}

uint64_t TThread::CurrentThreadId() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

bool TThread::Synchronize(const std::function<void()>& work) { return rtl::Synchronize(work); }

void TThread::Run() {
    fThreadId.store(CurrentThreadId());
    try {
        Execute();
    } catch (const std::exception& e) {
        std::lock_guard<std::mutex> l(fMutex);
        fFatal = e.what();
    } catch (...) {
        std::lock_guard<std::mutex> l(fMutex);
        fFatal = "unknown exception";
    }
    {
        std::lock_guard<std::mutex> l(fMutex);
        fFinished.store(true);
    }
    fCv.notify_all();
}

}  // namespace rtl
