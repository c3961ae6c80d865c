// Restart and power-off of the machine. The real control runs "systemctl reboot" or
// "systemctl poweroff" only when the platform configuration enables it
// ([Power] AllowShutdown=1 in Ini/platform.ini); otherwise the request is only traced.
#pragma once

#include <string>

namespace os {

enum class TPowerAction { Restart, PowerOff };

class TPowerControl {
public:
    virtual ~TPowerControl() = default;
    virtual void Request(TPowerAction action) = 0;
};

// The control in use: the real one unless a test installed another.
TPowerControl& PowerControl();
// Installs a control (tests); nullptr restores the real one. The caller keeps ownership.
void SetPowerControl(TPowerControl* control);

// The command the real control runs for an action.
std::string PowerCommandVerb(TPowerAction action);
bool PowerActionsEnabled();

}  // namespace os
