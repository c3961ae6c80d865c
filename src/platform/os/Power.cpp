/*
 * Power requests go through a replaceable control: PowerControl picks the installed object or the
 * built-in one, and the built-in one checks the platform configuration at each request before it
 * starts the command.
 */
#include "platform/os/Power.h"

#include <atomic>
#include <cstdio>

#include "platform/os/ChildProcess.h"
#include "platform/os/PlatformConfig.h"

namespace os {

namespace {

class TSystemPower final : public TPowerControl {
public:
    void Request(TPowerAction action) override {
        // Found before the check because the trace line names it too.
        std::string verb = PowerCommandVerb(action);
        if (!PowerActionsEnabled()) {
            std::fprintf(stderr, "power request \"%s\" ignored: not enabled in %s\n", verb.c_str(),
                         PlatformConfigFile().c_str());
            return;
        }
        // Fire and forget: a refused request leaves the process ending normally.
        RunProgram({"systemctl", verb});
    }
};

TSystemPower gSystemPower;
std::atomic<TPowerControl*> gInstalled{nullptr};

}  // namespace

std::string PowerCommandVerb(TPowerAction action) {
    return action == TPowerAction::Restart ? "reboot" : "poweroff";
}

bool PowerActionsEnabled() { return ReadPlatformFlag("Power", "AllowShutdown", false); }

TPowerControl& PowerControl() {
    // Loaded once, so the test and the dereference use the same pointer even if another thread
    // swaps it between them.
    TPowerControl* c = gInstalled.load();
    return c ? *c : gSystemPower;
}

void SetPowerControl(TPowerControl* control) { gInstalled.store(control); }

}  // namespace os
