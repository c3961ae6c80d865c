#include "platform/os/StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace os {

namespace {

int gPipe[2] = {-1, -1};

// Runs in signal context: only async-signal-safe calls, errno kept.
void OnStopSignal(int sig) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    if (gPipe[1] >= 0) {
        ssize_t r = ::write(gPipe[1], &b, 1);  // a full pipe already holds a stop request
        (void)r;
    }
    errno = saved;
}

}  // namespace

int InstallStopSignals() {
    static std::once_flag once;
    std::call_once(once, [] {
        int p[2];
        if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return;
        gPipe[0] = p[0];
        gPipe[1] = p[1];
        struct sigaction sa {};
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    });
    return gPipe[0];
}

int TakeStopSignal() {
    if (gPipe[0] < 0) return 0;
    unsigned char b = 0;
    for (;;) {
        ssize_t r = ::read(gPipe[0], &b, 1);
        if (r == 1) return b;
        if (r < 0 && errno == EINTR) continue;
        return 0;
    }
}

void LimitStopTime(unsigned seconds) {
    // SIGALRM's default action ends the process; nothing else in the station sets an alarm.
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGALRM, &sa, nullptr);
    ::alarm(seconds);
}

}  // namespace os
