/*
 * Sets up and takes down the event lock, the overlay canvas and the Hikvision drawing hook, and
 * picks the lock that event sources take.
 */
#include "channels/SysHardware.h"

#include "channels/TVAC_Hikvision.h"
#include "channels/TVAC_Overlay.h"

std::unique_ptr<TMyCriticalSection> GlobalEventLockData;

namespace {
TMyCriticalSection& OutsideLock() {
    // Made on first use, so it works even before SysHardwareInitialization has run.
    static TMyCriticalSection lock("GlobalEventLockData");
    return lock;
}
}  // namespace

TMyCriticalSection& EventLock() {
    TMyCriticalSection* l = GlobalEventLockData.get();
    return l ? *l : OutsideLock();
}

void SysHardwareInitialization() {
    if (!GlobalEventLockData) GlobalEventLockData = std::make_unique<TMyCriticalSection>("GlobalEventLockData");
    OverlayCanvasCreate();
    SetHikvisionOverlayDraw([](TVAC_Abstract* Channel, void* Dc) { OSDDrawCallback(0, Dc, Channel); });
}

void SysHardwareFinalization() {
    // The hook goes first, so that no new overlay draw is directed to a canvas already freed.
    SetHikvisionOverlayDraw(nullptr);
    OverlayCanvasFree();
    // The lock leaves the global before it is freed: a late caller takes the outside lock.
    const std::unique_ptr<TMyCriticalSection> l = std::move(GlobalEventLockData);
}
