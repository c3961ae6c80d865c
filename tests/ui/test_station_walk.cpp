// The new user's path on a virtual display, as the README tells it: a fresh program folder,
// the station started as scripts/run-station.sh starts it (-DSP=PLE), the start-up notice,
// the log-in through the Login button, the database manager (add the archive disk, create
// the data files), the four simulated channels recording, their files in the file map.
// Runs only under the ctest "station_walk_on_xvfb"; TERVO_DB_SCREENSHOT names the picture
// of the manager it writes.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>

#include "WalkSupport.h"
#include "archive/TFileStreamSwitch.h"
#include "channels/SysHardware.h"
#include "channels/TVAC_Abstract.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "core/TUser.h"
#include "core/TerClasses.h"
#include "engine/SysMain.h"
#include "platform/os/CommandLine.h"
#include "platform/os/DriveTable.h"
#include "ui/DM.h"
#include "ui/DlgHDDManager.h"
#include "ui/DlgPassword.h"
#include "ui/FrmMain.h"
#include "ui/LocalizedForm.h"
#include "ui/MainSystem.h"
#include "ui/StationRun.h"
#include "ui/TStringGrid.h"

namespace {

// The rows of the file map that belong to a channel and hold at least one file.
int ChannelRowsWithFiles(TStringGrid* g, const std::string& freeCaption) {
    int n = 0;
    for (int r = 0; r < g->RowCount(); ++r)
        if (g->Cell(0, r) != freeCaption && !g->Cell(1, r).empty()) ++n;
    return n;
}

TEST(StationWalk, FirstStartToRecordingChannels) {
    if (!std::getenv("TERVO_TEST_ON_DISPLAY")) GTEST_SKIP() << "runs on a virtual display only (station_walk_on_xvfb)";
    TTempProgramFolder folder(true);
    // as scripts/run-station.sh lays it out, with sparse data files for the test machine
    std::filesystem::create_directories(folder.Path() + "Archive");
    folder.WriteFile("Ini/platform.ini", "[Archive]\nPreallocate=0\n");
    // a steady free space: other work on this machine's disk must not change how many data
    // files the reserve leaves room for between the list and the command
    os::SetDriveSpace('D', 20000ull * 1048576, 40000ull * 1048576);
    std::vector<std::string> args{"-DSP=PLE"};
    os::SetCommandLine(args);
    SysMainInitialization();
    SysHardwareInitialization();
    TerClassesInitialization(args);
    ASSERT_NE(gUser, nullptr);
    InstallUserInterface();
    InstallSystemFactory();
    auto* dm = new TDM();
    TfrmMain* frm = nullptr;
    IMainSystem* sys = nullptr;
    TFileStreamSwitch* engine = nullptr;
    auto manager = [] { return DlgManagerHDD(); };
    auto managerShown = [manager] { return manager() && manager()->isVisible(); };
    const std::string admin = gInterface->ReadMessageText("DefUsrA");

    TUiWalk walk;
    walk.Post("start the station", [&] {
            frm = new TfrmMain();
            frm->resize(1024, 768);
            frm->show();
        })
        // the archive has no data file yet: the start-up says how many the channels need
        .AnswerBox("8 data files", "OK", 30000)
        .WaitFor("the main window", [&] { return frm && frm->isVisible() && frm->HasSystem(); })
        .Do("note the system", [&] {
            sys = frm->System();
            engine = sys->StreamSwitch();
        })
        .WaitFor("the engine, not recording", [&] { return engine && !engine->HasStatus(SW_RUNNING); })
        // log in as the administrator, whose password is empty on first start
        .Click("Login", [&] { return frm->bbtnLogin; })
        .WaitFor("the log-in dialog", [] { return DlgLogin() && DlgLogin()->isVisible(); })
        .Do("choose the administrator", [&] {
            DlgLogin()->cbAuUser->setCurrentIndex(DlgLogin()->cbAuUser->findText(QString::fromStdString(admin)));
        })
        .ClickButton("OK")
        .WaitFor("the administrator logged in", [&] { return gUser->CurUser().Name == admin && frm->bbtnDisk->isEnabled(); })
        // the database manager asks for the data files first
        .Click("DataBase", [&] { return frm->bbtnDisk; })
        .AnswerBox("8 data files", "OK")
        .WaitFor("the database manager", managerShown)
        .Click("the row of drive D", [&]() -> QWidget* { return manager()->lvHddInfo->viewport(); },
               [&](QWidget*) {
                   QTreeWidget* l = manager()->lvHddInfo;
                   for (int i = 0; i < l->topLevelItemCount(); ++i)
                       if (TDlgManagerHDD::RowLetter(l->topLevelItem(i)) == 'D')
                           return l->visualItemRect(l->topLevelItem(i)).topLeft() + QPoint(20, 5);
                   return QPoint(-1, -1);
               })
        // on a machine with one disk the check warns that D lies on the system disk
        .AnswerBoxIfShown("", "OK", 1500)
        .WaitFor("the reserve editor", [&] { return !manager()->rxseFreeSize->isHidden(); })
        .Do("set the reserve so that 8 data blocks can be made", [&] {
            QSpinBox* e = manager()->rxseFreeSize;
            e->setFocus();
            e->selectAll();
            QTest::keyClicks(e, QString::number(e->maximum() - 6 * 256));
        })
        .WaitFor("the hint: 8 blocks", [&] { return manager()->rxseFreeSize->toolTip().startsWith("8 "); })
        .ClickButton("Add")
        .AnswerBox("The operation has ended", "OK", 60000)
        .WaitFor("the operation's end", [&] {
            TDlgManagerHDD* d = manager();
            return !d->btnClose->isHidden() && d->btnClose->isEnabled() && d->lvHddInfo->isEnabled();
        })
        .WaitFor("8 data files", [&] { return engine->GetDataFileCount() == 8; })
        .ClickButton("Close")
        .AnswerBox("archive disks have changed", "Yes")
        .WaitFor("the manager closed", [&] { return !managerShown(); })
        .WaitFor("the engine recording the four channels", [&] {
            if (!engine->HasStatus(SW_RUNNING) || sys->ChannelCount() < 4) return false;
            for (int i = 0; i < 4; ++i)
                if (!sys->Channel(i) || !(sys->Channel(i)->State() & CHST_RECORDING)) return false;
            return true;
        }, 20000)
        // the file map of D: four channel rows whose files fill
        .Click("DataBase", [&] { return frm->bbtnDisk; })
        .WaitFor("the database manager", managerShown)
        .Click("the page \"Record file list\"", [&]() -> QWidget* { return manager()->pcManagerHDD->tabBar(); },
               [&](QWidget*) { return manager()->pcManagerHDD->tabBar()->tabRect(1).center(); })
        .WaitFor("the record file page", [&] { return manager()->pcManagerHDD->currentIndex() == 1; })
        .Do("choose disk D", [&] {
            QComboBox* cb = manager()->cbDiskName;
            cb->setFocus();
            cb->setCurrentIndex(cb->findText("D"));
            emit cb->activated(cb->currentIndex());
        })
        .WaitFor("four channel rows with files", [&] {
            TDlgManagerHDD* d = manager();
            return !d->sgRecFileList->isHidden() &&
                   ChannelRowsWithFiles(d->sgRecFileList, d->lblFreeFileList->text().toStdString()) == 4;
        }, 45000)
        .Click("a file of the first channel", [&]() -> QWidget* { return manager()->sgRecFileList->viewport(); },
               [&](QWidget*) {
                   TStringGrid* g = manager()->sgRecFileList;
                   const std::string freeCaption = manager()->lblFreeFileList->text().toStdString();
                   for (int r = 0; r < g->RowCount(); ++r)
                       if (g->Cell(0, r) != freeCaption) return g->CellRect(1, r).center();
                   return QPoint(-1, -1);
               })
        .WaitFor("the file's groups of pictures", [&] {
            TDlgManagerHDD* d = manager();
            return !d->gbFileInfo->isHidden() && d->lblValGroupCount->text().toInt() > 0;
        }, 20000)
        .Do("picture of the manager", [&] {
            if (const char* out = std::getenv("TERVO_DB_SCREENSHOT")) manager()->grab().save(out);
        })
        .ClickButton("Close")
        .WaitFor("the manager closed", [&] { return !managerShown(); })
        .WaitFor("the engine recording on", [&] { return engine->HasStatus(SW_RUNNING) && !engine->IsPaused(); });
    const bool ok = walk.Run(150000);
    EXPECT_TRUE(ok) << walk.Failure();
    if (ok) {
        EXPECT_EQ(sys->Params().DiskList, "D");
        EXPECT_EQ(engine->GetDataFileCount(), 8);
    }
    DestroyApplicationForms();
    delete frm;
    delete dm;
    UninstallUserInterface();
    TerClassesFinalization();
    SysHardwareFinalization();
    SysMainFinalization();
    SetMainSystemFactory(nullptr);
    os::ResetDriveTable();
    rtl::ResetMainLoopState();
}

}  // namespace
