#include "engine/SysMain.h"

#include "core/TSystemTimer.h"

TSystem* gSystem = nullptr;

namespace {
TSystemTimer* gOwnedTimer = nullptr;
}

void SysMainInitialization() {
    gSystem = nullptr;
    gOwnedTimer = new TSystemTimer();
}

void SysMainFinalization() {
    delete gOwnedTimer;  // stops and joins the clock thread
    gOwnedTimer = nullptr;
}
