// The motion zones of an IP camera on a virtual display, as the README tells it: the station
// started with "-DSP=PLE -net" over the program folder's own recorders (as tervo_netsetup lays
// them out), the log-in, software motion switched on for channel 1 of the third-family recorder
// on "Soft Motion Detector" of the IP-device editor, then that camera's channel settings: "Motion Setup",
// "Software", "Zones", "+", "Add", a drag with the mouse over the live picture (grabbed from
// the screen: the zone lies over the moving picture), "Finish", OK: the zone is in the
// channel's section. Runs only under the ctest "station_walk_on_xvfb".
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "WalkLogin.h"
#include "WalkStation.h"
#include "WalkSupport.h"
#include "archive/ArchiveFormat.h"
#include "archive/TFileStreamSwitch.h"
#include "channels/SysHardware.h"
#include "channels/TVAC_Abstract.h"
#include "channels/TVAC_Overlay.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "core/TUser.h"
#include "core/TerClasses.h"
#include "engine/SysMain.h"
#include "engine/TScreenDevision.h"
#include "ipdevices/TIPChannelPanel.h"
#include "ipdevices/TVACIP_Brimholt.h"
#include "platform/netlib/TSimNetFarm.h"
#include "platform/os/CommandLine.h"
#include "platform/os/DriveTable.h"
#include "platform/rtl/Format.h"
#include "ui/DM.h"
#include "ui/DlgChParam.h"
#include "ui/DlgIPDevSetup.h"
#include "ui/DlgSetup.h"
#include "ui/FrmMain.h"
#include "ui/LocalizedForm.h"
#include "ui/MainSystem.h"
#include "ui/StationRun.h"

extern char** environ;

namespace {

int RunNetSetup(const std::string& folder) {
    std::string program = TERVO_NETSETUP;
    char* argv[] = {program.data(), const_cast<char*>(folder.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// The place of the third-family recorder's live channel 1 in the channel list (-1: none).
int RecorderChannelOne(IMainSystem* sys) {
    for (int i = 0; sys && i < sys->ChannelCount(); ++i) {
        auto* ip = dynamic_cast<TVACIP_Brimholt*>(sys->Channel(i));
        if (ip && ip->IsOpen() && ip->fChannelNo == 0) return i;
    }
    return -1;
}

// Whether the cell (col, row) of the mask being drawn is set.
bool Set(TDlgSetChParam* d, int col, int row) {
    const QSize g = d->GridSize();
    const auto& m = d->ShownMask();
    const size_t i = static_cast<size_t>(row * g.width() + col);
    return col < g.width() && row < g.height() && i < m.size() && m[i] != 0;
}

// The share of the pixels of area (outside `except`) that show the zone colour laid over a
// picture: the overlay fills a zone's cells with the colour at alpha 110, so each channel of
// such a pixel lies between the colour's part and that part plus what the picture adds.
double TintedShare(const QImage& img, const QRect& area, const QColor& zone, const QRect& except = {}) {
    constexpr double kAlpha = 110.0 / 255.0, kSlack = 3;
    auto within = [&](int value, int colour) {
        const double low = colour * kAlpha;
        return value >= low - kSlack && value <= low + 255 * (1 - kAlpha) + kSlack;
    };
    int tinted = 0, n = 0;
    const QRect a = area.intersected(img.rect());
    for (int y = a.top(); y <= a.bottom(); ++y)
        for (int x = a.left(); x <= a.right(); ++x) {
            if (except.contains(x, y)) continue;
            const QRgb c = img.pixel(x, y);
            tinted += within(qRed(c), zone.red()) && within(qGreen(c), zone.green()) && within(qBlue(c), zone.blue());
            ++n;
        }
    return n ? static_cast<double>(tinted) / n : 0;
}

TEST(StationWalk, MotionZoneOfAnIPCamera) {
    if (!std::getenv("TERVO_TEST_ON_DISPLAY")) GTEST_SKIP() << "runs on a virtual display only (station_walk_on_xvfb)";
    TTempProgramFolder folder(true);
    ASSERT_EQ(0, RunNetSetup(folder.Path()));
    // the simulated network holds this folder's recorders only, whatever ran before
    netlib::SimNet().Reset();
    ASSERT_TRUE(netlib::SimNet().LoadScenario(folder.File("Ini/netdevices.ini")));
    const std::string archive = folder.Path() + "Archive";
    std::filesystem::create_directories(archive);
    os::ResetDriveTable();
    os::SetDriveFolder('D', archive);
    {
        TFileStreamSwitch sw("D", "0", "D");
        ASSERT_EQ(archive::MAIN_FILE_SIZE, sw.CreateArchiveFile('D', 0));
        for (uint32_t i = 1; i <= 8; ++i) ASSERT_EQ(archive::DATA_FILE_SIZE, sw.CreateArchiveFile('D', i));
    }
    std::vector<std::string> args{"-DSP=PLE", "-net"};
    ASSERT_TRUE(StartWalkStation(args, TWalkConverter::Without));
    auto dm = std::make_unique<TDM>();
    std::unique_ptr<TfrmMain> frm;
    IMainSystem* sys = nullptr;
    TVAC_Abstract* camera = nullptr;
    int place = -1;
    auto setup = [] { return DlgSysSetup(); };
    auto setupShown = [setup] { return setup() && setup()->isVisible(); };
    auto editor = [] { return DlgIpSetup(); };
    auto editorShown = [editor] { return editor() && editor()->isVisible(); };
    // the third-family recorder's row of the device list
    auto recorderRow = [setup]() -> QTreeWidgetItem* {
        const auto rows = setup()->lvIPDevice->findItems("Recorder", Qt::MatchExactly, 0);
        return rows.size() == 1 ? rows.front() : nullptr;
    };
    auto dialog = [] { return DlgSetChParam(); };
    auto dialogShown = [dialog] { return dialog() && dialog()->isVisible(); };
    auto overlay = [dialog]() -> QWidget* { return dialog() ? dialog()->DrawOverlay() : nullptr; };
    auto cameraCell = [&](QWidget*) {
        TScreenDevision* sd = frm->Layouts();
        const TRect r = sd->CellRect(sd->CellOfChannel(place));
        return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    };
    // the centre of a cell of the overlay's grid
    auto cellCentre = [&](int col, int row) {
        const QSize g = dialog()->GridSize();
        QWidget* o = overlay();
        return QPoint((2 * col + 1) * o->width() / (2 * g.width()), (2 * row + 1) * o->height() / (2 * g.height()));
    };
    // the screen's pixels over the overlay
    auto grabPicture = [&] {
        QWidget* o = overlay();
        const QPoint at = o->mapToGlobal(QPoint(0, 0));
        return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), o->width(), o->height()).toImage();
    };
    // the main window's own window, which the mouse events reach as the window system's would
    auto window = [&] { return frm->windowHandle(); };
    // a cell's centre in that window's coordinates
    auto atCell = [&](int col, int row) { return overlay()->mapTo(frm.get(), cellCentre(col, row)); };
    QImage first, second;
    QRect zoneArea;
    QColor zoneColor;

    TUiWalk walk;
    walk.Add(StartMainWindow(frm))
        .AnswerBoxIfShown("", "OK", 3000)
        .Add(WaitForMainWindow(frm, sys))
        .Add(LogInAsAdministrator(frm, [&] { return frm->bbtnSetup->isEnabled(); }))
        .WaitFor(
            "the recorder's channel 1 live", [&] { return RecorderChannelOne(sys) >= 0; }, 30000)
        // software motion on channel 1 through the IP-device editor
        .Click("System setup", [&] { return frm->bbtnSetup; })
        .WaitFor("the system setup", setupShown)
        .ClickTab(
            "the IP Devices page", [&] { return setup()->pcMain; }, [&] { return setup()->tsIPDevice; })
        .WaitFor("the recorder listed", [&] { return recorderRow() != nullptr; })
        .Click(
            "the recorder's row", [&]() -> QWidget* { return setup()->lvIPDevice->viewport(); },
            [&](QWidget*) { return setup()->lvIPDevice->visualItemRect(recorderRow()).center(); })
        .Click("Edit", [&] { return setup()->bbtnIPDevEdit; })
        .WaitFor("the IP-device editor", editorShown)
        .WaitFor("the channel pages", [&] { return editor()->pcChannels->isVisible(); })
        .ClickTab(
            "the Soft Motion Detector page", [&] { return editor()->pcChannels; }, [&] { return editor()->tsChSMD; })
        .Click("channel 1 with software motion", [&] { return editor()->Box(TChannelPage::SMD, 1); })
        .WaitFor("channel 1 ticked", [&] { return editor()->Box(TChannelPage::SMD, 1)->isChecked(); })
        // the recorder's record takes the main stream: the detector is told to analyse it
        .Click("OK of the editor", [&] { return editor()->btnOk; })
        .AnswerBox("needs the stream it analyses", "OK")
        .WaitFor("the editor on top again", [&] { return QApplication::activeModalWidget() == editor(); })
        .Click(
            "Using Main Stream", [&] { return editor()->cbSMDMainStream; },
            [](QWidget* w) { return QPoint(8, w->height() / 2); })
        .WaitFor("the main stream analysed", [&] { return editor()->cbSMDMainStream->isChecked(); })
        .Click("OK of the editor again", [&] { return editor()->btnOk; })
        .WaitFor("the editor closed", [&] { return !editorShown(); })
        .Click("OK of the setup", [&] { return setup()->btnOK; })
        .AnswerBox("", "Yes")
        .AnswerBoxIfShown("", "OK", 3000)
        .WaitFor(
            "the setup closed", [&] { return !setupShown(); }, 30000)
        .WaitFor(
            "channel 1 live with software motion",
            [&] {
                place = RecorderChannelOne(sys);
                camera = place >= 0 ? sys->Channel(place) : nullptr;
                return camera && camera->fMotionSoft && camera->fMotionSoft->Enabled() &&
                       frm->Layouts()->CellOfChannel(place) >= 0;
            },
            30000)
        // the camera's channel settings
        .Do("point at the camera", [&] { QTest::mouseMove(frm->pbCamWin, cameraCell(frm->pbCamWin)); })
        .Click(
            "the camera", [&] { return frm->pbCamWin; }, cameraCell)
        .WaitFor("the camera active",
                 [&] {
                     TScreenDevision* sd = frm->Layouts();
                     return sd->ActiveCell() >= 0 && sd->ChannelOfCell(sd->ActiveCell()) == place;
                 })
        .Click("the channel settings", [&] { return frm->bbtnChParam; })
        .WaitFor("the channel settings dialog", dialogShown)
        .ClickTab(
            "the Motion Setup page", [&] { return dialog()->pcChannelParam; }, [&] { return dialog()->tsMotionSetup; })
        .WaitFor("the Motion Setup page shown",
                 [&] { return dialog()->pcChannelParam->currentWidget() == dialog()->tsMotionSetup; })
        .Do("Software with the keyboard", [&] { QTest::keyClick(dialog()->cbmsMDType, Qt::Key_S); })
        .WaitFor("Software chosen", [&] { return dialog()->cbmsMDType->currentText() == "Software"; })
        // no mask drawn yet: the user mask covers the whole picture, zones may lie anywhere
        .Do("Zones with the keyboard",
            [&] {
                for (int i = 0; i < 4; ++i) QTest::keyClick(dialog()->cbmsSetupType, Qt::Key_Down);
            })
        .WaitFor("Zones chosen", [&] { return dialog()->cbmsSetupType->currentText() == "Zones"; })
        .Click("+", [&] { return dialog()->bbtnMSZoneAdd; })
        .WaitFor("zone 1", [&] { return dialog()->rxseMSZoneNumber->value() == 1; })
        .Click("Add", [&] { return dialog()->bbtnMSBlockAdd; })
        .WaitFor("the drawing surface over the picture", [&] { return overlay() && overlay()->isVisible(); })
        .Do("press on cell (10, 10)", [&] { QTest::mousePress(window(), Qt::LeftButton, {}, atCell(10, 10)); })
        .Do("move to cell (20, 15)", [&] { QTest::mouseMove(window(), atCell(20, 15)); })
        .Do("move to cell (25, 20)", [&] { QTest::mouseMove(window(), atCell(25, 20)); })
        .Do("release on cell (25, 20)", [&] { QTest::mouseRelease(window(), Qt::LeftButton, {}, atCell(25, 20)); })
        .WaitFor("the zone drawn",
                 [&] {
                     TDlgSetChParam* d = dialog();
                     return Set(d, 10, 10) && Set(d, 25, 20) && Set(d, 18, 14) && !Set(d, 9, 10) && !Set(d, 26, 20) &&
                            !Set(d, 10, 21) && !Set(d, 0, 0);
                 })
        .WaitFor("the zone on the screen over the picture",
                 [&] {
                     zoneArea = QRect(cellCentre(10, 10), cellCentre(25, 20));
                     zoneColor = DelphiColor(static_cast<int32_t>(dialog()->cgmsColor->ForegroundColor()));
                     first = grabPicture();
                     return TintedShare(first, zoneArea, zoneColor) > 0.75 &&
                            TintedShare(first, first.rect(), zoneColor, zoneArea) < 0.5;
                 })
        .WaitFor("the picture moving under the zone",
                 [&] {
                     second = grabPicture();
                     return second.size() == first.size() && second.copy(zoneArea) != first.copy(zoneArea) &&
                            TintedShare(second, zoneArea, zoneColor) > 0.75;
                 })
        .Do("picture of the zone",
            [&] {
                if (const char* out = std::getenv("TERVO_ZONE_SCREENSHOT")) second.save(out);
            })
        .Click("Finish", [&] { return dialog()->bbtnMSFinish; })
        .WaitFor("the dialog again", [&] { return dialogShown() && !overlay(); })
        .ClickButton("OK")
        .WaitFor("the dialog closed", [&] { return !dialogShown(); });
    const bool ok = walk.Run(180000);
    EXPECT_TRUE(ok) << walk.Failure();
    if (ok) {
        // the zone's colour over the moving picture, and nowhere else
        EXPECT_GT(TintedShare(second, zoneArea, zoneColor), 0.75);
        EXPECT_LT(TintedShare(second, second.rect(), zoneColor, zoneArea), 0.5);
        EXPECT_NE(first.copy(zoneArea), second.copy(zoneArea));
        const std::string section = rtl::Format("Channel %.4d", camera->fIniIndex);
        TTerMemRegistry stored(folder.File("Ini/setup.ini"), false);
        EXPECT_EQ(1, stored.ReadInteger(section, "MDSZoneC", -1));
        EXPECT_FALSE(stored.ReadString(section, "MDSZone01", "").empty());
    }
    DestroyApplicationForms();
    frm.reset();
    dm.reset();
    StopWalkStation(TWalkConverter::Without);
    // the program folder's recorders leave the simulated network with it
    netlib::SimNet().Reset();
    rtl::ResetMainLoopState();
}

}  // namespace
