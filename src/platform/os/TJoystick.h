// The joystick read for pan-tilt-zoom: four axes X, Y, Z (throttle) and R (twist) from 0 to
// 65535 with the centre at 32767, and buttons 1 to 3. A joystick is active only while a
// device answers; an unplugged or failed device turns it inactive.
//
// TLinuxJoystick reads the Linux joystick API without blocking: the device of "[Joystick]
// Device" in Ini/platform.ini (default /dev/input/js0); each poll drains the waiting event
// records. The same section maps the device's axis and button numbers and their inversion.
// TSimJoystick is the joystick tests move by hand.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace os {

constexpr int32_t kJoyAxisMax = 65535;
constexpr int32_t kJoyAxisCentre = 32767;

struct TJoystickState {
    int32_t X = kJoyAxisCentre, Y = kJoyAxisCentre, Z = kJoyAxisCentre, R = kJoyAxisCentre;
    std::array<bool, 3> Buttons{};  // buttons 1, 2, 3
};

class IJoystick {
public:
    virtual ~IJoystick() = default;
    // Activation: on only when a device answers.
    virtual void SetActive(bool active) = 0;
    virtual bool Active() const = 0;
    // Takes in what the device reported since the last poll and answers the state; false
    // (and inactive from then on) when the device is gone.
    virtual bool Poll(TJoystickState& state) = 0;
};

// Where the Linux joystick's axes and buttons come from.
struct TJoystickMapping {
    std::string Device = "/dev/input/js0";
    std::array<int, 4> Axis{0, 1, 2, 3};                    // device axis numbers of X, Y, Z, R
    std::array<bool, 4> Invert{false, true, false, false};  // Y: forward tilts up
    std::array<int, 3> Button{0, 1, 2};                     // device button numbers of buttons 1 to 3
    // "[Joystick]" of Ini/platform.ini: Device, AxisX, AxisY, AxisZ, AxisR, InvertX ...
    // InvertR, Button1 ... Button3; a value that is missing or not a number keeps its default.
    static TJoystickMapping FromPlatformConfig();
};

class TLinuxJoystick : public IJoystick {
public:
    explicit TLinuxJoystick(TJoystickMapping mapping);
    ~TLinuxJoystick() override;
    TLinuxJoystick(const TLinuxJoystick&) = delete;
    TLinuxJoystick& operator=(const TLinuxJoystick&) = delete;
    void SetActive(bool active) override;
    bool Active() const override { return fFd >= 0; }
    bool Poll(TJoystickState& state) override;

    // One axis value of the device (-32767 .. 32767) as 0 .. 65535.
    static int32_t AxisValue(int16_t value, bool invert);

private:
    void Close();
    void Apply(uint8_t type, uint8_t number, int16_t value);

    TJoystickMapping fMap;
    int fFd = -1;
    TJoystickState fState;
    std::vector<uint8_t> fPending;  // the start of a record not yet complete
};

// A joystick tests set by hand; plugged in from the start.
class TSimJoystick : public IJoystick {
public:
    void SetActive(bool active) override { fActive = active && fPlugged; }
    bool Active() const override { return fActive; }
    bool Poll(TJoystickState& state) override;

    void SetAxes(int32_t x, int32_t y, int32_t z, int32_t r);
    void SetButton(int number, bool down);  // 1 .. 3
    // Unplugged: the next poll fails and the joystick turns inactive.
    void SetPlugged(bool plugged) { fPlugged = plugged; }
    int PollCount() const { return fPolls; }

    TJoystickState fState;

private:
    bool fActive = false;
    bool fPlugged = true;
    int fPolls = 0;
};

// The joystick in use: the Linux joystick unless a test installed a factory.
std::unique_ptr<IJoystick> MakeJoystick();
// Installs a factory (tests); an empty one restores the Linux joystick.
void SetJoystickFactory(std::function<std::unique_ptr<IJoystick>()> factory);

}  // namespace os
