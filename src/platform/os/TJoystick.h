// The joystick read for pan-tilt-zoom. No joystick driver is wired up on this platform yet:
// the component activates but reports no device, as on a PC without a joystick.
#pragma once

#include <cstdint>

namespace os {

struct TJoystickState {
    uint16_t X = 32767, Y = 32767, Z = 32767, R = 32767;  // 0..65535, centre at rest
    bool Buttons[3] = {false, false, false};
};

class TJoystick {
public:
    void SetActive(bool active) { fActive = active && DevicePresent(); }
    bool Active() const { return fActive; }
    static bool DevicePresent() { return false; }
    TJoystickState Poll() const { return {}; }

private:
    bool fActive = false;
};

}  // namespace os
