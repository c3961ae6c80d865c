#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

#include "common/CoreObjectGuards.h"
#include "common/TestHelpers.h"
#include "engine/TSystem.h"
#include "core/TInterface.h"
#include "core/TTerMemRegistry.h"
#include "core/TerClasses.h"
#include "platform/os/Power.h"
#include "platform/os/SingleInstance.h"
#include "platform/rtl/MainThread.h"
#include "ui/FrmMain.h"
#include "ui/LocalizedForm.h"
#include "ui/StationRun.h"

namespace {

struct TRecordingPower : os::TPowerControl {
    std::vector<std::string>* events;
    void Request(os::TPowerAction a) override { events->push_back(a == os::TPowerAction::PowerOff ? "power off" : "restart"); }
};

// A system object that notes when it is freed.
class TNotedSystem : public IMainSystem {
public:
    explicit TNotedSystem(std::vector<std::string>& events) : fEvents(events) {}
    ~TNotedSystem() override { fEvents.push_back("system freed"); }

private:
    std::vector<std::string>& fEvents;
};

class StationRunTest : public ::testing::Test {
protected:
    TTempProgramFolder folder{true};
    TInterfaceGuard langGuard;
    std::vector<std::string> events;
    TRecordingPower power;
    void SetUp() override {
        os::ReleaseInstanceLock();
        langGuard.Install("ENG");
        power.events = &events;
        os::SetPowerControl(&power);
        SetMainSystemFactory([this](TfrmMain&) -> std::shared_ptr<IMainSystem> {
            events.push_back("system created");
            return std::make_shared<TNotedSystem>(events);
        });
    }
    void TearDown() override {
        SetMainSystemFactory(nullptr);
        os::SetPowerControl(nullptr);
        langGuard.Free();
        gShutdownMode = TShutdownMode::None;
        os::ReleaseInstanceLock();
        rtl::ResetMainLoopState();
    }
    // Runs the station's loop; `mode` is the after-exit action chosen before the main window closes.
    int RunAndClose(TShutdownMode mode) {
        QString caption;
        QTimer timer;  // waits for the main window on screen, as an operator would
        QObject::connect(&timer, &QTimer::timeout, [&, mode] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* m = qobject_cast<TfrmMain*>(w); m && m->isVisible()) {
                    timer.stop();
                    caption = m->windowTitle();
                    EXPECT_TRUE(m->HasSystem());
                    gShutdownMode = mode;
                    m->close();
                }
        });
        timer.start(5);
        QTimer guard;  // a main window that never shows must not hang the suite
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::quit(); });
        guard.start(30000);
        int rc = RunStation(true);
        EXPECT_EQ(caption, "Tervolanix");  // the start window's caption
        return rc;
    }
};

TEST_F(StationRunTest, PowerOffIsAskedAfterTheSystemObjectIsGone) {
    EXPECT_EQ(RunAndClose(TShutdownMode::PowerOff), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"system created", "system freed", "power off"}));
    EXPECT_EQ(ApplicationFormCount(), 0);
}

TEST_F(StationRunTest, ClosingTheWindowAsksForNothing) {
    EXPECT_EQ(RunAndClose(TShutdownMode::None), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"system created", "system freed"}));
}

// A stop signal from the system ends the station as Exit does: the loop ends, the system
// object and the forms are freed, and the after-exit action chosen earlier is not taken.
TEST_F(StationRunTest, StopSignalsEndTheStationWithoutTheAfterExitAction) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        events.clear();
        QTimer timer;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* m = qobject_cast<TfrmMain*>(w); m && m->isVisible()) {
                    timer.stop();
                    gShutdownMode = TShutdownMode::PowerOff;  // as a command would have chosen
                    ::kill(::getpid(), sig);
                }
        });
        timer.start(5);
        QTimer guard;  // a signal that is not heard must not hang the suite
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::quit(); });
        guard.start(30000);
        EXPECT_EQ(RunStation(true), 0) << sig;
        EXPECT_TRUE(guard.isActive()) << sig;  // ended by the signal, not by the guard
        EXPECT_EQ(events, (std::vector<std::string>{"system created", "system freed"})) << sig;
        EXPECT_EQ(ApplicationFormCount(), 0);
        gShutdownMode = TShutdownMode::None;
        rtl::ResetMainLoopState();
        os::ReleaseInstanceLock();
    }
}

class TOkBox : public TMessageBoxView {
public:
    std::string Caption() const override { return {}; }
    void SetCaption(const std::string&) override {}
    void Repaint() override {}
    void CloseWithResult(int) override {}
    int ShowModal() override { return mrOk; }
};

// A settings file that cannot be read as settings stops the start before the system object
// exists: the error box names the file and its copy, and the file stays as it was.
TEST(StationSettingsCheck, DamagedSettingsFileIsNamedAndTheStartEnds) {
    TTempProgramFolder folder(true);
    const std::string junk("\x01\x02\x00junk\xFF", 8);
    folder.WriteFile("Ini/setup.ini", junk);
    CreateMemRegistry(folder.File("Ini/setup.ini"));
    ASSERT_TRUE(gMemRegistry->SetAsideDamagedFile());
    TInterfaceGuard langGuard("ENG");
    std::vector<std::string> texts;
    SetMessageBoxFactory([&](const TMessageBoxSpec& s) {
        texts.push_back(s.text);
        return std::make_unique<TOkBox>();
    });
    EXPECT_EQ(CreateStationSystem(), nullptr);
    EXPECT_EQ(gSystem, nullptr);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("cannot be read as settings"), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find(folder.File("Ini/setup.ini")), std::string::npos) << texts[0];
    EXPECT_NE(texts[0].find(gMemRegistry->DamagedCopy()), std::string::npos) << texts[0];
    EXPECT_EQ(folder.ReadFile("Ini/setup.ini"), junk);
    QCoreApplication::processEvents();  // the queued end of the loop finds no loop running
    SetMessageBoxFactory(nullptr);
    langGuard.Free();
    FreeMemRegistry();
}

TEST_F(StationRunTest, WithoutLoopEndsAtOnceAndFreesTheForms) {
    EXPECT_EQ(RunStation(false), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"system created", "system freed"}));
    EXPECT_EQ(ApplicationFormCount(), 0);
}

}  // namespace
