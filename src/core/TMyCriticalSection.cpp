/*
 * Adds an owner and a nesting count to a recursive mutex, both atomic so that they can be read
 * without holding it.
 */
#include "core/TMyCriticalSection.h"

#include "core/TTrace.h"
#include "platform/rtl/TThread.h"

TMyCriticalSection::TMyCriticalSection(std::string name) : fName(std::move(name)) {
    TraceLine(10, "CREATE TMyCriticalSection = ", fName);
}

void TMyCriticalSection::Acquire() {
    int count = fCount.load();
    // Traced before blocking, so a stuck wait is visible; re-entry by the owner is reported too.
    if (count > 0 && TraceExists()) {
        TraceFmt(10, " >IN  %s THID=%d LOCKED=%d LckCnt=%d", fName, rtl::TThread::CurrentThreadId(),
                 fOwner.load(), count);
    }
    fMutex.lock();
    fOwner.store(rtl::TThread::CurrentThreadId());
    fCount.fetch_add(1);
}

bool TMyCriticalSection::TryEnter() {
    if (!fMutex.try_lock()) return false;
    fOwner.store(rtl::TThread::CurrentThreadId());
    fCount.fetch_add(1);
    return true;
}

void TMyCriticalSection::Release() {
    int count = fCount.load();
    if (count > 1 && TraceExists())
        TraceFmt(10, " <OUT %s THID=%d LckCnt=%d", fName, fOwner.load(), count);
    // Cleared before the unlock; afterwards it could erase the next owner's ID.
    if (fCount.fetch_sub(1) == 1) fOwner.store(0);
    fMutex.unlock();
}
