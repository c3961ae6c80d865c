// The operator's walk through the system setup on the running station: the administrator
// makes a group "Guards" with a user, paints a continuous schedule for channel 3 and applies
// it; channel 3 then records, and the guard sees only the channels of the group's view right.
// A grab of the setup dialog goes to a PNG when TERVO_SETUP_SCREENSHOT names one.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>

#include "archive/ArchiveFormat.h"
#include "archive/TDataFileStream.h"
#include "archive/TFileStreamSwitch.h"
#include "channels/SysHardware.h"
#include "channels/TDSP_List.h"
#include "channels/TVAC_Abstract.h"
#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "core/TSchedule.h"
#include "core/TUser.h"
#include "core/TerClasses.h"
#include "engine/SysMain.h"
#include "engine/TScreenDevision.h"
#include "engine/TSystem.h"
#include "platform/os/CommandLine.h"
#include "platform/os/DriveTable.h"
#include "platform/rtl/MainThread.h"
#include "ui/DM.h"
#include "ui/DlgGroupSetup.h"
#include "ui/DlgInputStrName.h"
#include "ui/DlgPassword.h"
#include "ui/DlgSetup.h"
#include "ui/FrmMain.h"
#include "ui/MainSystem.h"
#include "ui/ScheduleGrid.h"
#include "ui/SetupTestSupport.h"
#include "ui/StationRun.h"

namespace {

// Alternates Qt's event loop with the rtl queue, as neither serves the other. The 20 ms cap
// returns control to CheckSynchronize even while events keep coming. The clock is tested only
// between rounds, so a call can run past ms, and Pump(0) handles nothing.
void Pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        rtl::CheckSynchronize();
    }
}

// Exact, case-sensitive match on column 0 of the top-level rows. The first of several equal
// captions wins, and nullptr means none. The tree keeps ownership of the item.
QTreeWidgetItem* Item(QTreeWidget* list, const std::string& caption) {
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->text(0).toStdString() == caption) return list->topLevelItem(i);
    return nullptr;
}

// Adds up the GroupCount of the data files on drive D whose head names this channel. Numbering
// starts at 1 because file 0 is the main file. A file that doesn't open or has no readable head
// adds nothing, so 0 doesn't tell an idle channel from unreadable files.
int64_t RecordedGroups(int files, int32_t channel) {
    int64_t groups = 0;
    for (int i = 1; i <= files; ++i) {
        auto f = TDataFileStream::Open('D', static_cast<uint32_t>(i), TDataFileMode::Read, false);
        if (f && f->ReadHead() && f->Head().ChannelID == channel) groups += f->Head().GroupCount;
    }
    return groups;
}

TEST(StationOnScreen, SetupWalkGivesGuardsTheirChannels) {
    // Skips before any global state is touched, so there is nothing to undo.
    if (std::getenv("TERVO_NO_XVFB")) GTEST_SKIP() << "xvfb-run is not installed: no virtual display to run on";
    TTempProgramFolder folder(true);
    // nothing records before the walk gives channel 3 its schedule
    folder.WriteFile("Ini/setup.ini", WithoutDefaultRecording(folder.ReadFile("Ini/setup.ini")));
    const std::string archive = folder.File("Archive");
    std::filesystem::create_directories(archive);
    // Drive D must point at the temporary folder before the first archive file is created, because
    // both the switch below and RecordedGroups reach the files by drive letter.
    os::ResetDriveTable();
    os::SetDriveFolder('D', archive);
    {
        // This switch only lays out the archive and is gone before the engine starts. Files 1 to 4
        // are the ones RecordedGroups(4, 2) reads at the end.
        TFileStreamSwitch sw("D", "0", "D");
        ASSERT_EQ(archive::MAIN_FILE_SIZE, sw.CreateArchiveFile('D', 0));
        for (uint32_t i = 1; i <= 4; ++i) ASSERT_EQ(archive::DATA_FILE_SIZE, sw.CreateArchiveFile('D', i));
    }
    std::vector<std::string> shown;
    // The message box factory holds this queue and the list above by reference, so it has to be
    // cleared before they go out of scope.
    std::deque<int> answers;
    SetMessageBoxFactory([&](const TMessageBoxSpec& s) {
        return std::make_unique<setuptest::TRecordedBox>(s, &shown, &answers);
    });
    std::vector<std::string> args{"-DSP=PLE"};
    os::SetCommandLine(args);
    // The three initializations are undone in reverse order at the end of the test.
    SysMainInitialization();
    SysHardwareInitialization();
    TerClassesInitialization(args);
    ASSERT_NE(gUser, nullptr);
    InstallSystemFactory();
    // Kept because the guard's login below replaces this static hook, which outlives the test.
    auto loginDialog = TDM::LoginDialog;
    {
        auto dm = std::make_unique<TDM>();
        auto frm = std::make_unique<TfrmMain>();
        ASSERT_TRUE(frm->HasSystem());
        ASSERT_NE(gSystem, nullptr);
        frm->resize(1024, 768);
        frm->show();
        ASSERT_TRUE(gUser->LoginUser(gInterface->ReadMessageText("DefUsrA"), ""));
        frm->ApplyUserRights();
        frm->LayoutCameraWindow();
        Pump(300);
        TFileStreamSwitch* engine = gSystem->StreamSwitch();
        EXPECT_FALSE(engine->HasStatus(SW_RUNNING)) << "nothing records before the setup";
        // Channel indexes count from zero: 2 here is channel 3, the section "Channel 0002" in
        // setup.ini and ChannelID 2 in the file heads.
        TVAC_Abstract* ch3 = gSystem->Channels()->GetChannel(2);
        ASSERT_NE(ch3, nullptr);
        TScreenDevision* sd = gSystem->ScreenDevision();
        // Index of a built-in 2x2 layout, the last one if several match. It also serves as the row
        // in both layout combo boxes of the group dialog, so they have to list layouts in this
        // same order.
        int grid = -1;
        for (int i = 0; i < sd->LayoutCount(); ++i)
            if (sd->GetLayout(i)->SizeX == 2 && sd->GetLayout(i)->SizeY == 2 && (sd->GetLayout(i)->Flags & LAYOUT_BUILTIN)) grid = i;
        ASSERT_GE(grid, 0);
        const std::string gridName = sd->DisplayName(grid);

        bool walked = false;
        // Each handler is registered before the call that opens its dialog, since that call
        // doesn't return until the dialog closes. The nested handlers follow the same pattern.
        setuptest::WhenModal<TDlgSysSetup>([&](TDlgSysSetup* d) {
            // User setup: the group
            d->pcMain->setCurrentWidget(d->tsUser);
            Pump(50);
            setuptest::WhenModal<TDlgGrSetup>([&](TDlgGrSetup* g) {
                g->edGrName->setText("Guards");
                g->pcSetup->setCurrentWidget(g->tsCommands);
                for (int row = 1; row <= 11; ++row)
                    if (QTreeWidgetItem* n = g->NodeOfRow(row)) g->tvCommandsDblClick(n);
                QTreeWidgetItem* scr1 = g->NodeOfRow(49);  // "ScrDevision01"
                g->tvCommandsDblClick(scr1);
                g->cbeDevSelect->setCurrentIndex(grid);
                // Setting the index from code doesn't emit QComboBox::activated, so the selection
                // handler is called directly.
                g->cbeDevSelectSelect();
                g->pcSetup->setCurrentWidget(g->tsChannels);
                // Rows 0 and 1 are channels 1 and 2, the pair that the preview check expects the
                // guard to see.
                for (int p : {0, 1}) TDlgGrSetup::SetRightImage(g->lvChannels->topLevelItem(p), 1, 1);
                g->pcSetup->setCurrentWidget(g->tsScreens);
                g->cbeLoginScreen->setCurrentIndex(grid);
                g->btnOK->click();
            });
            d->bbtnGrNewEditClick(d->bbtnGrNew);
            // The new group is made current before the user is created and ticked; the CurGroup
            // check after the guard's login relies on that membership.
            d->lvGrUser->setCurrentItem(Item(d->lvGrUser, "Guards"));
            // the user
            setuptest::WhenModal<TDlgLogin>([](TDlgLogin* login) {
                login->edNewUser->setText("guard1");
                login->edNewPassword->setText("night-watch");
                login->edNewPasConf->setText("night-watch");
                login->btnOK->click();
            });
            d->bbtnUsrNewClick();
            if (QTreeWidgetItem* u = Item(d->lvUser, "guard1")) u->setCheckState(0, Qt::Checked);
            Pump(50);
            if (const char* out = std::getenv("TERVO_SETUP_SCREENSHOT")) d->grab().save(out);
            // Schedule: a continuous week for channel 3
            d->pcMain->setCurrentWidget(d->tsSchedule);
            setuptest::WhenModal<TDlgInputNameString>([](TDlgInputNameString* n) {
                n->edScreenName->setText("Continiouse");
                n->btnOk->click();
            });
            d->bbtnSchGrClick(d->bbtnSchGrNew);
            d->cbRecModeCont->click();
            d->bbtnRecModeAllClick();
            d->cbSchChHideUnDef->click();
            // Rows are matched by their stored channel index, not by position, so the filter
            // clicked above can't shift the tick to another channel.
            for (int i = 0; i < d->lvSchChannel->topLevelItemCount(); ++i)
                if (ItemData(d->lvSchChannel->topLevelItem(i)) == ch3->fIniIndex)
                    d->lvSchChannel->topLevelItem(i)->setCheckState(0, Qt::Checked);
            // Queued before the click, because a message box raised by OK runs inside that click.
            answers = {mrYes};
            walked = true;
            d->btnOK->click();
        });
        EXPECT_EQ(mrOk, ShowSystemSetup());
        ASSERT_TRUE(walked);
        // channel 3 names the new schedule and records by it
        TSchedule* s = gSystem->Schedule();
        const int idx = s->LiveAssignment(ch3->fIniIndex, SCHEDULE_RECORDING);
        // Stops the test here on a missing assignment, before idx is used to fetch the schedule.
        ASSERT_GT(idx, 1);
        EXPECT_EQ("Continiouse", s->CopyInForce(idx).Name);
        const std::string ini = ReadWholeFile(folder.File("Ini/setup.ini"));
        // The [^\[]* part can't cross into the next section. With ID 7, SchID=7 must stand between
        // [Channel 0002] and the next opening bracket.
        EXPECT_TRUE(std::regex_search(ini, std::regex("\\[Channel 0002\\][^\\[]*SchID=" + std::to_string(s->CopyInForce(idx).ID))));
        EXPECT_TRUE(engine->HasStatus(SW_RUNNING)) << engine->StatusText();
        bool recording = false;
        // Waits up to 80 x 100 ms, about 8 seconds, and leaves at the first sight of the recording
        // flag.
        for (int round = 0; round < 80 && !recording; ++round) {
            Pump(100);
            recording = ch3->State() & CHST_RECORDING;
        }
        EXPECT_TRUE(recording) << "the engine records channel 3";
        // Lets recording go on a while, so that the files hold groups to count at the end.
        Pump(1500);
        // the guard sees channels 1 and 2 only
        TDM::LoginDialog = [](uint8_t) { return gUser->LoginUser("guard1", "night-watch") ? mrOk : mrCancel; };
        // The action gets its result from the hook set above, so no login dialog needs driving.
        dm->actLoginExecute(nullptr);
        EXPECT_EQ("Guards", gUser->CurGroup().Name);
        frm->pbCamWinPaint(nullptr);
        Pump(500);
        IMainSystem* sys = frm->System();
        // Checks both directions: channels 1 and 2 must be previewed and all others not, including
        // channel 3, which is recording.
        for (int i = 0; i < sys->ChannelCount(); ++i)
            EXPECT_EQ(i < 2, sys->Channel(i)->fPreviewMode >= PREVIEW_ON) << "channel " << i + 1;
        frm.reset();  // ends the system object: the engine closes channel 3's data file
        dm.reset();
        EXPECT_GT(RecordedGroups(4, 2), 0) << "channel 3's files grew";
    }
    TDM::LoginDialog = loginDialog;
    DestroyApplicationForms();
    TerClassesFinalization();
    SysHardwareFinalization();
    SysMainFinalization();
    SetMainSystemFactory(nullptr);
    // Drops the lambda that refers to this test's local variables.
    SetMessageBoxFactory(nullptr);
    os::ResetDriveTable();
    rtl::ResetMainLoopState();
}

}  // namespace
