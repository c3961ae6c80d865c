/*
 * Keeps the current axis and button state of a joystick and decides which kind of joystick callers
 * get. MakeJoystick returns the installed factory's object, or a Linux joystick whose mapping
 * comes from the platform settings. SetActive opens the device, Poll cuts the bytes read into
 * event records, and Apply folds each record into the held state, which outlives the poll because
 * the device reports only changes. The open descriptor is what marks the Linux joystick active.
 * The factory has a lock; a joystick object has none, so its calls must not overlap.
 */
#include "platform/os/TJoystick.h"

#include <fcntl.h>
#include <linux/joystick.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/os/PlatformConfig.h"
#include "platform/rtl/SysUtils.h"

namespace os {

namespace {

std::mutex gFactoryLock;
std::function<std::unique_ptr<IJoystick>()> gFactory;

constexpr const char* kSection = "Joystick";

// Values outside 0 to 255 fall back to def: an event carries its number in one byte, so 300 could
// never match.
int ReadNumber(const char* name, int def) {
    int64_t v = 0;
    if (!rtl::TryStrToInt(ReadPlatformSetting(kSection, name, ""), v) || v < 0 || v > 255) return def;
    return static_cast<int>(v);
}

}  // namespace

TJoystickMapping TJoystickMapping::FromPlatformConfig() {
    TJoystickMapping m;
    const std::string device = ReadPlatformSetting(kSection, "Device", "");
    if (!device.empty()) m.Device = device;
    const char* axes[4] = {"X", "Y", "Z", "R"};
    for (size_t i = 0; i < 4; ++i) {
        m.Axis[i] = ReadNumber((std::string("Axis") + axes[i]).c_str(), m.Axis[i]);
        m.Invert[i] = ReadPlatformFlag(kSection, std::string("Invert") + axes[i], m.Invert[i]);
    }
    for (size_t i = 0; i < 3; ++i) m.Button[i] = ReadNumber(("Button" + std::to_string(i + 1)).c_str(), m.Button[i]);
    return m;
}

TLinuxJoystick::TLinuxJoystick(TJoystickMapping mapping) : fMap(std::move(mapping)) {}

TLinuxJoystick::~TLinuxJoystick() { Close(); }

void TLinuxJoystick::Close() {
    if (fFd >= 0) ::close(fFd);
    fFd = -1;
    fPending.clear();
}

void TLinuxJoystick::SetActive(bool active) {
    if (!active) {
        Close();
        return;
    }
    if (fFd >= 0) return;
    // Starts from centred axes and released buttons; the records the driver sends on opening then
    // bring in the real positions.
    fState = TJoystickState{};
    fFd = ::open(fMap.Device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

int32_t TLinuxJoystick::AxisValue(int16_t value, bool invert) {
    // Widened before negating, as -(-32768) does not fit in 16 bits. Uninverted, -32768 gives -1
    // and is raised to 0, while 32767 gives 65534.
    const int32_t v = invert ? -static_cast<int32_t>(value) : static_cast<int32_t>(value);
    const int32_t r = v + kJoyAxisCentre;
    return r < 0 ? 0 : (r > kJoyAxisMax ? kJoyAxisMax : r);
}

void TLinuxJoystick::Apply(uint8_t type, uint8_t number, int16_t value) {
    // Starting-state records carry this extra flag; clearing it lets them be applied like later
    // changes.
    type = static_cast<uint8_t>(type & ~JS_EVENT_INIT);
    if (type == JS_EVENT_AXIS) {
        int32_t* axes[4] = {&fState.X, &fState.Y, &fState.Z, &fState.R};
        for (size_t i = 0; i < 4; ++i)
            if (fMap.Axis[i] == number) *axes[i] = AxisValue(value, fMap.Invert[i]);
    } else if (type == JS_EVENT_BUTTON) {
        for (size_t i = 0; i < 3; ++i)
            if (fMap.Button[i] == number) fState.Buttons[i] = value != 0;
    }
}

bool TLinuxJoystick::Poll(TJoystickState& state) {
    if (fFd < 0) return false;
    uint8_t buffer[64 * sizeof(js_event)];
    for (;;) {
        const ssize_t n = ::read(fFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            // Unplugged (end of file) or a failed read.
            Close();
            return false;
        }
        fPending.insert(fPending.end(), buffer, buffer + n);
        size_t used = 0;
        // Only whole records are applied: of 20 pending bytes, two 8-byte records are used and 4
        // bytes wait for the next read.
        for (; used + sizeof(js_event) <= fPending.size(); used += sizeof(js_event)) {
            js_event e;
            std::memcpy(&e, fPending.data() + used, sizeof e);
            Apply(e.type, e.number, e.value);
        }
        fPending.erase(fPending.begin(), fPending.begin() + static_cast<std::ptrdiff_t>(used));
    }
    state = fState;
    return true;
}

bool TSimJoystick::Poll(TJoystickState& state) {
    ++fPolls;
    if (!fActive) return false;
    if (!fPlugged) {
        fActive = false;
        return false;
    }
    state = fState;
    return true;
}

void TSimJoystick::SetAxes(int32_t x, int32_t y, int32_t z, int32_t r) {
    fState.X = x;
    fState.Y = y;
    fState.Z = z;
    fState.R = r;
}

void TSimJoystick::SetButton(int number, bool down) {
    if (number >= 1 && number <= 3) fState.Buttons[static_cast<size_t>(number - 1)] = down;
}

std::unique_ptr<IJoystick> MakeJoystick() {
    // The lock stays held while the factory runs, so a factory must not call MakeJoystick or
    // SetJoystickFactory.
    std::lock_guard<std::mutex> lock(gFactoryLock);
    if (gFactory) return gFactory();
    return std::make_unique<TLinuxJoystick>(TJoystickMapping::FromPlatformConfig());
}

void SetJoystickFactory(std::function<std::unique_ptr<IJoystick>()> factory) {
    std::lock_guard<std::mutex> lock(gFactoryLock);
    gFactory = std::move(factory);
}

}  // namespace os
