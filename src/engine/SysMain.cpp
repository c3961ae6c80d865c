#include "engine/SysMain.h"

#include <memory>

#include "channels/TPlayH264MotionPorts.h"
#include "channels/mh264.h"
#include "core/TSystemTimer.h"

TSystem* gSystem = nullptr;

namespace {
std::unique_ptr<TSystemTimer> gOwnedTimer;
std::unique_ptr<TPlayH264> gOwnedPlayH264;  // gPlayH264 names it for the station
}  // namespace

void SysMainInitialization() {
    gSystem = nullptr;
    gOwnedTimer = std::make_unique<TSystemTimer>();
    gOwnedPlayH264 = std::make_unique<TPlayH264>(nullptr);
    gPlayH264 = gOwnedPlayH264.get();
    InstallMotionDecoder(gPlayH264);  // the channels' software-motion events decode on it
}

void SysMainFinalization() {
    InstallMotionDecoder(nullptr);
    gOwnedPlayH264.reset();  // stops and joins the decoder threads and the render timer thread
    gPlayH264 = nullptr;
    gOwnedTimer.reset();  // stops and joins the clock thread
}
