#include "platform/rtl/MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace rtl {

namespace {

struct SyncTask {
    std::function<void()> work;
    bool done = false;
    bool cancelled = false;
};

std::mutex gMutex;
std::condition_variable gDoneCv;
std::deque<std::shared_ptr<SyncTask>> gTasks;
// Work handed over by Queue, in the order it was queued. The work itself waits here under
// gMutex rather than inside the posted call, so its hand-over between threads goes through a
// lock every tool sees (Qt's event queue locks with futexes the thread sanitizer does not).
std::deque<std::function<void()>> gQueued;
std::atomic<bool> gEnded{false};
std::thread::id gMainId;
bool gMainIdSet = false;
thread_local int tProcessDepth = 0;

void RunPending() {
    for (;;) {
        std::shared_ptr<SyncTask> t;
        {
            std::lock_guard<std::mutex> l(gMutex);
            if (gTasks.empty()) return;
            t = gTasks.front();
            gTasks.pop_front();
        }
        try {
            t->work();
        } catch (...) {
            // Work handed over by another thread must not take the main loop down.
        }
        {
            std::lock_guard<std::mutex> l(gMutex);
            t->done = true;
        }
        gDoneCv.notify_all();
    }
}

}  // namespace

void InitMainThread() {
    std::lock_guard<std::mutex> l(gMutex);
    gMainId = std::this_thread::get_id();
    gMainIdSet = true;
}

bool IsMainThread() {
    if (!gMainIdSet) {
        auto* app = QCoreApplication::instance();
        return app && QThread::currentThread() == app->thread();
    }
    return std::this_thread::get_id() == gMainId;
}

bool Synchronize(const std::function<void()>& work) {
    if (IsMainThread()) {
        work();
        return true;
    }
    auto* app = QCoreApplication::instance();
    if (!app || gEnded.load()) return false;
    auto task = std::make_shared<SyncTask>();
    task->work = work;
    std::unique_lock<std::mutex> l(gMutex);
    if (gEnded.load()) return false;
    gTasks.push_back(task);
    // Posted under the lock RunPending takes first (see Queue).
    QMetaObject::invokeMethod(app, [] { RunPending(); }, Qt::QueuedConnection);
    gDoneCv.wait(l, [&] { return task->done || task->cancelled; });
    return task->done;
}

void Queue(std::function<void()> work) {
    auto* app = QCoreApplication::instance();
    if (!app || gEnded.load()) return;
    std::lock_guard<std::mutex> l(gMutex);
    if (gEnded.load()) return;
    gQueued.push_back(std::move(work));
    // One posted call per queued work: it runs the oldest one still waiting. It is posted under
    // the queue's lock, which the call takes before anything else, so the call object Qt frees
    // on the main thread was made before a hand-over every thread checker sees.
    QMetaObject::invokeMethod(
        app,
        [] {
            std::function<void()> w;
            {
                std::lock_guard<std::mutex> l(gMutex);
                if (gEnded.load() || gQueued.empty()) return;
                w = std::move(gQueued.front());
                gQueued.pop_front();
            }
            try {
                w();
            } catch (...) {
            }
        },
        Qt::QueuedConnection);
}

void CheckSynchronize() {
    if (IsMainThread()) RunPending();
}

void ProcessMessages() {
    if (!IsMainThread() || tProcessDepth > 0) return;
    ++tProcessDepth;
    try {
        RunPending();
        if (QCoreApplication::instance()) QCoreApplication::processEvents();
    } catch (...) {
        --tProcessDepth;
        throw;
    }
    --tProcessDepth;
}

void SleepServing(unsigned ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        CheckSynchronize();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms < 5 ? ms : 5));
    } while (std::chrono::steady_clock::now() < end);
}

void MainLoopEnded() {
    std::deque<std::function<void()>> dropped;  // freed after the lock is let go
    std::lock_guard<std::mutex> l(gMutex);
    gEnded.store(true);
    for (auto& t : gTasks) t->cancelled = true;
    gTasks.clear();
    dropped.swap(gQueued);
    gDoneCv.notify_all();
}

bool HasMainLoopEnded() { return gEnded.load(); }

void ResetMainLoopState() {
    std::lock_guard<std::mutex> l(gMutex);
    gEnded.store(false);
}

}  // namespace rtl
