// The main timer's pan-tilt-zoom and presentation steps over a system object that records
// them: presets at tick 4, the joystick on every other tick with its requests, the
// presentation at tick 8 (not while the interface is locked) enlarging the cell it chose.
#include <vector>

#include "FrmMainTestSupport.h"

namespace {

class TTimerSystem : public TFakeSystem {
public:
    using TFakeSystem::TFakeSystem;
    void ProcessPresetRequests() override { presetTicks.push_back(Tick()); }
    int PollJoystick(int& place) override {
        ++joystickPolls;
        place = joystickPlace;
        return std::exchange(joystickRequest, JOY_REQUEST_NONE);
    }
    void ReleaseJoystickChannel() override { ++releases; }
    bool HasPresentation() const override { return true; }
    bool PresentationTick(int mode) override {
        presentationCalls.push_back({Tick(), mode});
        return mode == 0 && presentationAnswer;
    }
    int PresentationCell() const override { return 2; }
    int Tick() const { return window ? window->TimerMainTag : -1; }

    TfrmMain* window = nullptr;
    std::vector<int> presetTicks;
    std::vector<std::pair<int, int>> presentationCalls;
    int joystickPolls = 0, joystickPlace = -1, joystickRequest = JOY_REQUEST_NONE, releases = 0;
    bool presentationAnswer = true;
};

class FrmMainPresentation : public TMainWindowFixture {
protected:
    void Make() {
        SetMainSystemFactory([this](TfrmMain& f) {
            auto s = std::make_shared<TTimerSystem>(f, channelCount);
            sys = s.get();
            timer = s.get();
            return s;
        });
        MakeWindow();
        timer->window = frm.get();
    }
    void Cycle() {
        for (int i = 0; i < 10; ++i) frm->OnTimerMain();
    }
    TTimerSystem* timer = nullptr;
};

TEST_F(FrmMainPresentation, TimerRunsPresetsJoystickAndPresentationOnTheirTicks) {
    LoginWithGroup(AllRights(), "timer");
    Make();
    TScreenDevision* sd = frm->Layouts();
    Cycle();
    EXPECT_EQ(std::vector<int>{4}, timer->presetTicks);
    EXPECT_EQ(9, timer->joystickPolls);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{8, 0}}), timer->presentationCalls);
    // The step's cell is enlarged, the joystick let go and the sound follows the cell.
    EXPECT_EQ(1, timer->releases);
    EXPECT_TRUE(sd->Enlarged());
    EXPECT_EQ(2, sd->ActiveCell());
    EXPECT_EQ(sys->Channel(2), sys->AudioChannel());

    // While the interface is locked the presentation does not step; the presets still run.
    dm->fLocked = true;
    Cycle();
    EXPECT_EQ(1u, timer->presentationCalls.size());
    EXPECT_EQ(2u, timer->presetTicks.size());
    dm->fLocked = false;

    // The joystick moved to the channel at place 3: its cell becomes the active one.
    sd->SetEnlarged(false);
    timer->presentationAnswer = false;
    timer->joystickPlace = 3;
    timer->joystickRequest = JOY_REQUEST_SELECT;
    frm->OnTimerMain();
    EXPECT_EQ(sd->CellOfChannel(3), sd->ActiveCell());
    // It asks to enlarge: the active cell is enlarged and stays active.
    timer->joystickRequest = JOY_REQUEST_ENLARGE;
    frm->OnTimerMain();
    EXPECT_TRUE(sd->Enlarged());
    EXPECT_EQ(sd->CellOfChannel(3), sd->ActiveCell());
}

}  // namespace
