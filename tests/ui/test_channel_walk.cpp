// The channel settings on a virtual display, as the README tells it: the station started as
// scripts/run-station.sh starts it (-DSP=PLE) over an archive that exists, the log-in through
// the Login button, a click on the first camera, the channel settings button, the brightness
// trackbar moved with the mouse, OK: the value is in the channel's section and the simulated
// board reports it. Runs only under the ctest "station_walk_on_xvfb"; TERVO_CHANNEL_SCREENSHOT
// names the picture of the dialog it writes.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QTabWidget>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "WalkLogin.h"
#include "WalkStation.h"
#include "archive/ArchiveFormat.h"
#include "archive/TFileStreamSwitch.h"
#include "channels/SysHardware.h"
#include "channels/TVAC_Abstract.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "core/TUser.h"
#include "core/TerClasses.h"
#include "engine/SysMain.h"
#include "engine/TScreenDevision.h"
#include "platform/boards/TSimBoardCore.h"
#include "platform/os/CommandLine.h"
#include "platform/os/DriveTable.h"
#include "platform/rtl/Format.h"
#include "ui/DM.h"
#include "ui/DlgChParam.h"
#include "ui/DlgPassword.h"
#include "ui/FrmMain.h"
#include "ui/LocalizedForm.h"
#include "ui/MainSystem.h"
#include "ui/StationRun.h"

namespace {

// The brightness the simulated boards report for the channel's driver channel (-1: none).
int BoardBrightness(const TVAC_Abstract* ch) {
    // Families are scanned from sfHighEasy to sfHikvision inclusive, so those enumerators must
    // stay contiguous. A channel number can occur in several families, hence the match on the open
    // handle as well.
    for (int f = boards::sfHighEasy; f <= boards::sfHikvision; ++f) {
        const auto info = boards::SimBoards().Channel(static_cast<boards::TSimFamily>(f), ch->fSDKChannel);
        if (info.Exists && info.Open && info.Handle == static_cast<int>(ch->fHandle)) return info.Brightness;
    }
    return -1;
}

TEST(StationWalk, ChannelSettingsOfABoardCamera) {
    // Skipping comes first, before the drive table or any file is touched.
    if (!std::getenv("TERVO_TEST_ON_DISPLAY")) GTEST_SKIP() << "runs on a virtual display only (station_walk_on_xvfb)";
    // Declared first, so it is destroyed last, after the forms and the data module whose files lie
    // under it.
    TTempProgramFolder folder(true);
    const std::string archive = folder.Path() + "Archive";
    std::filesystem::create_directories(archive);
    os::ResetDriveTable();
    os::SetDriveFolder('D', archive);
    {
        // The inner block ends the writer's life before the station starts on the same archive.
        TFileStreamSwitch sw("D", "0", "D");
        // File 0 is the main file and has its own expected size; files 1 to 8 are data files.
        ASSERT_EQ(archive::MAIN_FILE_SIZE, sw.CreateArchiveFile('D', 0));
        for (uint32_t i = 1; i <= 8; ++i) ASSERT_EQ(archive::DATA_FILE_SIZE, sw.CreateArchiveFile('D', i));
    }
    std::vector<std::string> args{"-DSP=PLE"};
    ASSERT_TRUE(StartWalkStation(args, TWalkConverter::Without));
    auto dm = std::make_unique<TDM>();
    // These variables are still empty while the chain below is built. The steps capture them by
    // reference and read them only as they run, so they must outlive the walk.
    std::unique_ptr<TfrmMain> frm;
    IMainSystem* sys = nullptr;
    TVAC_Abstract* camera = nullptr;
    int before = 0, moved = 0;
    auto dialog = [] { return DlgSetChParam(); };
    // The null test covers polls made while no dialog exists.
    auto dialogShown = [dialog] { return dialog() && dialog()->isVisible(); };
    auto firstCell = [&](QWidget*) {
        TScreenDevision* sd = frm->Layouts();
        // The cell is looked up through channel 0 rather than assumed to be cell 0. A cell from 0
        // to 400 across and 0 to 300 down gives the point (200, 150).
        const TRect r = sd->CellRect(sd->CellOfChannel(0));
        return QPoint((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    };

    TUiWalk walk;
    walk.Add(StartMainWindow(frm))
        .AnswerBoxIfShown("", "OK", 3000)
        .Add(WaitForMainWindow(frm, sys))
        .Add(LogInAsAdministrator(frm, [&] { return frm->bbtnChParam->isEnabled(); }))
        .WaitFor("the first camera live",
                 [&] {
                     camera = sys->ChannelCount() > 0 ? sys->Channel(0) : nullptr;
                     // An open channel is not enough: the later steps need a running preview and a
                     // brightness the camera supports.
                     return camera && camera->IsOpen() && camera->fPreviewMode >= PREVIEW_ON &&
                            camera->fVideoParams[vpBrightness].Supported;
                 })
        .Do("point at the first camera", [&] { QTest::mouseMove(frm->pbCamWin, firstCell(frm->pbCamWin)); })
        .Click(
            "the first camera", [&] { return frm->pbCamWin; }, firstCell)
        .WaitFor("the first camera active",
                 [&] {
                     TScreenDevision* sd = frm->Layouts();
                     // A negative active cell means none, so it is ruled out before the channel
                     // lookup.
                     return sd->ActiveCell() >= 0 && sd->ChannelOfCell(sd->ActiveCell()) == 0;
                 })
        .Click("the channel settings", [&] { return frm->bbtnChParam; })
        .WaitFor("the channel settings dialog", dialogShown)
        .Do("note the brightness", [&] { before = camera->fVideoParams[vpBrightness].Value; })
        .Click(
            "the right end of Brightness", [&] { return dialog()->tbBrightness; },
            [](QWidget* w) { return QPoint(w->width() - 3, w->height() / 2); })
        .WaitFor("the brightness moved on the camera",
                 [&] {
                     moved = dialog()->tbBrightness->value();
                     // Slider and camera must agree on a new value. With 128 before, 128 on both
                     // fails, 250 against 128 still waits, and 250 on both passes. The last poll
                     // leaves in moved the value checked after OK.
                     return moved != before && camera->fVideoParams[vpBrightness].Value == moved;
                 })
        // the trackbar is shown alone until the mouse leaves it
        .Do("the mouse over the margin", [&] { QTest::mouseMove(dialog(), QPoint(1, 1)); })
        .WaitFor("the whole dialog again", [&] { return !dialog()->SingleViewActive(); })
        .Do("picture of the dialog",
            [&] {
                if (const char* out = std::getenv("TERVO_CHANNEL_SCREENSHOT")) dialog()->grab().save(out);
            })
        .ClickButton("OK")
        .WaitFor("the dialog closed", [&] { return !dialogShown(); });
    const bool ok = walk.Run(120000);
    // EXPECT rather than ASSERT, so a failed walk still reaches the teardown below.
    EXPECT_TRUE(ok) << walk.Failure();
    // After a failed walk camera may still be null, so the checks run only on success, and before
    // the teardown.
    if (ok) {
        // The index is padded to four digits: 0 gives "Channel 0000".
        const std::string section = rtl::Format("Channel %.4d", camera->fIniIndex);
        TTerMemRegistry stored(folder.File("Ini/setup.ini"), false);
        // The default of -1 keeps a missing entry from passing as a stored brightness.
        EXPECT_EQ(stored.ReadInteger(section, "Brightness", -1), moved);
        EXPECT_EQ(BoardBrightness(camera), moved);
    }
    // Teardown runs against the order of the start: forms, main window, data module, then the
    // station, with the same converter mode it was started with.
    DestroyApplicationForms();
    frm.reset();
    dm.reset();
    StopWalkStation(TWalkConverter::Without);
    rtl::ResetMainLoopState();
}

}  // namespace
