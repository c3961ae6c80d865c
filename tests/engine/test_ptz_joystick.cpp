// Pan-tilt-zoom through the system object: queued preset requests with their cooldown locks,
// and the joystick choosing a channel, moving, zooming and focusing it with its overlay text.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "channels/SysHardware.h"
#include "channels/TVAC_Abstract.h"
#include "common/CoreObjectGuards.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "core/TTerMemRegistry.h"
#include "core/TUser.h"
#include "engine/TScreenDevision.h"
#include "engine/TSystem.h"
#include "platform/os/DriveTable.h"
#include "platform/os/TJoystick.h"
#include "platform/rtl/MainThread.h"

namespace {

// One recorded command. The two arguments PTZControl leaves unnamed are not kept, so a test can
// check the command, stop flag and value only.
struct TPTZCall {
    int32_t command;
    bool stop;
    int32_t value;
    // Memberwise equality lets EXPECT_EQ compare whole call lists, so an extra, missing or
    // reordered command fails a test.
    bool operator==(const TPTZCall&) const = default;
};

// A channel that records its pan-tilt-zoom commands; command 1 answers canMove.
class TPTZChannel : public TVAC_Abstract {
public:
    explicit TPTZChannel(std::string name) : TVAC_Abstract(nullptr, 0), sysName(std::move(name)) {}
    uint32_t GetNullHandle() const override { return 0; }
    bool CheckSDKResult(int32_t code) override { return code == 0; }
    uint8_t DoPreview(uint8_t mode) override { return mode; }
    void GetHardwareID(std::string& id) override { id = "PTZ-" + sysName; }
    void GetSysName(std::string& name) override { name = sysName; }
    void SetVideoStandard(uint8_t) override {}
    void InitMotionParams() override {}
    bool ReadStream() override { return true; }
    // Command 1 is a question, not a movement: it is answered from canMove and left out of the
    // record, so the expected lists need no entry for it. Any other command is recorded and
    // reported as done.
    bool PTZControl(int32_t command, bool stop, int32_t, int32_t, int32_t value) override {
        if (command == 1) return canMove;
        std::lock_guard<std::mutex> l(callsLock);
        calls.push_back({command, stop, value});
        return true;
    }
    // Hands over the record and empties it under one lock, so each check sees just the commands
    // sent since the previous Take.
    std::vector<TPTZCall> Take() {
        std::lock_guard<std::mutex> l(callsLock);
        return std::exchange(calls, {});
    }
    const std::string sysName;
    bool canMove = true;
    std::mutex callsLock;
    std::vector<TPTZCall> calls;
};

class PTZSystem : public ::testing::Test {
protected:
    void SetUp() override {
        SysHardwareInitialization();
        std::filesystem::create_directories(folder.File("Archive"));
        os::ResetDriveTable();
        os::SetDriveFolder('D', folder.File("Archive"));
        // The factory must be in place before the system is built, since that is where the
        // simulated stick comes from. The system gets the object and the fixture keeps a bare
        // pointer to steer it.
        os::SetJoystickFactory([this]() -> std::unique_ptr<os::IJoystick> {
            auto j = std::make_unique<os::TSimJoystick>();
            stick = j.get();
            return j;
        });
        CreateMemRegistry(folder.File("Ini/setup.ini"));
        langGuard.Install("ENG");
        userGuard.Install();
        TSystemCreateArgs args;
        args.CameraArea = &cameraArea;
        args.Terminate = [] {};
        sys = std::make_unique<TSystem>(args);
        ASSERT_TRUE(sys->Loaded());
        // hiddenPlace is read at each call, so a test can hide a place after SetUp. Its initial -1
        // matches no place, which leaves every channel viewable.
        sys->ScreenDevision()->CanViewChannel = [this](int place) { return place != hiddenPlace; };
    }
    // The system goes first, while the user, language and registry objects it was built on still
    // exist; messages still queued are then run before those are freed. The factory is cleared
    // because it captures this fixture.
    void TearDown() override {
        sys.reset();
        rtl::ProcessMessages();
        os::SetJoystickFactory(nullptr);
        userGuard.Free();
        langGuard.Free();
        FreeMemRegistry();
        os::ResetDriveTable();
        SysHardwareFinalization();
    }
    // The returned pointer is borrowed. Channels take places in the order they are added, from 0.
    TPTZChannel* Add(const std::string& name) {
        auto made = TVAC_Abstract::Create<TPTZChannel>(name);
        TPTZChannel* ch = made.get();
        EXPECT_GE(sys->ChannelAdd(std::move(made)), 0);  // the list owns it from here
        return ch;
    }
    // One poll; answers the request (-1 when no joystick channel is set).
    int Poll() {
        // A false poll leaves lastPlace as it was, so lastPlace means something only after an
        // answer other than -1.
        int place = -1, request = JOY_REQUEST_NONE;
        if (!sys->PollJoystick(place, request)) return -1;
        lastPlace = place;
        return request;
    }
    // Button 2 pressed and released: the joystick moves on.
    int PressNext() {
        stick->SetButton(2, true);
        const int r = Poll();
        // The release needs its own poll: a button still held gives no new request, so without it
        // the next press would go unnoticed. The answer returned is that of the press.
        stick->SetButton(2, false);
        Poll();
        return r;
    }

    TTempProgramFolder folder{true};
    TInterfaceGuard langGuard;
    TUserGuard userGuard;
    TImagePaintBox cameraArea{640, 480};
    std::unique_ptr<TSystem> sys;
    os::TSimJoystick* stick = nullptr;  // owned by the system
    int hiddenPlace = -1;
    int lastPlace = -1;
};

// With 0 as the other end, C is the rest position of x, y and r. The throttle z differs: 0 is full
// speed and C is half.
constexpr int32_t C = os::kJoyAxisCentre;
constexpr int32_t kMax = os::kJoyAxisMax;

// CAM10 comes first to catch a match on part of a name, and the second CAM1 shows that only the
// first channel of that name is driven. The text reads name=preset@cooldown, and the repeated
// request is queued once.
TEST_F(PTZSystem, PresetRequestRunsOnceOnTheExactNameAndLocksForItsCooldown) {
    TPTZChannel* other = Add("CAM10");
    TPTZChannel* cam = Add("CAM1");
    TPTZChannel* twin = Add("CAM1");
    sys->QueuePresetRequest("CAM1=5@3");
    sys->QueuePresetRequest("CAM1=5@3");
    EXPECT_EQ("CAM1=5@3", sys->PresetRequests());
    sys->ProcessPresetRequests();
    EXPECT_EQ((std::vector<TPTZCall>{{21, false, 5}}), cam->Take());
    EXPECT_TRUE(other->Take().empty());
    EXPECT_TRUE(twin->Take().empty());
    EXPECT_EQ(3, cam->fPTZLock.load());
    EXPECT_EQ("", sys->PresetRequests());  // nothing is kept for later
    // A new request is dropped at the next two calls and taken at the third.
    for (int call = 1; call <= 3; ++call) {
        // Queued anew each round, because a request that meets the lock is dropped, not held back.
        // With a lock of 3, calls 1 and 2 drop it and call 3 runs it.
        sys->QueuePresetRequest("CAM1=7@3");
        sys->ProcessPresetRequests();
        EXPECT_EQ(call == 3 ? 1u : 0u, cam->Take().size()) << "call " << call;
    }
}

TEST_F(PTZSystem, PresetWithoutCooldownLocksForTenCalls) {
    TPTZChannel* cam = Add("CAM1");
    sys->QueuePresetRequest("CAM1=5");
    sys->ProcessPresetRequests();
    ASSERT_EQ(1u, cam->Take().size());
    // A request without a cooldown gets a negative lock, which wears off at the same pace: calls 1
    // to 9 are dropped and call 10 runs.
    EXPECT_EQ(-10, cam->fPTZLock.load());
    for (int call = 1; call <= 10; ++call) {
        sys->QueuePresetRequest("CAM1=5");
        sys->ProcessPresetRequests();
        EXPECT_EQ(call == 10 ? 1u : 0u, cam->Take().size()) << "call " << call;
    }
}

TEST_F(PTZSystem, RequestsAreComparedWholeAndMalformedOnesDropped) {
    TPTZChannel* cam = Add("CAM1");
    TPTZChannel* xcam = Add("XCAM1");
    // A request inside another one's text is still a request of its own.
    sys->QueuePresetRequest("XCAM1=5@3");
    // This text also contains the next request, "CAM1=5@3", so a substring search for duplicates
    // would lose that one twice over.
    sys->QueuePresetRequest("CAM1=5@30");
    sys->QueuePresetRequest("CAM1=5@3");
    sys->QueuePresetRequest("");
    EXPECT_EQ("XCAM1=5@3;CAM1=5@30;CAM1=5@3", sys->PresetRequests());
    sys->ProcessPresetRequests();
    EXPECT_EQ((std::vector<TPTZCall>{{21, false, 5}}), xcam->Take());
    EXPECT_EQ((std::vector<TPTZCall>{{21, false, 5}}), cam->Take());  // the second finds it locked
    // Requests run in queue order: the one with 30 runs and locks, and the one with 3 is dropped
    // in the same pass without shortening the lock.
    EXPECT_EQ(30, cam->fPTZLock.load());

    // Unlocked by hand, so that a dropped request below can be blamed on its text alone: preset 0,
    // no name, a preset that is no number, no preset at all, and an unknown channel.
    cam->fPTZLock = 0;
    for (const char* bad : {"CAM1=0@3", "=5@3", "CAM1=x@3", "CAM1", "NOCAM=5@3"}) sys->QueuePresetRequest(bad);
    sys->ProcessPresetRequests();
    EXPECT_TRUE(cam->Take().empty());
    EXPECT_EQ(0, cam->fPTZLock.load());
}

TEST_F(PTZSystem, AlarmThreadsQueueWhileTheTimerTakesRequests) {
    TPTZChannel* cam = Add("CAM1");
    constexpr int kThreads = 4, kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            // Thread t asks for presets t * 100 + 1 to t * 100 + 50, so no two requests are equal
            // and merged, and none is the rejected preset 0. The cooldown of 0 keeps the channel
            // unlocked; otherwise one pass could run only one request.
            for (int i = 0; i < kEach; ++i) sys->QueuePresetRequest("CAM1=" + std::to_string(t * 100 + i + 1) + "@0");
        });
    size_t taken = 0;
    for (int round = 0; round < 200; ++round) {
        sys->ProcessPresetRequests();
        taken += cam->Take().size();
    }
    for (auto& th : threads) th.join();
    // Requests queued after the last round are still waiting; this pass, made once no thread can
    // add more, completes the 200.
    sys->ProcessPresetRequests();
    taken += cam->Take().size();
    EXPECT_EQ(size_t{kThreads * kEach}, taken);  // every distinct request ran once
}

// One stick position and the exact commands that a single poll must send for it.
struct TMoveCase {
    const char* name;
    int32_t x, y, z, r;
    bool button1;
    std::vector<TPTZCall> calls;
};

TEST_F(PTZSystem, StickDeflectionGivesCommandAndSpeed) {
    TPTZChannel* cam = Add("CAM1");
    // At full throttle a full pan gives 50, tilt alone 100, zoom 100 and focus 25; half throttle
    // turns the pan's 50 into 25. Zoom and focus first send a stop of command 0, even from rest.
    const TMoveCase cases[] = {
        {"left", 0, C, 0, C, false, {{4, false, 50}}},
        {"left and up", 0, kMax, 0, C, false, {{6, false, 50}}},
        {"right and down", kMax, 0, 0, C, false, {{9, false, 50}}},
        {"down", C, 0, 0, C, false, {{3, false, 100}}},
        {"left at half throttle", 0, C, C, C, false, {{4, false, 25}}},
        {"zoom out", C, C, 0, kMax, false, {{0, true, 0}, {10, false, 100}}},
        {"zoom in", C, C, 0, 0, false, {{0, true, 0}, {11, false, 100}}},
        {"focus", C, C, 0, kMax, true, {{0, true, 0}, {12, false, 25}}},
    };
    for (const auto& c : cases) {
        // Each case chooses the channel afresh with the stick at rest, so a command left running
        // by the previous case cannot put its stop into this list. Whatever the release sends is
        // discarded by the Take below.
        sys->ReleaseJoystickChannel();
        stick->SetAxes(C, C, 0, C);
        stick->SetButton(1, false);
        PressNext();
        ASSERT_EQ(cam, sys->JoystickChannel()) << c.name;
        cam->Take();
        stick->SetAxes(c.x, c.y, c.z, c.r);
        stick->SetButton(1, c.button1);
        EXPECT_EQ(0, Poll()) << c.name;
        EXPECT_EQ(c.calls, cam->Take()) << c.name;
    }
    // Held, the command is sent again; at rest it stops with its speed.
    Poll();
    // This goes on from the last case, whose focus command is still running.
    EXPECT_EQ((std::vector<TPTZCall>{{12, false, 25}}), cam->Take());
    stick->SetAxes(C, C, 0, C);
    Poll();
    EXPECT_EQ((std::vector<TPTZCall>{{12, true, 25}}), cam->Take());
    Poll();
    EXPECT_TRUE(cam->Take().empty());
    // A move stops a running zoom first.
    stick->SetAxes(C, C, 0, kMax);
    // With button 1 up the r axis means zoom again, not focus.
    stick->SetButton(1, false);
    Poll();
    cam->Take();
    stick->SetAxes(kMax, C, 0, C);
    Poll();
    EXPECT_EQ((std::vector<TPTZCall>{{10, true, 100}, {5, false, 50}}), cam->Take());
}

TEST_F(PTZSystem, OverlayShowsHelpUntilSixteenChangesAndTheCommandText) {
    TPTZChannel* cam = Add("CAM1");
    stick->SetAxes(C, C, 0, C);
    PressNext();
    const std::string help =
        "X: Left/Right\nY: Top/Bottom\nZ: Speed (100#)\nR: Zoom\nBnt1+R: Focus\nBnt2: Next PTZ\nBtn3: Full screen";
    EXPECT_EQ(help, cam->OSDTextCopy());
    EXPECT_TRUE(cam->State() & CHST_JOYSTICK);
    // Each round is one move and one stop yet adds one change, so 16 rounds give 16. The help
    // still shows after the sixteenth stop, and the next poll at rest clears it.
    for (int change = 1; change <= 16; ++change) {
        stick->SetAxes(0, C, 0, C);
        Poll();
        EXPECT_EQ("Move: X=-50, Y=0, Z(Speed)=100", cam->OSDTextCopy());
        stick->SetAxes(C, C, 0, C);
        Poll();  // the stop counts as a change
        EXPECT_EQ(help, cam->OSDTextCopy()) << "change " << change;
    }
    EXPECT_EQ(16, sys->JoyState().Changes);
    Poll();
    EXPECT_EQ("", cam->OSDTextCopy());
    // A language text that does not fit its numbers shows as it is; "$" shows as "%".
    sys->fJoyOSDMove = "Move %s";
    sys->fJoyOSDZoom = "Zoom %d$";
    // The help is used up by now, but a running command still shows its own text.
    stick->SetAxes(0, C, 0, C);
    Poll();
    EXPECT_EQ("Move %s", cam->OSDTextCopy());
    stick->SetAxes(C, C, 0, kMax);
    Poll();
    EXPECT_EQ("Zoom 100%", cam->OSDTextCopy());
}

TEST_F(PTZSystem, ButtonTwoWalksTheChannelsTheGroupMayViewAndButtonThreeAsksToEnlarge) {
    std::vector<TPTZChannel*> ch{Add("A"), Add("B"), Add("C"), Add("D")};
    stick->SetAxes(C, C, 0, C);
    EXPECT_EQ(-1, Poll());  // no joystick channel yet
    // With none, place 1 comes first; a channel the group may not view is passed over.
    hiddenPlace = 2;
    EXPECT_EQ(JOY_REQUEST_SELECT, PressNext());
    EXPECT_EQ(1, lastPlace);
    PressNext();
    EXPECT_EQ(3, lastPlace);
    EXPECT_EQ(ch[3], sys->JoystickChannel());
    EXPECT_FALSE(ch[1]->State() & CHST_JOYSTICK);
    EXPECT_TRUE(ch[3]->State() & CHST_JOYSTICK);
    PressNext();
    EXPECT_EQ(0, lastPlace);
    // A channel that cannot move is passed over; with none that can, the channel stays.
    ch[1]->canMove = false;
    PressNext();
    EXPECT_EQ(3, lastPlace);
    for (auto* c : ch) c->canMove = false;
    EXPECT_EQ(JOY_REQUEST_SELECT, PressNext());
    EXPECT_EQ(3, lastPlace);
    EXPECT_TRUE(ch[3]->State() & CHST_JOYSTICK);
    // Button 3 asks to enlarge; while enlarged, button 2 keeps the channel.
    stick->SetButton(3, true);
    EXPECT_EQ(JOY_REQUEST_ENLARGE, Poll());
    EXPECT_EQ(JOY_REQUEST_NONE, Poll());  // held, no new request
    stick->SetButton(3, false);
    // All channels can move again, so only the enlarged screen can be what keeps place 3;
    // otherwise the walk would go on to 0.
    for (auto* c : ch) c->canMove = true;
    sys->ScreenDevision()->SetActiveCell(0);
    sys->ScreenDevision()->SetEnlarged(true);
    PressNext();
    EXPECT_EQ(ch[3], sys->JoystickChannel());
}

TEST_F(PTZSystem, ReleaseDisableAndUnplugEndTheControl) {
    TPTZChannel* cam = Add("CAM1");
    stick->SetAxes(C, C, 0, C);
    PressNext();
    stick->SetAxes(0, C, 0, C);
    Poll();
    cam->Take();
    sys->SetJoystickEnabled(false);
    EXPECT_EQ((std::vector<TPTZCall>{{4, true, 50}}), cam->Take());  // the running move stops
    EXPECT_EQ(nullptr, sys->JoystickChannel());
    EXPECT_FALSE(cam->State() & CHST_JOYSTICK);
    EXPECT_EQ("", cam->OSDTextCopy());
    // The stick is still held to the left here, yet a disabled joystick neither answers nor sends
    // a command.
    EXPECT_EQ(-1, Poll());
    EXPECT_TRUE(cam->Take().empty());
    sys->SetJoystickEnabled(true);
    // Centred before the channel is chosen, so the old deflection does not start a new move.
    stick->SetAxes(C, C, 0, C);
    PressNext();
    EXPECT_EQ(cam, sys->JoystickChannel());
    // A removed channel is no longer the joystick's.
    ASSERT_TRUE(sys->ChannelRemove(cam));
    EXPECT_EQ(nullptr, sys->JoystickChannel());
    TPTZChannel* next = Add("NEXT");
    PressNext();
    EXPECT_EQ(next, sys->JoystickChannel());
    stick->SetPlugged(false);
    EXPECT_EQ(-1, Poll());
    // The stick is read after the failed poll, so this check relies on the system keeping the
    // unplugged object.
    EXPECT_FALSE(stick->Active());
}

}  // namespace
