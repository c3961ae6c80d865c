// The system setup dialog, its users, schedule and screens pages, the group editor, the name
// input and the presentation dialog, over a station assembled from a temporary program folder.
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <regex>

#include "archive/TStearmSwitch.h"
#include "channels/TDSP_List.h"
#include "channels/TVAC_Abstract.h"
#include "core/TSchedule.h"
#include "ipdevices/TIPDevice_List.h"
#include "core/TSkinFace.h"
#include "core/UserCommands.h"
#include "ui/LayoutWidgets.h"
#include "ui/DlgGroupSetup.h"
#include "ui/DlgInputStrName.h"
#include "ui/DlgPassword.h"
#include "ui/DlgPresentation.h"
#include "ui/DlgSetup.h"
#include "ui/FrmMainTestSupport.h"
#include "ui/ScheduleGrid.h"
#include "ui/SetupTestSupport.h"
#include "ui/TDrawGrid.h"

using namespace setuptest;

namespace {

// Builds the long axis strings of the schedule sections; a count of zero or less gives an empty
// string.
std::string Repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Two recording schedules (continuous everywhere, and empty) and four board channels, the
// first two recording by the continuous one.
std::string RecordingSettings() {
    std::string ini;
    // One four-character group for each slot of a day, so a day's axis is 4 * ScheduleSlots
    // characters long and a schedule has ScheduleDays such lines.
    const std::string cont = Repeat("1000", ScheduleSlots), none = Repeat("0000", ScheduleSlots);
    for (int s = 0; s < 2; ++s) {
        ini += "\r\n[Schedule00" + std::to_string(s) + "]\r\nName=S" + std::to_string(s) + "\r\nID=" +
               std::to_string(1000 + s) + "\r\nKind=0\r\n";
        for (int d = 0; d < ScheduleDays; ++d) ini += "TimeAxis" + std::to_string(d) + "=" + (s == 0 ? cont : none) + "\r\n";
    }
    // Channels name their schedule by its ID, not by its position: 1000 is the ID written for S0
    // above, and -1 leaves channels 2 and 3 without a schedule.
    for (int c = 0; c < 4; ++c)
        ini += "\r\n[Channel 000" + std::to_string(c) + "]\r\nHID=DSP-PLE:HE0001." + std::to_string(c) +
               "\r\nSchID=" + (c < 2 ? "1000" : "-1") + "\r\n";
    return ini;
}

// Fixture for the dialog tests. A test calls Start first, which sets up the station, then either
// Open, to call the handlers of a dialog that is not run modally, or WhenModal, to act inside a
// modal dialog while the calling line waits. Replies to question boxes are placed in answers
// beforehand, and the messages shown are collected in shown.
class Setup : public StationFixture {
protected:
    // A group with every command and the Setup word given, and a user of it logged in.
    void LoginWith(uint32_t setupWord, std::string groupName = "Setters") {
        // The first login keeps the plain name, and later ones get the running number: the second
        // call makes "Setters2" and the user "Setters2-user". The names of groups must be unique,
        // so a test can log in repeatedly without WriteGroup meeting its own earlier group.
        if (logins++ > 0) groupName += std::to_string(logins);
        TUserGroupRecord g;
        g.Name = groupName;
        g.Flags = 0x07;
        g.CmdGroups = 0xFFFFFFFF;
        g.Rights.fill(0xFFFFFFFF);
        // Must follow the fill, which would otherwise overwrite it: word 1 carries the rights that
        // decide which setup pages the dialog shows.
        g.Rights[1] = setupWord;
        // -1 marks a slot with no layout bound; 0 would be a real layout index.
        g.Layouts.fill(-1);
        g.ViewSet.SetAll(true);
        std::string gk, uk;
        // The group is written first because WriteGroup hands back the key that the user record
        // and WriteUser need.
        ASSERT_EQ(urOk, gUser->WriteGroup(gk, g));
        TUserRecord u;
        u.Flags = 0x07;
        u.Name = groupName + "-user";
        u.Password = HashUserPassword("pass1");
        u.GroupId = gk;
        ASSERT_EQ(urOk, gUser->WriteUser(gk, uk, u));
        ASSERT_TRUE(gUser->LoginUser(u.Name, "pass1"));
    }
    // Logs in before preparing the dialog, because the pages depend on the rights of the logged-in
    // user. The work area is pinned to a width of 1280 before FormActivate, so the result does not
    // hang on the screen the test runs on. Each call writes a new group and user into the settings
    // file, so a test that compares file contents must read its "before" text after Open.
    TDlgSysSetup* Open(uint32_t setupWord = 0x1F) {
        LoginWith(setupWord);
        TDlgSysSetup* d = PrepareSystemSetup();
        d->WorkAreaWidth = [] { return 1280; };
        d->FormActivate();
        return d;
    }
    std::string GroupKey(const std::string& name) {
        std::string key;
        gUser->FindRecordKey("GR", name, key);
        return key;
    }
    // Uses EXPECT and not ASSERT because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one. After a failed read the caller still gets a record,
    // so the failure shows up here by name first.
    TUserGroupRecord Group(const std::string& name) {
        TUserGroupRecord g;
        EXPECT_EQ(urOk, gUser->ReadGroup(GroupKey(name), g)) << name;
        return g;
    }
    // Looks at top-level items and column 0 alone, with an exact, case-sensitive comparison, and
    // gives nullptr when nothing matches.
    static QTreeWidgetItem* Item(QTreeWidget* list, const std::string& caption) {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            if (list->topLevelItem(i)->text(0).toStdString() == caption) return list->topLevelItem(i);
        return nullptr;
    }
    int logins = 0;
    // Gives the position that the Layouts slots of a group store, or -1 when no layout has exactly
    // this name.
    static int LayoutIndex(const std::string& name) {
        for (int i = 0; i < gSystem->ScreenDevision()->LayoutCount(); ++i)
            if (gSystem->ScreenDevision()->GetLayout(i)->Name == name) return i;
        return -1;
    }
};

// ---------------------------------------------------------------------------------------
// Frame

TEST_F(Setup, PagesFollowTheSetupWord) {
    Start();
    struct TCase {
        uint32_t word;
        bool system, user, ip, schedule, display;
    };
    // 0x1B is binary 11011, the five low bits without bit 2, and 0x04 is bit 2 alone. The IP
    // device page follows that bit, and the two rows are exact opposites for the five pages.
    const TCase cases[] = {{0x1B, true, true, false, true, true}, {0x04, false, false, true, false, false}};
    for (const auto& c : cases) {
        TDlgSysSetup* d = Open(c.word);
        QTabWidget* t = d->pcMain;
        EXPECT_EQ(c.system, t->isTabVisible(t->indexOf(d->tsSystem))) << c.word;
        EXPECT_EQ(c.user, t->isTabVisible(t->indexOf(d->tsUser))) << c.word;
        EXPECT_EQ(c.ip, t->isTabVisible(t->indexOf(d->tsIPDevice))) << c.word;
        EXPECT_EQ(c.schedule, t->isTabVisible(t->indexOf(d->tsSchedule))) << c.word;
        EXPECT_EQ(c.display, t->isTabVisible(t->indexOf(d->tsDisplay))) << c.word;
        // These four pages stay hidden under both words, whatever the rights say.
        for (QWidget* hidden : {d->tsCameras, d->tsDIO, d->tsPTZ, d->tsMessages}) EXPECT_FALSE(t->isTabVisible(t->indexOf(hidden)));
        EXPECT_TRUE(d->pcMain->isVisibleTo(d));
        // The close must be granted before the next round opens the dialog for another user.
        ASSERT_TRUE(d->FormCloseQuery(mrCancel));
    }
    // With no bit set no page is left, and then the tab control itself is hidden as well, not
    // shown empty.
    TDlgSysSetup* d = Open(0x00);
    for (int i = 0; i < d->pcMain->count(); ++i) EXPECT_FALSE(d->pcMain->isTabVisible(i)) << i;
    EXPECT_FALSE(d->pcMain->isVisibleTo(d));
}

TEST_F(Setup, OkWithNothingChangedAsksNothingAndApplies) {
    Start();
    TDlgSysSetup* d = Open();
    // The section must be missing beforehand; otherwise finding it after the close would not show
    // that the apply sequence wrote it.
    EXPECT_EQ(std::string::npos, Settings().find("[DeviceTree]"));
    EXPECT_TRUE(d->FormCloseQuery(mrOk));
    EXPECT_TRUE(shown.empty());
    // the apply sequence ran to its end: the device tree section is written
    EXPECT_NE(std::string::npos, Settings().find("[DeviceTree]"));
}

// Applying the settings repaints the main window's camera area, so the channels of devices
// connected again take their cells.
TEST_F(Setup, OkRepaintsTheMainWindowsCameraArea) {
    Start();
    // The factory is in place just while the window is constructed, so this window gets a fake
    // system with four channels and nothing created later in the process picks it up.
    SetMainSystemFactory([](TfrmMain& f) { return std::make_shared<TFakeSystem>(f, 4); });
    auto frm = std::make_unique<TfrmMain>();
    SetMainSystemFactory(nullptr);
    frm->resize(800, 600);
    frm->LayoutCameraWindow();
    ASSERT_EQ(frm.get(), MainForm());
    const TScreenDevision* sd = frm->Layouts();
    ASSERT_GE(sd->CellOfChannel(0), 0);
    TVAC_Abstract* ch = frm->System()->Channel(0);
    ch->fPreviewRect = TRect{};  // not placed yet, as a channel of a device connected again
    // Counted right before the dialog opens, so that paints caused by resizing and laying out the
    // window do not pass for the one under test.
    const int paints = frm->fPaintCount;
    TDlgSysSetup* d = Open();
    EXPECT_TRUE(d->FormCloseQuery(mrOk));
    EXPECT_GT(frm->fPaintCount, paints);
    EXPECT_EQ(ch->fPreviewRect, frm->GetCellScreenRect(sd->CellOfChannel(0)));
    // The remaining forms are destroyed while the main window still exists; frm itself goes at the
    // end of the scope.
    DestroyApplicationForms();
}

TEST_F(Setup, SystemDaysAndDeviceCheckRulesWriteTheCopy) {
    Start(false);
    TDlgSysSetup* d = Open();
    // day bits: bit i for item i; the time picker only with a day checked
    d->chlbAutoRebootDay->item(0)->setCheckState(Qt::Checked);
    d->chlbAutoRebootDay->item(6)->setCheckState(Qt::Checked);
    // 0x41 is bit 0 plus bit 6, 1 + 64, for the first and the last day item. Unchecking both
    // brings the word to 0, which also turns the time picker off again.
    EXPECT_EQ(0x41u, d->fParams.AutoRebootD);
    EXPECT_TRUE(d->dtAutoReboot->isEnabled());
    d->chlbAutoRebootDay->item(0)->setCheckState(Qt::Unchecked);
    d->chlbAutoRebootDay->item(6)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(0u, d->fParams.AutoRebootD);
    EXPECT_FALSE(d->dtAutoReboot->isEnabled());
    // the snapshot folder is taken only while it exists
    d->edCapturePath->setText(QString::fromStdString(folder.File("no-such-folder")));
    // A path that does not exist is not copied, so the previous folder stays in fParams although
    // the edit shows the new text.
    EXPECT_NE(folder.File("no-such-folder"), d->fParams.RealtimePhoto);
    d->edCapturePath->setText(QString::fromStdString(folder.File("Ini")));
    EXPECT_EQ(folder.File("Ini"), d->fParams.RealtimePhoto);
    // the device check: panels follow the boxes, the copy takes every box and value
    d->cbIPDCEnable->setChecked(true);
    // The time group depends on the connection box as well as on the main one: the panel is
    // visible here, but the group inside it appears once cbIPDCConEnable is checked too.
    d->cbIPDCConEnable->setChecked(false);
    EXPECT_TRUE(d->pnlIPDevChk->isVisibleTo(d->tsIPDeviceCheck));
    EXPECT_FALSE(d->gbIPDCTime->isVisibleTo(d->tsIPDeviceCheck));
    d->cbIPDCConEnable->setChecked(true);
    d->cbIPDCTimeEnable->setChecked(true);
    d->cbIPDCTimeChange->setChecked(true);
    EXPECT_TRUE(d->gbIPDCTime->isVisibleTo(d->tsIPDeviceCheck));
    EXPECT_TRUE(d->rxseIPDCTimeVal->isVisibleTo(d->tsIPDeviceCheck));
    EXPECT_GT(d->rxseIPDCTimeVal->x(), d->cbIPDCTimeChange->x());
    d->rxseIPDCArchVal->setValue(45);
    // These four flags belong to the four boxes checked above, so a handler that wrote to the
    // wrong field would show here.
    EXPECT_TRUE(d->fParams.EnAll && d->fParams.EnCon && d->fParams.EnTime && d->fParams.EnTimeOp);
    EXPECT_EQ(45, d->fParams.ValArchNum);
    // the set-up loads them back under the loading flag without writing
    const TSystemParam before = sys->Params();
    d->FormActivate();
    EXPECT_EQ(before, d->fParams);
}

TEST_F(Setup, CancelLeavesTheSettingsFileAlone) {
    Start();
    TDlgSysSetup* d = Open();
    // Read after Open, since the login there writes a group and a user into the same file.
    const std::string before = Settings();
    d->cbRunAutomaticly->click();
    // The combo items stand in the order of the enum, so a mode's numeric value is its index.
    d->cbxOnExit->setCurrentIndex(static_cast<int>(TShutdownMode::PowerOff));
    d->lvSchGr->setCurrentItem(d->lvSchGr->topLevelItem(0));
    d->rxseSchRecTimeBefore->setValue(7);
    answers = {mrNo};  // "apply the changes?" - no: Cancel closes
    EXPECT_TRUE(d->FormCloseQuery(mrCancel));
    d->FormClose();
    EXPECT_TRUE(SawMessage("Apply the changes?"));
    EXPECT_EQ(before, Settings());
    // The box was clicked once, so the dialog's copy holds the opposite value. The difference
    // shows that the click did reach the copy and that Cancel did not carry it into the station.
    EXPECT_FALSE(sys->Params().AutoRun == d->fParams.AutoRun);
}

TEST_F(Setup, OkThenNoAppliesAndKeepsPausedUntilTheFinalCancelRestartsRecording) {
    MakeDataFiles(6);
    Start(true, RecordingSettings());
    TFileStreamSwitch* e = sys->StreamSwitch();
    ASSERT_TRUE(e->HasStatus(SW_RUNNING));
    bool sawOpenPaused = false, closedByCancel = false;
    // Registered before ShowSystemSetup, which does not return until the dialog closes. The
    // dialog's state is kept in local flags because it has to be looked at while the dialog is
    // still up.
    WhenModal<TDlgSysSetup>([&](TDlgSysSetup* d) {
        d->cbRunAutomaticly->click();
        answers = {mrNo};
        // OK writes the settings, and the No given to the question leaves the dialog open with the
        // engine paused. The Cancel below then closes it and lets the engine record again, without
        // undoing what was written.
        d->btnOK->click();
        sawOpenPaused = d->isVisible() && e->IsPaused();
        EXPECT_NE(std::string::npos, Settings().find("AutoRun=1")) << "applied while open";
        d->btnCancel->click();
        closedByCancel = !d->isVisible();
    });
    LoginWith(0x1F);
    // The result is that of the button that closed the dialog, so it is mrCancel even though the
    // settings were applied by the earlier OK.
    EXPECT_EQ(mrCancel, ShowSystemSetup());
    EXPECT_TRUE(sawOpenPaused);
    EXPECT_TRUE(closedByCancel);
    EXPECT_TRUE(SawMessage("Apply the changes?"));
    EXPECT_TRUE(e->HasStatus(SW_RUNNING));
    EXPECT_EQ(TPauseState::Running, e->PauseState());
}

TEST_F(Setup, OkOnARunningEngineRestartsItAndClosesTheStartWindow) {
    MakeDataFiles(6);
    Start(true, RecordingSettings());
    TFileStreamSwitch* e = sys->StreamSwitch();
    TDlgSysSetup* d = Open();
    d->cbShowChannelIcon->click();
    answers = {mrYes};
    EXPECT_TRUE(d->FormCloseQuery(mrOk));
    d->FormClose();
    // Both the status and the pause state are checked, since an engine can be started and still be
    // held by a pause request.
    EXPECT_TRUE(e->HasStatus(SW_RUNNING));
    EXPECT_FALSE(e->IsPaused());
    EXPECT_EQ(TPauseState::Running, e->PauseState());
}

TEST_F(Setup, APauseThatDoesNotComeIsWithdrawnAndNothingIsPutInForce) {
    MakeDataFiles(6);
    Start(true, RecordingSettings());
    TFileStreamSwitch* e = sys->StreamSwitch();
    TDlgSysSetup* d = Open();
    // No waiting time at all: the pause request runs out at once if the engine has not stopped by
    // itself.
    d->fPauseWaitMs = 0;
    TSchedule* s = sys->Schedule();
    // The changed schedule serves as a marker. Its modified flag would be cleared by the later
    // apply steps, so finding it still set at the end shows that they were not reached.
    TScheduleRecord r = s->GetSchedule(1);
    r.TimeAfter = 44;
    s->SetSchedule(1, r);
    d->cbShowChannelIcon->click();
    answers = {mrYes};
    {
        // the recording pass cannot finish its files while the engine is held
        TEngineLock hold(*e);
        // The lock is held for exactly this call, so the engine cannot reach its paused state and
        // the close is refused. It is released at the end of the block, before the state is
        // examined.
        EXPECT_FALSE(d->FormCloseQuery(mrOk));
    }
    EXPECT_TRUE(SawMessage("did not pause in time"));
    EXPECT_EQ(TPauseState::Running, e->PauseState()) << "the request is withdrawn";
    // Giving up does not roll back the first step: the parameters are already in force although
    // the dialog stays open.
    EXPECT_EQ(d->fParams.ShowChIcon, sys->Params().ShowChIcon) << "step 1 ran";
    EXPECT_TRUE(s->IsModified()) << "steps 7 to 11 were skipped";
    EXPECT_TRUE(e->HasStatus(SW_RUNNING));
}

TEST_F(Setup, VideoModeChangesEachShowTheOverlayNote) {
    Start();
    TDlgSysSetup* d = Open();
    // The index that differs from the one in force: with Overlay set the combo stands at 0 and
    // other is 1. The loop then goes 1, 0, 1, so each of its three rounds is a real change and has
    // to give one note.
    const int other = sys->Params().Overlay ? 1 : 0;
    for (int mode : {other, 1 - other, other}) {
        d->cbVideoMode->setCurrentIndex(mode);
        d->cbVideoModeChange();
    }
    d->cbVideoModeChange();  // no change: no note
    int notes = 0;
    // A comparison counts as 0 or 1 here, so notes ends up as the number of messages that contain
    // the text.
    for (const auto& text : shown) notes += text.find("video mode takes effect") != std::string::npos;
    EXPECT_EQ(3, notes);
}

TEST_F(Setup, LimitRangesAndTheOutOfRangeRule) {
    Start();
    TDlgSysSetup* d = Open();
    QSpinBox* s = d->rxseScreenUseMainStreamIPLimit;
    // The combo changes the unit of the limit and with it the allowed range and step. Index 0
    // gives 160 to 1280 in steps of 72, and the tool tip must name the new bounds too.
    d->cbScrUseMainIPStm->setCurrentIndex(0);
    d->cbScrUseMainIPStmChange(nullptr);
    EXPECT_EQ(160, s->property("MinValue").toInt());
    EXPECT_EQ(1280, s->property("MaxValue").toInt());
    EXPECT_EQ(72, s->singleStep());
    EXPECT_NE(std::string::npos, d->cbScrUseMainIPStm->toolTip().toStdString().find("160"));
    d->cbScrUseMainIPStm->setCurrentIndex(2);
    d->cbScrUseMainIPStmChange(nullptr);
    // 95 lies outside the range of this mode. It is replaced by 50 in the copy and in the box, and
    // is not cut to the nearest bound; 30 lies inside and is taken as it is.
    s->setValue(95);
    EXPECT_EQ(50, d->fParams.UseIPMnSmtVal);
    EXPECT_EQ(50, s->value());
    s->setValue(30);
    EXPECT_EQ(30, d->fParams.UseIPMnSmtVal);
    d->cbScrUseMainIPStm->setCurrentIndex(1);
    d->cbScrUseMainIPStmChange(d->cbScrUseMainIPStm);  // 30 stays inside 1..64
    EXPECT_EQ(30, d->fParams.UseIPMnSmtVal);
    EXPECT_EQ(1, d->fParams.UseIPMnSmt);
}

TEST_F(Setup, CancelAfterTryingASkinRestoresTheCurrentOne) {
    // The second skin is a copy of the standard style sheet under another name. That is enough for
    // the test, which compares the names of the loaded skins and not their look.
    folder.WriteFile("Skins/night.qss", folder.ReadFile("Skins/standard.qss"));
    Start(true, "\r\n[Skins\\Night]\r\nFileName=night.qss\r\nCamWindowPColor=255\r\n");
    TDlgSysSetup* d = Open();
    ASSERT_GE(d->cbSkin->count(), 2);
    const std::string before = sys->SkinFace()->LoadedSkin();
    // Picks whichever of the two is not loaded, so that the selection is a change whatever skin
    // the station starts with.
    const int other = d->cbSkin->findText(before == "Night" ? "Standard" : "Night");
    d->cbSkin->setCurrentIndex(other);
    d->cbSkinChange(d->cbSkin);
    // The skin is put on at once as a preview, before any OK, which is why Cancel has to load the
    // former one again.
    EXPECT_NE(before, sys->SkinFace()->LoadedSkin());
    answers = {mrNo};  // "apply the changes?" - no, and Cancel closes
    EXPECT_TRUE(d->FormCloseQuery(mrCancel));
    EXPECT_EQ(before, sys->SkinFace()->LoadedSkin());
}

TEST_F(Setup, BackupRefusedWhileChangesPendAndNamedByTheTimeOtherwise) {
    Start();
    TDlgSysSetup* d = Open();
    // Counts the files with the extension .ibk in the settings folder; the comparison adds 1 for a
    // match and 0 otherwise.
    auto backups = [&] {
        int n = 0;
        for (const auto& f : std::filesystem::directory_iterator(folder.File("Ini")))
            n += f.path().extension() == ".ibk";
        return n;
    };
    // One click leaves a change pending, so the backup is refused and no file appears. The second
    // click further down brings the old value back: what counts is whether the values differ, not
    // whether a control was touched.
    d->cbRunAutomaticly->click();
    answers = {mrNo};
    d->btnSaveSetupClick();
    EXPECT_TRUE(SawMessage("Apply or cancel them before making a backup"));
    EXPECT_EQ(0, backups());
    d->cbRunAutomaticly->click();  // back as it was: nothing pending
    shown.clear();
    d->btnSaveSetupClick();
    ASSERT_EQ(1, backups());
    ASSERT_EQ(1u, shown.size());
    // The name carries the date and the time down to the second, with two digits for each part
    // after the year.
    EXPECT_TRUE(std::regex_search(shown[0], std::regex(R"(Ini/setup-\d{4}_\d{2}_\d{2}-\d{2}_\d{2}_\d{2}\.ibk)"))) << shown[0];
}

TEST_F(Setup, ARestoreStandsAgainstEverythingTheEndingStationWrites) {
    Start();
    TDlgSysSetup* d = Open();
    std::string backup;
    // The call fills backup with the path of the file it wrote, and the text read from it is the
    // reference for the comparisons below.
    ASSERT_TRUE(gMemRegistry->BackupRestoreSettings(backup, true));
    const std::string saved = ReadWholeFile(backup);
    // a change made after the backup
    TSystemParam p = sys->Params();
    // Makes the current file differ from the backup; without this the restore could do nothing and
    // the test would still pass.
    p.AutoRun = !p.AutoRun;
    sys->SetParams(p);
    ASSERT_NE(saved, Settings());
    int terminated = 0;
    // Both hooks are static and hold references to locals of this test. They stand in for the file
    // dialog and for ending the program, and are set back to nullptr right after the click so that
    // no later test calls into dead variables.
    TDlgSysSetup::ChooseRestoreFile = [&](QWidget*, const std::string& start) {
        EXPECT_EQ(folder.Path() + "ini", start);
        return backup;
    };
    TDlgSysSetup::TerminateApplication = [&] { ++terminated; };
    d->btnLoadSetupClick();
    TDlgSysSetup::ChooseRestoreFile = nullptr;
    TDlgSysSetup::TerminateApplication = nullptr;
    EXPECT_EQ(1, terminated);
    EXPECT_TRUE(d->btnOK->isHidden());
    EXPECT_TRUE(SawMessage("restored from the backup file"));
    EXPECT_EQ(saved, Settings());
    // the ending station writes its settings and the tree: the file keeps the backup
    p.AutoRun = !p.AutoRun;
    p.ShowChIcon = !p.ShowChIcon;
    sys->SetParams(p);
    LoadSaveDeviceTree(false, d->tvDevTree);
    // The global pointer is cleared before the object goes, so nothing reaches a destroyed station
    // through it. The destruction is one more moment at which settings could be written, and the
    // file must still equal the backup afterwards.
    gSystem = nullptr;
    sys.reset();
    EXPECT_EQ(saved, Settings());
}

TEST_F(Setup, StoredTreesLoadByLevelAndSkipMissingNodes) {
    // Each value reads level#kind#caption, and the loader takes as many numbers as there are
    // values. With five values it visits 0000 to 0004, skips the missing 0002 and does not reach
    // 0005, so Cam3 is not in the tree.
    Start(false, "\r\n[DeviceTree]\r\nNode 0000=0#N#Shop\r\nNode 0001=1#D#Cam1\r\nNode 0003=1#D#Cam2\r\n"
                 "Node 0004=0#N#Office\r\nNode 0005=2#D#Cam3\r\n");
    TDlgSysSetup* d = Open();
    QTreeWidget* t = d->tvDevTree;
    // five values, "Node 0002" missing: it is skipped, not read as a nameless root; the
    // values after it beyond the count of values are not visited
    ASSERT_EQ(2, t->topLevelItemCount());
    EXPECT_EQ("Shop", t->topLevelItem(0)->text(0).toStdString());
    // Cam2 has level 1 and follows the gap, yet it still belongs to Shop, the last node of level 0
    // before it.
    ASSERT_EQ(2, t->topLevelItem(0)->childCount());
    EXPECT_EQ("Cam2", t->topLevelItem(0)->child(1)->text(0).toStdString());
    EXPECT_EQ(kTreeDeviceImage, TreeNodeImage(t->topLevelItem(0)->child(0)));
    EXPECT_EQ("Office", t->topLevelItem(1)->text(0).toStdString());
    EXPECT_EQ(0, t->topLevelItem(1)->childCount());
    // saving writes the nodes in order with their levels
    ASSERT_TRUE(LoadSaveDeviceTree(false, t));
    const std::string ini = Settings();
    // Saving numbers the nodes afresh without gaps: Cam2 moves from 0003 to 0002 and Office from
    // 0004 to 0003.
    EXPECT_NE(std::string::npos, ini.find("Node 0002=1#D#Cam2"));
    EXPECT_NE(std::string::npos, ini.find("Node 0003=0#N#Office"));
    // a group name used twice keeps the dialog open
    auto* dup = new QTreeWidgetItem();
    // Differs from "Shop" in case alone, so the check for used names has to ignore case.
    dup->setText(0, "shop");
    SetTreeNodeImage(dup, kTreeGroupImage);
    t->addTopLevelItem(dup);
    EXPECT_FALSE(d->FormCloseQuery(mrOk));
    EXPECT_TRUE(SawMessage("used by another node"));
}

TEST_F(Setup, DeviceListShowsRecordsAndTheCloseRefusesADuplicateName) {
    Start(false);
    TIPDevice_List* table = sys->IPDevices();
    struct TRow {
        const char* name;
        uint32_t channels;
    };
    // The channel word holds one bit for each channel, starting with bit 0 for channel 1. 0x37 is
    // binary 110111, channels 1, 2, 3, 5 and 6; 0x03 is channels 1 and 2.
    for (const TRow& r : {TRow{"Yard", 0x37}, TRow{"hall", 0x03}, TRow{"Gate", 0}}) {
        TIPDeviceRecord rec;
        rec.Name = r.name;
        rec.IPAddr = "10.0.0.15";
        rec.Channel1x32 = r.channels;
        table->SetRecord(table->AddRecord(), rec);
    }
    TDlgSysSetup* d = Open();
    ASSERT_EQ(3, d->lvIPDevice->topLevelItemCount());
    // sorted by name from the start
    EXPECT_EQ("Gate", d->lvIPDevice->topLevelItem(0)->text(0).toStdString());
    EXPECT_EQ("0", d->lvIPDevice->topLevelItem(0)->text(4).toStdString());
    EXPECT_EQ("2: [1,2]", d->lvIPDevice->topLevelItem(1)->text(4).toStdString());
    // The count comes first, then the channels. The run 1 to 3 is shortened to "1-3", while the
    // pair 5 and 6 is written out, as is "1,2" in the row above.
    EXPECT_EQ("5: [1-3,5,6]", d->lvIPDevice->topLevelItem(2)->text(4).toStdString());
    // The row keeps the index of its record, 0 for Yard, which was added first. Sorting moved it
    // to row 2, so a row number must not be used as a record index.
    EXPECT_EQ(0, d->lvIPDevice->topLevelItem(2)->data(0, Qt::UserRole).toInt());
    EXPECT_TRUE(d->FormCloseQuery(mrCancel));
    // a group node named like a record is refused at the close
    d->FormActivate();
    // The tree takes over the node when it is added, so it is not deleted here.
    auto* node = new QTreeWidgetItem();
    node->setText(0, "YARD");
    SetTreeNodeImage(node, kTreeGroupImage);
    d->tvDevTree->addTopLevelItem(node);
    EXPECT_FALSE(d->FormCloseQuery(mrOk));
    EXPECT_TRUE(SawMessage("used by another node"));
}

// ---------------------------------------------------------------------------------------
// Users page and group editor

TEST_F(Setup, CopiesAreUnboundAndEditableAndNamedOnce) {
    Start(false);
    TDlgSysSetup* d = Open();
    d->tsUserShow();
    d->lvGrUser->setCurrentItem(Item(d->lvGrUser, "Administrators"));
    d->bbtnGrCopyClick();
    // The copy keeps the rights of its source but gets flags of its own.
    TUserGroupRecord copy = Group("Copy of Administrators");
    EXPECT_EQ(0x03u, copy.Flags);
    EXPECT_EQ(Group("Administrators").Rights, copy.Rights);
    // The source is selected again because the first copy may have moved the selection. The second
    // attempt would produce the same name, "Copy of Administrators", and is refused for that
    // reason.
    d->lvGrUser->setCurrentItem(Item(d->lvGrUser, "Administrators"));
    d->bbtnGrCopyClick();
    EXPECT_TRUE(SawMessage("A group of that name already exists"));
    // one's own group is not edited
    shown.clear();
    d->lvGrUser->setCurrentItem(Item(d->lvGrUser, "Setters"));
    // New and Edit share one handler, and the button passed in tells it which of the two to do.
    d->bbtnGrNewEditClick(d->bbtnGrEdit);
    EXPECT_TRUE(SawMessage("logged-in user cannot be edited"));
    // a group with users cannot be deleted from the page
    d->lvGrUser->setCurrentItem(Item(d->lvGrUser, "Copy of Administrators"));
    // The fresh copy has no users, so it may be deleted; the group of the logged-in user has at
    // least one, so its button is off.
    EXPECT_TRUE(d->bbtnGrDelete->isEnabled());
    d->lvGrUser->setCurrentItem(Item(d->lvGrUser, "Setters"));
    EXPECT_GT(d->lvUser->topLevelItemCount(), 0);
    EXPECT_FALSE(d->bbtnGrDelete->isEnabled());
}

TEST_F(Setup, NewUsersStoreAHashAndLogInOnlyOnceTicked) {
    Start(false);
    TDlgSysSetup* d = Open();
    d->tsUserShow();
    d->lvGrUser->setCurrentItem(Item(d->lvGrUser, "Setters"));
    // Has to be registered before the click on New, because that call opens the login dialog
    // modally and returns after it has closed.
    WhenModal<TDlgLogin>([](TDlgLogin* login) {
        login->edNewUser->setText("guard1");
        login->edNewPassword->setText("secret-pw");
        login->edNewPasConf->setText("secret-pw");
        login->btnOK->click();
    });
    d->bbtnUsrNewClick();
    QTreeWidgetItem* it = Item(d->lvUser, "guard1");
    ASSERT_NE(nullptr, it);
    // The check box stands for the right to log in, and a new user starts without it: the correct
    // password is still refused below until the box is ticked.
    EXPECT_EQ(Qt::Unchecked, it->checkState(0));
    std::string key;
    gUser->FindRecordKey("ID", "guard1", key);
    TUserRecord u;
    ASSERT_EQ(urOk, gUser->ReadUser(key, u));
    EXPECT_EQ(0x03u, u.Flags);
    // The stored text must not be the password itself; VerifyUserPassword then shows that the
    // stored form matches it.
    EXPECT_NE("secret-pw", u.Password);
    EXPECT_TRUE(VerifyUserPassword(u.Password, "secret-pw"));
    EXPECT_FALSE(gUser->LoginUser("guard1", "secret-pw"));
    // Logs the first user in again after the refused attempt, so the rest of the test runs under a
    // known user.
    ASSERT_TRUE(gUser->LoginUser("Setters-user", "pass1"));
    // ticking writes, refilling writes nothing
    const std::string before = Settings();
    // Setting the state raises the list's change signal, which writes the user. The two refills
    // further down set check states too, and must do so without writing, or showing a list would
    // change the file.
    it->setCheckState(0, Qt::Checked);
    const std::string ticked = Settings();
    EXPECT_NE(before, ticked);
    d->FillUserList();
    d->FillGroupList();
    EXPECT_EQ(ticked, Settings());
    EXPECT_TRUE(gUser->LoginUser("guard1", "secret-pw"));
}

TEST_F(Setup, TheStartUserCannotBeDeleted) {
    Start(false);
    TDlgSysSetup* d = Open();
    d->tsUserShow();
    d->lvGrUser->setCurrentItem(Item(d->lvGrUser, "Setters"));
    QTreeWidgetItem* me = Item(d->lvUser, "Setters-user");
    ASSERT_NE(nullptr, me);
    d->lvUser->setCurrentItem(me);
    // Shown to be enabled first, so that the change below comes from making this user the start
    // user and from nothing else about the record.
    EXPECT_TRUE(d->bbtnUsrDelete->isEnabled());
    d->cbDefUser->setCurrentText("Setters-user");
    d->cbDefUserChange();
    EXPECT_FALSE(d->bbtnUsrDelete->isEnabled());
}

TEST_F(Setup, TheGroupEditorStoresNewGroupsUnboundAndGuardsTheLoginScreen) {
    Start();
    TDlgSysSetup* d = Open();
    d->tsUserShow();
    const int grid = LayoutIndex("4 cameras");
    ASSERT_GE(grid, 0);
    bool blockedCancel = false;
    WhenModal<TDlgGrSetup>([&](TDlgGrSetup* g) {
        EXPECT_FALSE(g->btnOK->isEnabled());
        // Three characters are refused and five are accepted, so OK follows the length of the name
        // while it is typed.
        g->edGrName->setText("Gua");
        EXPECT_FALSE(g->btnOK->isEnabled());
        g->edGrName->setText("Guard");
        EXPECT_TRUE(g->btnOK->isEnabled());
        // A new group starts with -1 in each slot. A 0 would silently bind the first layout to a
        // command nobody allowed.
        for (int s = 0; s < TUserGroupRecord::kLayoutSlots; ++s) EXPECT_EQ(-1, g->fGroup.Layouts[static_cast<size_t>(s)]);
        // a screen command: allow it, open it (binds layout 0 to an empty slot), then pick the grid
        QTreeWidgetItem* scr3 = g->NodeOfRow(51);  // "ScrDevision03"
        ASSERT_NE(nullptr, scr3);
        g->tvCommandsDblClick(scr3);
        // The slot is the command's row minus 49, the row of the first screen command: 51 - 49 =
        // 2. Opening the command puts layout 0 there until another one is chosen.
        EXPECT_EQ(0, g->fGroup.Layouts[2]);
        g->cbeDevSelect->setCurrentIndex(grid);
        g->cbeDevSelectSelect();
        EXPECT_EQ(grid, g->fGroup.Layouts[2]);
        // double-clicking it again refuses it and empties its slot
        g->tvCommandsDblClick(scr3);
        EXPECT_EQ(-1, g->fGroup.Layouts[2]);
        // a login screen no slot holds blocks every close
        g->cbeLoginScreen->setCurrentIndex(grid);
        g->btnCancel->click();
        blockedCancel = g->isVisible();
        g->tvCommandsDblClick(scr3);
        g->cbeDevSelect->setCurrentIndex(grid);
        g->cbeDevSelectSelect();
        // the view right of channels 1 and 2 only
        ASSERT_GE(g->lvChannels->topLevelItemCount(), 3);
        // Column 1 holds the view right, and rows 0 and 1 are the first two channels. The sound
        // right is not touched, which the last check on SoundSet relies on.
        for (int p : {0, 1}) TDlgGrSetup::SetRightImage(g->lvChannels->topLevelItem(p), 1, 1);
        g->btnOK->click();
    });
    d->bbtnGrNewEditClick(d->bbtnGrNew);
    EXPECT_TRUE(blockedCancel);
    EXPECT_TRUE(SawMessage("is bound to no screen command"));
    TUserGroupRecord g = Group("Guard");
    EXPECT_EQ(0x07u, g.Flags);
    EXPECT_EQ(grid, g.Layouts[2]);
    EXPECT_EQ(-1, g.Layouts[0]);
    EXPECT_EQ(-1, g.Layouts[32]);
    // The login screen is stored by the layout's name, whereas the slots hold its index.
    EXPECT_EQ("4 cameras", g.LoginScreen);
    // Allowing the command and binding its slot go together: 51 is allowed and has a layout, while
    // 49 is not allowed and its slot 0 stays at -1.
    EXPECT_TRUE(IsCommandAllowed(g, 51));
    EXPECT_FALSE(IsCommandAllowed(g, 49));
    EXPECT_TRUE(g.ViewSet.Has(0));
    EXPECT_TRUE(g.ViewSet.Has(1));
    EXPECT_FALSE(g.ViewSet.Has(2));
    EXPECT_FALSE(g.SoundSet.Has(0));
}

TEST_F(Setup, ChannelRightsBeyondRow255AreNeverStored) {
    Start(false);
    LoginWith(0x1F);
    TUserGroupRecord g;
    WhenModal<TDlgGrSetup>([](TDlgGrSetup* e) {
        e->edGrName->setText("Many channels");
        // Adds 300 rows with all four rights given, more than the 256 bits of a channel set. Rows
        // 0 to 255 are stored, and row 256 must neither be stored nor wrap round into a valid bit.
        for (int p = 0; p < 300; ++p) {
            auto* row = new QTreeWidgetItem(e->lvChannels);
            for (int c = 1; c <= 4; ++c) TDlgGrSetup::SetRightImage(row, c, 1);
        }
        e->btnOK->click();
    });
    ASSERT_EQ(mrOk, EditUserGroup(false, g));
    for (int p : {0, 100, 255}) EXPECT_TRUE(g.ViewSet.Has(p) && g.SoundSearchSet.Has(p)) << p;
    EXPECT_FALSE(g.ViewSet.Has(256));
    TChannelSet all;
    all.SetAll(true);
    EXPECT_EQ(all, g.SearchSet);  // 256 bits, nothing more to hold
}

TEST_F(Setup, NameInputChecksLengthAndUniqueness) {
    Start(false);
    struct TCase {
        uint8_t mode;
        std::string old, typed;
        bool ok, warned;
    };
    // Too short a name just turns OK off, while a name in use also shows the warning. The old name
    // is passed in so that a layout can keep its own name or change its case. The simple mode
    // accepts a single character.
    const TCase cases[] = {
        {NAME_INPUT_LAYOUT, "", "Abcdef", false, false},       // six characters
        {NAME_INPUT_LAYOUT, "", "4 CAMERAS", false, true},     // another layout's name in other case
        {NAME_INPUT_LAYOUT, "4 cameras", "4 Cameras", true, false},  // its own name
        {NAME_INPUT_LAYOUT, "", "Corridor", true, false},
        {NAME_INPUT_SCHEDULE, "", "S0-none", true, false},
        {NAME_INPUT_SIMPLE, "", "x", true, false},
    };
    for (const auto& c : cases) {
        bool ok = false, warned = false;
        // The state is read inside the callback while the dialog is open. It is closed with Cancel
        // each time, so no name is taken over and the cases do not affect each other.
        WhenModal<TDlgInputNameString>([&](TDlgInputNameString* d) {
            d->edScreenName->setText(QString::fromStdString(c.typed));
            ok = d->btnOk->isEnabled();
            warned = d->lblNameNonUnique->isVisibleTo(d);
            d->btnCancel->click();
        });
        EXPECT_EQ(mrCancel, InputNameString(c.mode, c.old));
        EXPECT_EQ(c.ok, ok) << c.typed;
        EXPECT_EQ(c.warned, warned) << c.typed;
    }
    // A mode beyond the schedule mode is not treated as one of the known ones but raises an
    // exception.
    EXPECT_THROW(InputNameString(NAME_INPUT_SCHEDULE + 1, ""), rtl::Exception);
}

// ---------------------------------------------------------------------------------------
// Schedule page

TEST_F(Setup, ScheduleNewPaintAssignAndApply) {
    Start();
    TDlgSysSetup* d = Open();
    TSchedule* s = sys->Schedule();
    WhenModal<TDlgInputNameString>([](TDlgInputNameString* n) {
        n->edScreenName->setText("Continiouse");
        n->btnOk->click();
    });
    d->bbtnSchGrClick(d->bbtnSchGrNew);
    const int idx = d->SelectedSchedule();
    // Indexes 0 and 1 are the two built-in schedules, so a new one starts at 2.
    ASSERT_GT(idx, 1);
    EXPECT_EQ("Continiouse", s->GetSchedule(idx).Name);
    d->cbRecModeCont->click();
    EXPECT_TRUE(d->bbtnRecModeAll->isEnabled());
    d->bbtnRecModeAllClick();
    for (int day = 0; day < 7; ++day)
        for (int q : {0, 50, 95}) EXPECT_EQ(RECMODE_CONTINUOUS, s->GetSchedule(idx).TimeAxis[day][q]) << day << " " << q;
    // the "Disable" box clears the modes and the week
    d->cbRecModeDis->click();
    // The Disable box takes the place of the mode boxes, so the next fill writes 0 to the whole
    // week. The continuous week is painted once more afterwards, as the later steps go on with it.
    EXPECT_FALSE(d->cbRecModeCont->isChecked());
    d->bbtnRecModeAllClick();
    EXPECT_EQ(0, s->GetSchedule(idx).TimeAxis[3][40]);
    d->cbRecModeCont->click();
    d->bbtnRecModeAllClick();
    // channel 3 assigned (the board channels' sections carry no names: they are listed as
    // undefined channels once those are shown)
    d->cbSchChHideUnDef->click();
    // GetChannel counts from 0, so this is the channel whose section is "Channel 0002". Rows are
    // found by the section index kept in the item, since hiding or sorting changes row numbers.
    TVAC_Abstract* ch3 = sys->Channels()->GetChannel(2);
    QTreeWidgetItem* row = nullptr;
    for (int i = 0; i < d->lvSchChannel->topLevelItemCount(); ++i)
        if (ItemData(d->lvSchChannel->topLevelItem(i)) == ch3->fIniIndex) row = d->lvSchChannel->topLevelItem(i);
    ASSERT_NE(nullptr, row);
    row->setCheckState(0, Qt::Checked);
    // The tick changes the assignment being edited. The one in force, read with LiveAssignment, is
    // checked after OK at the end.
    EXPECT_EQ(idx, s->EditAssignment(ch3->fIniIndex, SCHEDULE_RECORDING));
    // the built-ins take no paint but their seconds
    d->lvSchGr->setCurrentItem(d->lvSchGr->topLevelItem(0));
    // A copy, not a reference, so the comparison after the fill is against the old week.
    const TScheduleRecord builtin = s->GetSchedule(0);
    d->bbtnRecModeAllClick();
    EXPECT_EQ(builtin.TimeAxis, s->GetSchedule(0).TimeAxis);
    EXPECT_FALSE(d->bbtnSchGrEdit->isEnabled());
    EXPECT_FALSE(d->bbtnSchGrDelete->isEnabled());
    // The handler is called although its button is off, so this tests its own refusal. The count
    // stays at 3: two built-ins and the new schedule.
    d->bbtnSchGrClick(d->bbtnSchGrDelete);
    EXPECT_EQ(3, s->EditCount());
    d->rxseSchRecTimeAfter->setValue(33);
    EXPECT_EQ(33, s->GetSchedule(0).TimeAfter);
    // a used schedule is not deleted
    d->lvSchGr->setCurrentItem(Item(d->lvSchGr, "Continiouse"));
    d->bbtnSchGrClick(d->bbtnSchGrDelete);
    EXPECT_TRUE(SawMessage("used by channels and cannot be deleted"));
    EXPECT_EQ(3, s->EditCount());
    answers = {mrYes};
    ASSERT_TRUE(d->FormCloseQuery(mrOk));
    const std::string ini = Settings();
    // The channel section stores the schedule's ID and not its index. In the pattern below, [^\[]*
    // cannot pass the next opening bracket, so SchID has to be found inside the section of this
    // channel.
    const int32_t id = s->CopyInForce(idx).ID;
    EXPECT_NE(std::string::npos, ini.find("[Schedule002]"));
    EXPECT_NE(std::string::npos, ini.find("Name=Continiouse"));
    EXPECT_EQ(idx, s->LiveAssignment(ch3->fIniIndex, SCHEDULE_RECORDING));
    EXPECT_NE(nullptr, ch3->fSchedule);
    EXPECT_TRUE(std::regex_search(ini, std::regex("\\[Channel 0002\\][^\\[]*SchID=" + std::to_string(id)))) << id;
}

TEST_F(Setup, ScheduleDragFollowsTheMouseAndShrinksBack) {
    Start(false);
    TDlgSysSetup* d = Open();
    TSchedule* s = sys->Schedule();
    TScheduleRecord r;
    r.Name = "Night shift";
    const int idx = s->AddSchedule(r);
    d->InitScheduleGrid();
    d->lvSchGr->setCurrentItem(Item(d->lvSchGr, "Night shift"));
    ASSERT_EQ(idx, d->SelectedSchedule());
    d->cbRecModeMot->click();
    TDrawGrid* g = d->dgRecMode;
    // Gives the point for a day and a quarter hour. Column 0 and row 0 are headings, and each hour
    // cell is split into four strips. Quarter 10 is 2:30: 10 / 4 = 2 puts it in column 3, and 10 %
    // 4 = 2 aims at the middle of the third strip.
    auto at = [&](int day, int quarter) {
        QRect c = g->CellRect(1 + quarter / 4, 1 + day);
        const int q = (c.width() + g->GridLineWidth) / 4;
        return QPoint(c.left() + (quarter % 4) * q + q / 2, c.center().y());
    };
    QPoint a = at(1, 10), b = at(2, 12), back = at(1, 11);
    d->dgRecModeMouseMove(Qt::LeftButton, a.x(), a.y());
    EXPECT_EQ(0, s->GetSchedule(idx).TimeAxis[1][10]) << "the first move only anchors";
    // The drag now spans the rectangle from day 1, quarter 10 to day 2, quarter 12, and its far
    // corner is painted.
    d->dgRecModeMouseMove(Qt::LeftButton, b.x(), b.y());
    EXPECT_EQ(RECMODE_MOTION, s->GetSchedule(idx).TimeAxis[2][12]);
    // Going back to day 1, quarter 11 leaves quarters 10 and 11 of day 1. What the larger
    // rectangle had covered must get its old value back, so each move has to start from the week
    // as it was before the drag.
    d->dgRecModeMouseMove(Qt::LeftButton, back.x(), back.y());
    EXPECT_EQ(0, s->GetSchedule(idx).TimeAxis[2][12]);
    EXPECT_EQ(RECMODE_MOTION, s->GetSchedule(idx).TimeAxis[1][11]);
    EXPECT_EQ(0, s->GetSchedule(idx).TimeAxis[1][12]);
    // Quarter 11 starts at 11 * 15 = 165 minutes, which is 2:45, and day 1 is Monday. As the last
    // quarter of its hour it is shown as ending at 59.
    EXPECT_EQ("Monday (2:45 - 2:59)", d->lblSchRecTime->text().toStdString());
}

// ---------------------------------------------------------------------------------------
// Screens editor

TEST_F(Setup, ScreensEditorDesignsCells) {
    Start();
    TDlgSysSetup* d = Open();
    ASSERT_GE(d->cbScrDivFormat->count(), 1);
    WhenModal<TDlgInputNameString>([](TDlgInputNameString* n) {
        n->edScreenName->setText("Corridor view");
        n->btnOk->click();
    });
    d->bbtnScrDevAllClick(d->bbtnScrNew);
    ASSERT_EQ(TScreenEdit::New, d->fScreenEdit);
    TScreenLayout* l = sys->ScreenDevision()->GetLayout(d->fEditedLayout);
    ASSERT_NE(nullptr, l);
    // A new layout starts as a single grid field without a cell. With nothing to show it cannot be
    // saved, and the dialog's own OK is off until the edit ends.
    EXPECT_EQ(1, l->SizeX);
    EXPECT_EQ(1, l->SizeY);
    EXPECT_EQ(0, l->Count);
    EXPECT_FALSE(d->bbtnScrSave->isEnabled());
    EXPECT_FALSE(d->btnOK->isEnabled());
    EXPECT_FALSE(d->FormCloseQuery(mrOk)) << "no close while a layout is edited";
    // Four steps take the width from 1 to 5. One handler serves both directions and both axes, and
    // the button passed in tells it which to change.
    for (int i = 0; i < 4; ++i) d->bbtnScrDivIncXClick(d->bbtnScrDivIncX);
    d->bbtnScrDivIncXClick(d->bbtnScrDivIncY);
    ASSERT_EQ(5, l->SizeX);
    ASSERT_EQ(2, l->SizeY);
    // cells up to column 4 of 5: X- works once
    d->fGridSel = TRect{0, 0, 4, 2};
    d->bbtnScrDivAddWinClick();
    ASSERT_EQ(1, l->Count);
    EXPECT_TRUE(d->bbtnScrDivDecX->isEnabled());
    d->bbtnScrDivIncXClick(d->bbtnScrDivDecX);
    EXPECT_EQ(4, l->SizeX);
    EXPECT_FALSE(d->bbtnScrDivDecX->isEnabled());
    // Clone on 4 x 2 with a 2 x 1 cell at the top left: four cells; without: eight
    d->fGridSel = TRect{0, 0, 2, 1};
    d->bbtnScrDivAddWinClick();
    d->fGridSel = TRect{0, 0, 4, 2};
    d->bbtnScrDivFillWinClick();
    EXPECT_EQ(4, l->Count);
    d->bbtnScrDivDelWinClick(true);
    EXPECT_EQ(0, l->Count);
    // Without a cell to repeat, the selection is filled with single fields, 4 * 2 = 8.
    d->bbtnScrDivFillWinClick();
    EXPECT_EQ(8, l->Count);
    // Create over two cells makes one
    d->fGridSel = TRect{0, 0, 2, 1};
    d->bbtnScrDivAddWinClick();
    // Two of the eight cells were merged into one: 8 - 2 + 1 = 7.
    EXPECT_EQ(7, l->Count);
    EXPECT_TRUE(d->bbtnScrSave->isEnabled());
    d->bbtnScrDivStopEidtClick(d->bbtnScrSave);
    EXPECT_EQ(TScreenEdit::None, d->fScreenEdit);
    EXPECT_NE(std::string::npos, Settings().find("Name=Corridor view"));
}

TEST_F(Setup, ALayoutInUseNamesTheFirstGroupAndACarriedChannelHoldsThePaint) {
    Start();
    TDlgSysSetup* d = Open();
    // a user layout bound by two groups
    TScreenLayout user = *sys->ScreenDevision()->GetLayout(LayoutIndex("4 cameras"));
    user.Name = "Lobby four";
    user.Flags = LAYOUT_USER;
    const int index = sys->ScreenDevision()->AddUserLayout(user);
    ASSERT_TRUE(sys->ScreenDevision()->SaveLayout(index, true));
    // Zulu is written first, yet the message must name Aardvark: the group reported is the first
    // by name and not the first stored.
    for (const char* name : {"Zulu", "Aardvark"}) {
        TUserGroupRecord g;
        g.Name = name;
        g.Layouts.fill(-1);
        g.Layouts[40] = index;
        std::string key;
        ASSERT_EQ(urOk, gUser->WriteGroup(key, g));
    }
    d->cbScrDivFormatChange();
    d->cbScrDivName->setCurrentIndex(d->cbScrDivName->findText("Lobby four"));
    d->cbScrDivNameChange();
    d->bbtnScrDeleteClick();
    EXPECT_TRUE(SawMessage("used by the user group \"Aardvark\""));
    EXPECT_EQ(index, LayoutIndex("Lobby four"));
    // the channel tab: edit the layout, carry a channel, drop it
    d->pgScreen->setCurrentWidget(d->tsScreenUser);
    d->cbScrDivName->setCurrentIndex(d->cbScrDivName->findText("Lobby four"));
    d->cbScrDivNameChange();
    std::vector<int> guard;
    // The hook records each tag it is given. Picking a channel up sets 3, and dropping it sets -1,
    // so the recorded list shows both the start and the end of the hold.
    d->SetPaintGuard = [&](int tag) { guard.push_back(tag); };
    // Edit asks for a name first; the dialog comes with the current one, which is accepted
    // unchanged.
    WhenModal<TDlgInputNameString>([](TDlgInputNameString* n) { n->btnOk->click(); });
    d->bbtnScrDevAllClick(d->bbtnScrEdit);
    ASSERT_EQ(TScreenEdit::Edit, d->fScreenEdit);
    ASSERT_GT(d->lbxScrDivChannels->count(), 0);
    d->lbxScrDivChannels->setCurrentRow(0);
    d->lbxScrDivChannelsDblClick();
    EXPECT_EQ(std::vector<int>{3}, guard);
    const QRect pv = d->pbScrPreview->geometry();
    // The position is given relative to the preview's parent, so the preview's own corner is
    // added. Three pixels inside it lies the first cell, number 0.
    d->imgScrMoveWinMouseMove(pv.left() + 3, pv.top() + 3);
    EXPECT_EQ(0, d->fCellUnderImage);
    d->imgScrMoveWinClick();
    EXPECT_EQ((std::vector<int>{3, -1}), guard);
    TScreenLayout* l = sys->ScreenDevision()->GetLayout(index);
    // The cell stores the channel's section index and not its position in the channel list.
    EXPECT_EQ(sys->Channels()->GetChannel(0)->fIniIndex, l->Channels[0]);
    // the placed channel leaves the list
    for (int i = 0; i < d->lbxScrDivChannels->count(); ++i)
        EXPECT_NE(0, d->lbxScrDivChannels->item(i)->data(Qt::UserRole).toInt());
    d->bbtnScrDivStopEidtClick(d->bbtnScrCancel);
    EXPECT_EQ(-1, sys->ScreenDevision()->GetLayout(index)->Channels[0]) << "Cancel after Edit restores the record";
}

// ---------------------------------------------------------------------------------------
// Presentation dialog

class Presentation : public Setup {
protected:
    // Runs the base set-up and then Start and the login itself, so the tests below begin with a
    // working station and must not call Start again. The button is handed to
    // ShowPresentationParams as the control the dialog belongs to.
    void SetUp() override {
        Setup::SetUp();
        Start();
        LoginWith(0x1F);
        button = std::make_unique<QPushButton>();
        button->setGeometry(900, 700, 80, 30);
    }
    void TearDown() override {
        button.reset();
        Setup::TearDown();
    }
    std::unique_ptr<QPushButton> button;
};

TEST(PresentationShade, DarkensByHoursAndClearsTheFourthByte) {
    // With no hours the colour comes back whole, its fourth byte 0x12 included; the byte is
    // cleared once there are hours to show.
    EXPECT_EQ(0x12345678u, Shade(0x12345678u, 0));
    EXPECT_EQ(0x00FFFFFFu & Shade(0xFFFFFFFFu, 0), 0x00FFFFFFu & 0xFFFFFFFFu);
    // hours 3: mask 3 * 160 div 63 = 7, added 3 div 4 = 0
    EXPECT_EQ(0x00F8F8F8u, Shade(0xFFFFFFFFu, 3));
    // hours 63: mask 160 ($A0), added 15 ($0F)
    EXPECT_EQ(0x005F5F5Fu, Shade(0x00FFFFFFu, 63));
}

TEST_F(Presentation, DragPaintsPlaybackHoursAndShrinksBack) {
    TSchedule* s = sys->Schedule();
    TScheduleRecord r;
    r.Name = "Evening tour";
    r.Kind = SCHEDULE_PRESENTATION;
    ASSERT_GE(s->AddSchedule(r), 0);
    s->SnapshotSchedules(1);
    std::string monday, last;
    WhenModal<TDlgPresentationParam>([&](TDlgPresentationParam* d) {
        d->pcMain->setCurrentWidget(d->tsSchedule);
        ASSERT_GT(d->lvSchGr->topLevelItemCount(), 0);
        QTreeWidgetItem* item = nullptr;
        for (int i = 0; i < d->lvSchGr->topLevelItemCount(); ++i)
            if (d->lvSchGr->topLevelItem(i)->text(0) == "Evening tour") item = d->lvSchGr->topLevelItem(i);
        ASSERT_NE(nullptr, item);
        d->lvSchGr->setCurrentItem(item);
        const int idx = d->SelectedSchedule();
        d->cbPrModePBack1->click();
        d->cbPrModeClick(d->cbPrModePBack1);
        d->rxseSchHoursBefore->setValue(3);
        TDrawGrid* g = d->dgRecMode;
        // The same reckoning as in the schedule page: quarter 32 is 8:00, in column 1 + 32 / 4 =
        // 9, first strip.
        auto at = [&](int day, int quarter) {
            QRect c = g->CellRect(1 + quarter / 4, 1 + day);
            const int q = (c.width() + g->GridLineWidth) / 4;
            return QPoint(c.left() + (quarter % 4) * q + q / 2, c.center().y());
        };
        const QPoint a = at(1, 32), b = at(3, 39), back = at(2, 35);
        // The first move with the button down sets the anchor of the drag and also updates the
        // label, which is read here for the check after the dialog has closed.
        d->dgRecModeMouseMove(Qt::LeftButton, a.x(), a.y());
        monday = d->lblSchRecTime->text().toStdString();
        d->dgRecModeMouseMove(Qt::LeftButton, b.x(), b.y());
        for (int day = 1; day <= 3; ++day)
            for (int q = 32; q <= 39; ++q) EXPECT_EQ(0x403, s->GetSchedule(idx).TimeAxis[day][q]) << day << " " << q;
        EXPECT_EQ(0, s->GetSchedule(idx).TimeAxis[4][35]);
        EXPECT_EQ(0, s->GetSchedule(idx).TimeAxis[1][40]);
        // The corner moves from day 3, quarter 39 back to day 2, quarter 35. Day 3 and quarters 36
        // to 39 return to 0, while days 1 and 2 keep quarters 32 to 35.
        d->dgRecModeMouseMove(Qt::LeftButton, back.x(), back.y());
        EXPECT_EQ(0, s->GetSchedule(idx).TimeAxis[3][33]);
        EXPECT_EQ(0, s->GetSchedule(idx).TimeAxis[2][36]);
        EXPECT_EQ(0x403, s->GetSchedule(idx).TimeAxis[2][35]);
        const QPoint end = at(6, 95);
        // Without a button the move paints nothing and just updates the label. Quarter 95 starts
        // at 23:45 and is shown as ending at 23:59, so the text does not run over into the next
        // day.
        d->dgRecModeMouseMove(Qt::NoButton, end.x(), end.y());
        last = d->lblSchRecTime->text().toStdString();
        // A changed schedule swaps OK for the button that saves the changes.
        EXPECT_TRUE(d->btnSaveChanges->isVisibleTo(d));
        EXPECT_FALSE(d->btnOK->isVisibleTo(d));
        // Disable over the whole week clears it
        d->cbPrModeDis->click();
        d->cbPrModeClick(d->cbPrModeDis);
        EXPECT_FALSE(d->cbPrModePBack1->isChecked());
        d->bbtnSchModeAllClick();
        for (int day = 0; day < 7; ++day)
            for (int q = 0; q < 96; ++q) ASSERT_EQ(0, s->GetSchedule(idx).TimeAxis[day][q]);
        // the built-ins are recording schedules: never listed here, so never painted
        for (int i = 0; i < d->lvSchGr->topLevelItemCount(); ++i) EXPECT_GT(ItemData(d->lvSchGr->topLevelItem(i)), 1);
        d->btnCancel->click();
    });
    EXPECT_EQ(mrCancel, ShowPresentationParams(button.get()));
    EXPECT_EQ("Monday (8:0 - 8:15)", monday);
    EXPECT_EQ("Saturday (23:45 - 23:59)", last);
}

TEST_F(Presentation, OkStoresTheSettingsAndCancelLeavesTheFileAlone) {
    const std::string before = Settings();
    WhenModal<TDlgPresentationParam>([](TDlgPresentationParam* d) {
        d->cbShowPB->click();
        d->memOSDText->setPlainText("cam1=Hall\ncam2=Yard");
        d->btnCancel->click();
    });
    EXPECT_EQ(mrCancel, ShowPresentationParams(button.get()));
    EXPECT_EQ(before, Settings());
    bool okWhenEndBeforeBegin = true, okWhenEqual = false;
    WhenModal<TDlgPresentationParam>([&](TDlgPresentationParam* d) {
        d->cbShowRT->click();
        d->cbShowPB->click();
        // The two kinds of presentation exclude each other: checking playback takes the tick off
        // realtime.
        EXPECT_FALSE(d->cbShowRT->isChecked());
        EXPECT_TRUE(d->pnlParamShowPB->isVisibleTo(d));
        d->dtpTimeBegin->setTime(QTime(10, 0));
        d->dtpTimeEnd->setTime(QTime(9, 0));
        // An end before the beginning turns OK off, while equal times are accepted, so the
        // boundary itself belongs to the valid range.
        okWhenEndBeforeBegin = d->btnOK->isEnabled();
        d->dtpTimeEnd->setTime(QTime(10, 0));
        okWhenEqual = d->btnOK->isEnabled();
        d->seSwTime->setValue(25);
        d->memOSDText->setPlainText("cam1=Hall\ncam2=Yard");
        d->btnOK->click();
    });
    EXPECT_EQ(mrOk, ShowPresentationParams(button.get()));
    EXPECT_FALSE(okWhenEndBeforeBegin);
    EXPECT_TRUE(okWhenEqual);
    const TPresentation& p = sys->Params().Presentation;
    EXPECT_TRUE(p.EnPB);
    EXPECT_FALSE(p.EnRT);
    EXPECT_EQ(25, p.SwTime);
    // The lines are joined with "~@~", because a line break would end the value in the settings
    // file.
    EXPECT_EQ("cam1=Hall~@~cam2=Yard", p.OSD);
    const std::string ini = Settings();
    EXPECT_TRUE(std::regex_search(ini, std::regex("\\[Presentation\\][^\\[]*cam1=Hall~@~cam2=Yard"))) << ini;
    EXPECT_FALSE(IsPresentationParamsVisible());
}

TEST_F(Presentation, AUsedScheduleIsNotDeleted) {
    TSchedule* s = sys->Schedule();
    TScheduleRecord r;
    r.Name = "Used tour";
    r.Kind = SCHEDULE_PRESENTATION;
    const int idx = s->AddSchedule(r);
    // This assignment is what protects the schedule: the deletion below is refused because channel
    // 0 uses it.
    s->AssignChannel(0, idx, SCHEDULE_PRESENTATION);
    s->SnapshotSchedules(1);
    ASSERT_TRUE(s->SaveSchedules());
    WhenModal<TDlgPresentationParam>([&](TDlgPresentationParam* d) {
        for (int i = 0; i < d->lvSchGr->topLevelItemCount(); ++i)
            if (ItemData(d->lvSchGr->topLevelItem(i)) == idx) d->lvSchGr->setCurrentItem(d->lvSchGr->topLevelItem(i));
        ASSERT_EQ(idx, d->SelectedSchedule());
        d->bbtnSchGrClick(d->bbtnSchGrDelete);
        d->btnCancel->click();
    });
    ShowPresentationParams(button.get());
    EXPECT_TRUE(SawMessage("used by channels and cannot be deleted"));
    // The schedule was added last, so its index plus one is the number of schedules; the same
    // number afterwards means nothing was removed.
    EXPECT_EQ(idx + 1, s->EditCount());
}

}  // namespace
