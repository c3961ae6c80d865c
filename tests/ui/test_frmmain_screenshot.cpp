// The station on screen as the README's first command starts it: the simulated board and the
// program folder's simulated IP recorders of all three families ("-DSP=PLE -net"), the
// administrator logged in through the Login button and the log-in dialog, every live cell
// showing a moving picture. The grabbed window goes to a PNG (TERVO_SCREENSHOT names it).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <QComboBox>

#include <cstdlib>
#include <memory>

#include "WalkLogin.h"
#include "channels/SysHardware.h"
#include "channels/TVAC_Abstract.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "core/TUser.h"
#include "core/TerClasses.h"
#include "engine/SysMain.h"
#include "engine/TScreenDevision.h"
#include "ipdevices/TVACIP_Brimholt.h"
#include "ipdevices/TVACIP_Dahua.h"
#include "ipdevices/TVACIP_HikVision.h"
#include "platform/os/ChildProcess.h"
#include "platform/os/CommandLine.h"
#include "platform/rtl/MainThread.h"
#include "ui/DM.h"
#include "ui/DlgPassword.h"
#include "ui/FrmMain.h"
#include "ui/StationRun.h"

namespace {

void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        rtl::CheckSynchronize();
    }
}

// The mean difference of two pictures' cell areas (0..255).
double CellChange(const QImage& a, const QImage& b, const QRect& r) {
    double sum = 0;
    int n = 0;
    for (int y = r.top() + 4; y < r.bottom() - 4; y += 3)
        for (int x = r.left() + 4; x < r.right() - 4; x += 3) {
            QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            ++n;
        }
    return n ? sum / (3.0 * n) : 0;
}

double CellSpread(const QImage& a, const QRect& r) {
    int lo = 255, hi = 0;
    for (int y = r.top() + 4; y < r.bottom() - 4; y += 5)
        for (int x = r.left() + 4; x < r.right() - 4; x += 5) {
            int g = qGray(a.pixel(x, y));
            lo = std::min(lo, g);
            hi = std::max(hi, g);
        }
    return hi - lo;
}

TEST(StationOnScreen, LiveCellsShowMovingPictures) {
    if (std::getenv("TERVO_NO_XVFB")) GTEST_SKIP() << "xvfb-run is not installed: no virtual display to run on";
    TTempProgramFolder folder(true);
    // The build lays out the program folder's recorders so.
    ASSERT_EQ(0, os::RunProgram({TERVO_NETSETUP, folder.Path()}));
    std::vector<std::string> args{"-DSP=PLE", "-net"};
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
        // As the README tells a user: the Login button, the administrator, whose password is
        // empty on first start, and OK.
        TUiWalk walk;
        walk.Add(LogInAsAdministrator(frm));
        ASSERT_TRUE(walk.Run(60000)) << walk.Failure();
        IMainSystem* sys = frm->System();
        // The four board cameras, the third family's four and two of each other family: the
        // devices' channels join the list as their worker threads report them open.
        QElapsedTimer joined;
        joined.start();
        while (sys->ChannelCount() < 12 && joined.elapsed() < 20000) Pump(100);
        ASSERT_EQ(12, sys->ChannelCount());
        frm->LayoutCameraWindow();
        TScreenDevision* sd = frm->Layouts();
        ASSERT_NE(sd, nullptr);
        Pump(2500);
        QImage first = frm->grab().toImage();
        Pump(700);
        QImage second = frm->grab().toImage();
        if (const char* out = std::getenv("TERVO_SCREENSHOT")) second.save(out);
        int live = 0;
        int families[4] = {0, 0, 0, 0};  // board, first, second, third family
        for (int i = 0; i < sys->ChannelCount(); ++i) {
            int cell = sd->CellOfChannel(i);
            TVAC_Abstract* c = sys->Channel(i);
            if (cell < 0 || !c) continue;
            ASSERT_GE(c->fPreviewMode, PREVIEW_ON) << i;
            TRect r = frm->GetCellScreenRect(cell);
            QRect q(QPoint(r.Left, r.Top), QPoint(r.Right - 1, r.Bottom - 1));
            q.translate(frm->centralWidget()->pos());
            EXPECT_GT(CellSpread(second, q), 30) << "blank cell " << cell;
            EXPECT_GT(CellChange(first, second, q), 0.5) << "frozen cell " << cell;
            ++live;
            ++families[dynamic_cast<TVACIP_Dahua*>(c)       ? 1
                       : dynamic_cast<TVACIP_HikVision*>(c) ? 2
                       : dynamic_cast<TVACIP_Brimholt*>(c)  ? 3
                                                            : 0];
        }
        // The start layout of 16 cells holds every camera.
        EXPECT_EQ(12, live);
        EXPECT_EQ(4, families[0]);
        EXPECT_EQ(2, families[1]);
        EXPECT_EQ(2, families[2]);
        EXPECT_EQ(4, families[3]);
        frm.reset();
        dm.reset();
    }
    TerClassesFinalization();
    SysHardwareFinalization();
    SysMainFinalization();
    SetMainSystemFactory(nullptr);
    rtl::ResetMainLoopState();
}

}  // namespace
