// The thread each simulated library streams on while its families run in real time.
#include <chrono>

#include "platform/boards/TSimBoardCore.h"
#include "platform/boards/TSimBoardInternal.h"

namespace boards {

void TSimBoardCore::TLibraryThread::Execute() {
    using clock = std::chrono::steady_clock;
    auto next = clock::now();
    while (!Terminated()) {
        auto now = clock::now();
        int due = 0;
        while (next <= now && due < kCatchUpLimit) {
            next += std::chrono::milliseconds(kPictureMs);
            ++due;
        }
        if (next <= now) next = now + std::chrono::milliseconds(kPictureMs);  // gave up making up
        for (int i = 0; i < due && !Terminated(); ++i) fCore.Tick(fFamily);
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - clock::now()).count();
        if (wait > 0) SleepUnlessTerminated(static_cast<unsigned>(wait));
    }
}

void TSimBoardCore::StopThread(TSimFamily f) {
    std::unique_ptr<TLibraryThread> t;
    {
        std::lock_guard<std::mutex> l(fLock);
        TFamily& fam = *fFamilies[f];
        if (!fam.Thread) return;
        if (fam.Thread->ThreadID() == rtl::TThread::CurrentThreadId()) {
            // Called from a callback on the library thread: it ends after this tick and is
            // joined by the next start or reset.
            fam.Thread->Terminate();
            return;
        }
        t = std::move(fam.Thread);
    }
    t->TerminateAndWait();
}

void TSimBoardCore::StartThreadIfDue(TSimFamily f) {
    std::unique_ptr<TLibraryThread> old;
    {
        std::lock_guard<std::mutex> l(fLock);
        TFamily& fam = *fFamilies[f];
        if (!fRealTime || !fam.Initialised) return;
        if (fam.Thread && !fam.Thread->Terminated()) return;
        old = std::move(fam.Thread);
        fam.Thread = std::make_unique<TLibraryThread>(*this, f);
        fam.Thread->Resume();
    }
    if (old) old->TerminateAndWait();
}

}  // namespace boards
