#include "engine/SysMain.h"

#include "channels/TPlayH264MotionPorts.h"
#include "channels/mh264.h"
#include "core/TSystemTimer.h"

TSystem* gSystem = nullptr;

namespace {
TSystemTimer* gOwnedTimer = nullptr;
}

void SysMainInitialization() {
    gSystem = nullptr;
    gOwnedTimer = new TSystemTimer();
    gPlayH264 = new TPlayH264(nullptr);
    InstallMotionDecoder(gPlayH264);  // the channels' software-motion events decode on it
}

void SysMainFinalization() {
    InstallMotionDecoder(nullptr);
    delete gPlayH264;  // stops and joins the decoder threads and the render timer thread
    gPlayH264 = nullptr;
    delete gOwnedTimer;  // stops and joins the clock thread
    gOwnedTimer = nullptr;
}
