#include "channels/SysHardware.h"

TMyCriticalSection* GlobalEventLockData = nullptr;

namespace {
TMyCriticalSection& OutsideLock() {
    static TMyCriticalSection lock("GlobalEventLockData");
    return lock;
}
}  // namespace

TMyCriticalSection& EventLock() {
    TMyCriticalSection* l = GlobalEventLockData;
    return l ? *l : OutsideLock();
}

void SysHardwareInitialization() {
    if (!GlobalEventLockData) GlobalEventLockData = new TMyCriticalSection("GlobalEventLockData");
}

void SysHardwareFinalization() {
    TMyCriticalSection* l = GlobalEventLockData;
    GlobalEventLockData = nullptr;
    delete l;
}
