#include "channels/SysHardware.h"

#include "channels/TVAC_Hikvision.h"
#include "channels/TVAC_Overlay.h"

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
    OverlayCanvasCreate();
    SetHikvisionOverlayDraw([](TVAC_Abstract* Channel, void* Dc) { OSDDrawCallback(0, Dc, Channel); });
}

void SysHardwareFinalization() {
    SetHikvisionOverlayDraw(nullptr);
    OverlayCanvasFree();
    TMyCriticalSection* l = GlobalEventLockData;
    GlobalEventLockData = nullptr;
    delete l;
}
