/*
 * Runs a thread that polls a periodic timerfd together with an eventfd that serves only to wake it
 * for shutdown. An expiry leads to Tick, which records the time and keeps at most one call queued
 * for the main thread. What queued calls need sits in a shared block, so a call that runs after
 * the timer is gone finds alive false and returns.
 */
#include "channels/mh264_timer.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <ctime>

#include "platform/rtl/MainThread.h"

TTimerThread::TTimerThread(THiResTimer* timer, int timerFd, int wakeFd)
    : rtl::TThread(true), fTimer(timer), fTimerFd(timerFd), fWakeFd(wakeFd) {}

// Waits here, while the fields and overrides of this class still exist for the running thread.
TTimerThread::~TTimerThread() { TerminateAndWait(); }

void TTimerThread::TerminatedSet() {
    uint64_t one = 1;
    // The counter is never read, so the descriptor stays readable and poll cannot block again.
    ssize_t r = ::write(fWakeFd, &one, sizeof(one));
    (void)r;
}

void TTimerThread::Execute() {
    while (!Terminated()) {
        pollfd fds[2] = {{fTimerFd, POLLIN, 0}, {fWakeFd, POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (Terminated()) break;
        if (r <= 0) continue;
        if (fds[0].revents & POLLIN) {
            uint64_t expirations = 0;
            // Several missed expirations arrive as one count and give a single tick.
            if (::read(fTimerFd, &expirations, sizeof(expirations)) == sizeof(expirations) && expirations > 0)
                fTimer->Tick();
        }
    }
}

THiResTimer::THiResTimer() : fShared(std::make_shared<TShared>()) {
    fShared->sender = this;
}

THiResTimer::~THiResTimer() {
    SetTimerEnabled(false);
    std::lock_guard<std::mutex> l(fShared->lock);
    fShared->alive = false;
    fShared->onTimer = nullptr;
}

void THiResTimer::SetOnTimer(TNotifyEvent handler) {
    std::lock_guard<std::mutex> l(fShared->lock);
    fShared->onTimer = std::move(handler);
}

int64_t THiResTimer::GetTickUS() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// With a 100 ms interval and the last tick 30 ms ago this gives 70000; it turns negative once a
// tick is overdue.
int64_t THiResTimer::TimeTillEndUS() const { return int64_t(fIntervalMS) * 1000 + fLastTick.load() - GetTickUS(); }

int64_t THiResTimer::TimeSincePrevUS() const { return GetTickUS() - fPrevTick.load(); }

void THiResTimer::SetTimerEnabled(bool value) {
    if (value == fEnabled) return;
    if (value) {
        int tfd = fIntervalMS > 0 ? ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK) : -1;
        int wfd = tfd >= 0 ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
        itimerspec spec{};
        spec.it_interval.tv_sec = fIntervalMS / 1000;
        spec.it_interval.tv_nsec = static_cast<long>(fIntervalMS % 1000) * 1000000L;
        // The first expiry comes one full interval after the start; a zero it_value would leave
        // the timer disarmed.
        spec.it_value = spec.it_interval;
        if (tfd < 0 || wfd < 0 || ::timerfd_settime(tfd, 0, &spec, nullptr) != 0) {
            if (tfd >= 0) ::close(tfd);
            if (wfd >= 0) ::close(wfd);
            fEnabled = false;
            throw EHiResTimer("Unable to create a timer");
        }
        fTimerFd = tfd;
        fWakeFd = wfd;
        // Zero means no tick yet; the first Tick then stores its own time as the previous one.
        fLastTick = fPrevTick = 0;
        fThread = std::make_unique<TTimerThread>(this, fTimerFd, fWakeFd);
        fThread->Resume();
    } else {
        // The thread polls both descriptors, so it must end before they are closed.
        fThread.reset();  // terminates (wakes its poll) and joins; it never waits for the main thread
        ::close(fTimerFd);
        ::close(fWakeFd);
        fTimerFd = fWakeFd = -1;
    }
    fEnabled = value;
}

void THiResTimer::Tick() {
    const int64_t now = GetTickUS();
    const int64_t last = fLastTick.load();
    fPrevTick.store(last == 0 ? now : last);
    fLastTick.store(now);
    fTicks.fetch_add(1);
    std::shared_ptr<TShared> shared = fShared;
    {
        std::lock_guard<std::mutex> l(shared->lock);
        if (!shared->onTimer || shared->pending) return;  // collapse while the main thread is busy
        shared->pending = true;
    }
    rtl::Queue([shared] {
        TNotifyEvent handler;
        void* sender;
        {
            std::lock_guard<std::mutex> l(shared->lock);
            // Cleared before the handler runs, so a tick during the handler can queue the next
            // call.
            shared->pending = false;
            if (!shared->alive) return;
            handler = shared->onTimer;
            sender = shared->sender;
        }
        // Called without the lock, so the handler may itself call SetOnTimer.
        if (handler) handler(sender);
    });
}
