// Realtime presentation on screen: the station with simulated boards and "EnRT=1" in its
// "[Presentation]" settings, the administrator logged in; the main timer's presentation step
// enlarges the next cell of the layout each time its 5-second countdown runs out, and the
// enlarged camera shows a moving live picture.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>

#include <cstdlib>
#include <memory>
#include <set>
#include <vector>

#include "WalkLogin.h"
#include "channels/SysHardware.h"
#include "channels/TVAC_Abstract.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "core/TUser.h"
#include "core/TerClasses.h"
#include "engine/SysMain.h"
#include "engine/TPresentationControl.h"
#include "engine/TScreenDevision.h"
#include "engine/TSystem.h"
#include "platform/os/CommandLine.h"
#include "platform/rtl/MainThread.h"
#include "ui/DM.h"
#include "ui/DlgPassword.h"
#include "ui/FrmMain.h"
#include "ui/StationRun.h"

namespace {

// One sample of the presentation each time its countdown changes.
struct TSample {
    int32_t countdown;
    int cell;
    bool enlarged;
};

// Averages the absolute difference of the red, green and blue values over every fourth pixel in
// both directions, leaving out an 8-pixel rim. The result runs from 0 to 255: if each sampled
// pixel differs by 3 in red alone, the sum is 3n and the result 1. Both pictures need the same
// size, since b is read at coordinates taken from a; a picture of 16 pixels or less in either
// direction yields no samples and gives 0.
double PictureChange(const QImage& a, const QImage& b) {
    double sum = 0;
    int n = 0;
    for (int y = 8; y < a.height() - 8; y += 4)
        for (int x = 8; x < a.width() - 8; x += 4) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            ++n;
        }
    return n ? sum / (3.0 * n) : 0;
}

TEST(StationPresentation, RealtimeEnlargesTheNextCellEveryFiveSeconds) {
    if (!std::getenv("TERVO_TEST_ON_DISPLAY"))
        GTEST_SKIP() << "runs on a virtual display only (station_presentation_on_xvfb)";
    TTempProgramFolder folder(true);
    folder.WriteFile("Ini/setup.ini", folder.ReadFile("Ini/setup.ini") + "\r\n[Presentation]\r\nEnRT=1\r\n");
    std::vector<std::string> args{"-DSP=PLE"};
    os::SetCommandLine(args);
    SysMainInitialization();
    SysHardwareInitialization();
    TerClassesInitialization(args);
    ASSERT_NE(gUser, nullptr);
    InstallSystemFactory();
    {
        auto dm = std::make_unique<TDM>();
        auto frm = std::make_unique<TfrmMain>();
        ASSERT_TRUE(frm->HasSystem());
        frm->resize(1024, 768);
        frm->show();
        TUiWalk login;
        login.Add(LogInAsAdministrator(frm));
        ASSERT_TRUE(login.Run(60000)) << login.Failure();
        ASSERT_NE(gSystem, nullptr);
        TPresentationControl* pres = gSystem->Presentation();
        ASSERT_NE(pres, nullptr);
        TScreenDevision* sd = frm->Layouts();
        ASSERT_NE(sd, nullptr);
        IMainSystem* sys = frm->System();
        // The presentation goes round the cells that exist in the layout and also have a channel:
        // with 4 channels and a 16-cell layout it would wrap after 4. With a single cell no switch
        // could be seen, hence the check below.
        const int cells = std::min(sys->ChannelCount(), sd->CurrentRecord().Count);
        ASSERT_GT(cells, 1);

        // Watch four switches, sampling the presentation as the main timer steps it.
        std::vector<TSample> samples;
        std::vector<int> switchedTo;
        std::vector<QImage> pictures;
        int lastCell = pres->fCell;
        TUiWalk watch;
        watch.WaitFor(
            "four switches",
            [&] {
                // The empty() test comes first because back() needs an element. After that a
                // sample is stored just when the countdown or the cell differs from the last one,
                // however often this predicate is polled.
                if (samples.empty() || samples.back().countdown != pres->fCountdown ||
                    samples.back().cell != pres->fCell)
                    samples.push_back({pres->fCountdown, pres->fCell, sd->Enlarged()});
                // A switch counts once the layout has followed the presentation: the new cell must
                // be enlarged and active too. Until then lastCell stays as it is and the next poll
                // looks again.
                if (pres->fCell != lastCell && sd->Enlarged() && sd->ActiveCell() == pres->fCell) {
                    lastCell = pres->fCell;
                    switchedTo.push_back(lastCell);
                }
                return switchedTo.size() >= 4;
            },
            60000);
        ASSERT_TRUE(watch.Run(70000)) << watch.Failure();
        // The enlarged camera is live and its picture moves.
        const int place = sd->ChannelOfCell(sd->ActiveCell());
        ASSERT_GE(place, 0);
        EXPECT_GE(sys->Channel(place)->fPreviewMode, PREVIEW_ON);
        QImage first = frm->pbCamWin->grab().toImage();
        TUiWalk wait;
        wait.Sleep("the picture moves on", 700);
        ASSERT_TRUE(wait.Run(10000));
        EXPECT_GT(PictureChange(first, frm->pbCamWin->grab().toImage()), 0.5);
        if (const char* out = std::getenv("TERVO_PRESENTATION_SCREENSHOT")) frm->grab().toImage().save(out);

        // The cells follow each other and the countdown ran down from 5 before each switch.
        for (size_t i = 1; i < switchedTo.size(); ++i)
            EXPECT_EQ((switchedTo[i - 1] + 1) % cells, switchedTo[i]) << "switch " << i;
        // 0 stands for no switch met yet. The samples before the first switch may start in the
        // middle of a countdown, so the full set of values is demanded between two switches, not
        // before the first.
        size_t switchAt = 0;
        for (size_t i = 1; i < samples.size(); ++i) {
            if (samples[i].cell == samples[i - 1].cell) continue;
            EXPECT_EQ(5, samples[i].countdown) << "the countdown after a switch";
            if (switchAt > 0) {
                std::set<int32_t> seen;
                for (size_t k = switchAt; k < i; ++k) seen.insert(samples[k].countdown);
                EXPECT_EQ((std::set<int32_t>{1, 2, 3, 4, 5}), seen) << "between switches at sample " << i;
            }
            switchAt = i;
        }
        // The window goes before dm, the reverse of their creation, and both go before the
        // finalizers below.
        frm.reset();
        dm.reset();
    }
    TerClassesFinalization();
    SysHardwareFinalization();
    SysMainFinalization();
    // Clears process-wide state, so that a later test in the same process does not start with this
    // station's factory or main loop.
    SetMainSystemFactory(nullptr);
    rtl::ResetMainLoopState();
}

}  // namespace
