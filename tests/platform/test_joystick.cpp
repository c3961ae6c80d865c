// The joystick stand-in: the Linux joystick reading event records from a named pipe set in
// the platform configuration (axes, buttons, inversion, records split across reads, the
// device going away), the mapping's defaults, and the simulated joystick.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/joystick.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "common/TestHelpers.h"
#include "platform/os/TJoystick.h"

namespace {

js_event Event(uint8_t type, uint8_t number, int16_t value) {
    js_event e{};
    e.time = 1;
    e.type = type;
    e.number = number;
    e.value = value;
    return e;
}

class LinuxJoystick : public ::testing::Test {
protected:
    void SetUp() override {
        fifo = folder.File("js0");
        ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
        // Both ends held here, so the joystick's reads find an empty pipe, not its end.
        writer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(writer, 0);
    }
    void TearDown() override {
        if (writer >= 0) ::close(writer);
    }
    void Write(const void* data, size_t size) { ASSERT_EQ(ssize_t(size), ::write(writer, data, size)); }
    void Write(const std::vector<js_event>& events) { Write(events.data(), events.size() * sizeof(js_event)); }

    TTempProgramFolder folder;
    std::string fifo;
    int writer = -1;
};

TEST_F(LinuxJoystick, RecordsFromTheConfiguredDeviceGiveTheAxesAndButtons) {
    // Z and R on other device axes, R inverted, button 1 on device button 4.
    folder.WriteFile("Ini/platform.ini",
                     "[Joystick]\nDevice=" + fifo + "\nAxisZ=3\nAxisR=2\nInvertR=1\nButton1=4\nButton3=junk\n");
    std::unique_ptr<os::IJoystick> stick = os::MakeJoystick();
    stick->SetActive(true);
    ASSERT_TRUE(stick->Active());
    os::TJoystickState s;
    ASSERT_TRUE(stick->Poll(s));  // nothing waiting: the centre
    EXPECT_EQ(os::kJoyAxisCentre, s.X);
    EXPECT_EQ(os::kJoyAxisCentre, s.Z);

    // The start-up records carry the init flag; Y is inverted by default (forward is up).
    Write({Event(JS_EVENT_AXIS | JS_EVENT_INIT, 0, -32767), Event(JS_EVENT_AXIS, 1, -32767),
           Event(JS_EVENT_AXIS, 3, -32767), Event(JS_EVENT_AXIS, 2, 32767), Event(JS_EVENT_BUTTON, 4, 1),
           Event(JS_EVENT_BUTTON, 1, 1), Event(JS_EVENT_BUTTON, 2, 1), Event(JS_EVENT_AXIS, 7, 1000)});
    ASSERT_TRUE(stick->Poll(s));
    EXPECT_EQ(0, s.X);
    EXPECT_EQ(65534, s.Y);
    EXPECT_EQ(0, s.Z);
    EXPECT_EQ(0, s.R);
    EXPECT_EQ((std::array<bool, 3>{true, true, true}), s.Buttons);  // button 3 keeps device button 2

    // A record split across two polls counts once it is whole.
    const js_event release = Event(JS_EVENT_BUTTON, 4, 0);
    Write(&release, 5);
    ASSERT_TRUE(stick->Poll(s));
    EXPECT_TRUE(s.Buttons[0]);
    Write(reinterpret_cast<const char*>(&release) + 5, sizeof release - 5);
    ASSERT_TRUE(stick->Poll(s));
    EXPECT_FALSE(s.Buttons[0]);

    // The device goes away: inactive.
    ::close(writer);
    writer = -1;
    EXPECT_FALSE(stick->Poll(s));
    EXPECT_FALSE(stick->Active());
}

TEST_F(LinuxJoystick, MissingDeviceIsInactiveAndDefaultsHold) {
    folder.WriteFile("Ini/platform.ini", "[Joystick]\nDevice=" + folder.File("none") + "\n");
    std::unique_ptr<os::IJoystick> stick = os::MakeJoystick();
    stick->SetActive(true);
    EXPECT_FALSE(stick->Active());
    os::TJoystickState s;
    EXPECT_FALSE(stick->Poll(s));

    folder.WriteFile("Ini/platform.ini", "");
    const os::TJoystickMapping m = os::TJoystickMapping::FromPlatformConfig();
    EXPECT_EQ("/dev/input/js0", m.Device);
    EXPECT_EQ((std::array<int, 4>{0, 1, 2, 3}), m.Axis);
    EXPECT_EQ((std::array<bool, 4>{false, true, false, false}), m.Invert);
    EXPECT_EQ((std::array<int, 3>{0, 1, 2}), m.Button);
    EXPECT_EQ(0, os::TLinuxJoystick::AxisValue(-32768, false));
    EXPECT_EQ(65534, os::TLinuxJoystick::AxisValue(32767, false));
    EXPECT_EQ(32767, os::TLinuxJoystick::AxisValue(0, true));
}

TEST(SimJoystick, MovesByHandAndCanBeUnplugged) {
    os::TSimJoystick stick;
    os::TJoystickState s;
    EXPECT_FALSE(stick.Poll(s));  // not yet active
    stick.SetActive(true);
    stick.SetAxes(1, 2, 3, 4);
    stick.SetButton(3, true);
    stick.SetButton(4, true);  // no such button
    ASSERT_TRUE(stick.Poll(s));
    EXPECT_EQ(1, s.X);
    EXPECT_EQ(4, s.R);
    EXPECT_EQ((std::array<bool, 3>{false, false, true}), s.Buttons);
    stick.SetPlugged(false);
    EXPECT_FALSE(stick.Poll(s));
    EXPECT_FALSE(stick.Active());
    stick.SetActive(true);
    EXPECT_FALSE(stick.Active());  // no device
}

}  // namespace
