// The station on screen: simulated boards, the administrator logged in through the Login
// button and the log-in dialog, every live cell showing a moving picture. The grabbed window goes to a PNG
// (TERVO_SCREENSHOT names it).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <QComboBox>

#include <cstdlib>

#include "WalkSupport.h"
#include "channels/SysHardware.h"
#include "channels/TVAC_Abstract.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "core/TUser.h"
#include "core/TerClasses.h"
#include "engine/SysMain.h"
#include "engine/TScreenDevision.h"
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
    std::vector<std::string> args{"-DSP=PLE"};
    os::SetCommandLine(args);
    SysMainInitialization();
    SysHardwareInitialization();
    TerClassesInitialization(args);
    ASSERT_NE(gUser, nullptr);
    InstallSystemFactory();
    {
        auto* dm = new TDM();
        auto* frm = new TfrmMain();
        ASSERT_TRUE(frm->HasSystem());
        frm->resize(1024, 768);
        frm->show();
        // As the README tells a user: the Login button, the administrator, whose password is
        // empty on first start, and OK.
        const std::string admin = gInterface->ReadMessageText("DefUsrA");
        TUiWalk walk;
        walk.Click("Login", [&] { return frm->bbtnLogin; })
            .WaitFor("the log-in dialog", [] { return DlgLogin() && DlgLogin()->isVisible(); })
            .Do("choose the administrator",
                [&] {
                    DlgLogin()->cbAuUser->setCurrentIndex(
                        DlgLogin()->cbAuUser->findText(QString::fromStdString(admin)));
                })
            .ClickButton("OK")
            .WaitFor("the administrator logged in", [&] { return gUser->CurUser().Name == admin; });
        ASSERT_TRUE(walk.Run(60000)) << walk.Failure();
        frm->LayoutCameraWindow();
        TScreenDevision* sd = frm->Layouts();
        ASSERT_NE(sd, nullptr);
        IMainSystem* sys = frm->System();
        ASSERT_GT(sys->ChannelCount(), 0);
        Pump(1500);
        QImage first = frm->grab().toImage();
        Pump(700);
        QImage second = frm->grab().toImage();
        if (const char* out = std::getenv("TERVO_SCREENSHOT")) second.save(out);
        int live = 0;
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
        }
        EXPECT_GT(live, 0);
        delete frm;
        delete dm;
    }
    TerClassesFinalization();
    SysHardwareFinalization();
    SysMainFinalization();
    SetMainSystemFactory(nullptr);
    rtl::ResetMainLoopState();
}

}  // namespace
