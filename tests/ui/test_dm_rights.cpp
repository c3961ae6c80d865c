/*
 * Checks how the main window's commands follow the logged-in user's rights, the lock state and the
 * active screen cell. Tests usually build a group record, log in with it and only then make the
 * window, so that its buttons start from those rights. They then run the commands directly and
 * compare the actions, the buttons and the shared system object sys. loginAnswer takes the place
 * of the log-in dialog, so a test decides whether a log-in succeeds or is cancelled.
 */
#include "FrmMainTestSupport.h"

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include "channels/TEventControl.h"
#include "core/TInterface.h"
#include "core/UserCommands.h"
#include "ui/DlgChParam.h"
#include "ui/DlgChkDev.h"
#include "ui/DlgConnect.h"
#include "ui/DlgHDDManager.h"
#include "ui/LocalizedForm.h"

namespace {

class DMRights : public TMainWindowFixture {};

TEST_F(DMRights, ActionsCarryTheirCatalogueRows) {
    // An action's Tag is its row in UserCommands, and caption and image must come from that row.
    // Inserting or moving a row there shifts the numbers expected here.
    const std::pair<TAction*, int> rows[] = {
        {dm->actLogin, 1},   {dm->actExit, 2},        {dm->actLock, 3},          {dm->actUnLock, 4},
        {dm->actCapturePicture, 9}, {dm->actConnect, 10}, {dm->actRecord, 11},   {dm->actSetup, 16},
        {dm->actCheckDevice, 23}, {dm->actPresent, 24}, {dm->actChParam, 32},    {dm->actDiv[0], 49},
        {dm->actDiv[10], 59}, {dm->actDevision, 80},  {dm->actDisk, 112},        {dm->actArchiveRemote, 132},
        {dm->actFileExport, 151}, {dm->actSoundControl, 165}};
    for (auto [a, row] : rows) {
        EXPECT_EQ(a->Tag, row) << a->objectName().toStdString();
        EXPECT_EQ(a->text().toStdString(), UserCommands[static_cast<size_t>(row)].Caption);
        EXPECT_EQ(a->ImageIndex, UserCommands[static_cast<size_t>(row)].ImageIndex);
    }
    // The table above lists 18 actions, among them the first and last of the eleven division
    // actions; the nine in between make 27.
    EXPECT_EQ(dm->Actions().size(), 27u);
}

TEST_F(DMRights, LockedDisablesExitAndNoDivisionRightLeavesElevenEmptyButtons) {
    TUserGroupRecord g = AllRights();
    g.Rights[3] = 0;  // no division button
    LoginWithGroup(g, "nodiv");
    MakeWindow();
    EXPECT_TRUE(dm->actExit->isEnabled());
    for (int k = 0; k < 11; ++k) {
        EXPECT_FALSE(frm->bbtnDiv[k]->isEnabled()) << k;
        EXPECT_FALSE(dm->actDiv[k]->isEnabled()) << k;
        EXPECT_TRUE(frm->bbtnDiv[k]->GlyphEmpty()) << k;
    }
    // lock: only lock and unlock follow the rights
    dm->actChangeLockExecute(frm->bbtnLockChange);
    // One command serves both directions: it locks when unlocked and tries to unlock when locked.
    // The button's action is swapped each time so that it offers the next step.
    EXPECT_TRUE(dm->fLocked);
    EXPECT_FALSE(dm->actExit->isEnabled());
    EXPECT_FALSE(dm->actLogin->isEnabled());
    EXPECT_TRUE(dm->actUnLock->isEnabled());
    EXPECT_EQ(frm->bbtnLockChange->Action(), dm->actUnLock);
    // Disabling the exit action alone would not be enough, so the window also refuses to close
    // while locked.
    EXPECT_FALSE(frm->FormCloseQuery());
    // unlocking needs a successful log-in
    loginAnswer = [] { return int(mrCancel); };
    dm->actChangeLockExecute(frm->bbtnLockChange);
    EXPECT_TRUE(dm->fLocked);
    loginAnswer = [] { return int(mrOk); };
    dm->actChangeLockExecute(frm->bbtnLockChange);
    EXPECT_FALSE(dm->fLocked);
    EXPECT_EQ(frm->bbtnLockChange->Action(), dm->actLock);
}

TEST_F(DMRights, DivisionButtonsFollowRightsAndSlots) {
    TUserGroupRecord g = AllRights();
    g.Rights[3] = 0x3;  // buttons 1 and 2; slot 1 names no layout
    // A button needs both its right and a layout that exists. 0x3 sets bits 0 and 1: index 0
    // works, index 1 is allowed but its slot points to layout 7, which names none, and index 2
    // lacks its bit.
    g.Layouts[1] = 7;
    LoginWithGroup(g, "div");
    MakeWindow();
    EXPECT_TRUE(frm->bbtnDiv[0]->isEnabled());
    EXPECT_EQ(dm->actDiv[0]->toolTip().toStdString(), sys->layouts->DisplayName(0));
    EXPECT_FALSE(frm->bbtnDiv[1]->isEnabled());
    EXPECT_FALSE(frm->bbtnDiv[2]->isEnabled());
    // the screens menu holds no item: its command is disabled
    EXPECT_FALSE(dm->actDevision->isEnabled());
}

TEST_F(DMRights, LoginShowsTheLowestFilledSlotWithoutAMatchingScreenAndSoundIsOff) {
    TUserGroupRecord g = AllRights();
    // -1 marks an empty slot. Slot 5 is the lowest filled one and holds layout 1, so layout 1 is
    // expected although slot 9 holds the lower layout number.
    g.Layouts.fill(-1);
    g.Layouts[5] = 1;
    g.Layouts[9] = 0;
    g.LoginScreen = "NoSuchScreen";
    LoginWithGroup(g, "slots");
    MakeWindow();
    EXPECT_EQ(sys->layouts->CurrentLayout(), 1);
    EXPECT_FALSE(sys->SoundOn());
    EXPECT_EQ(dm->actSoundControl->ImageIndex, 20);
    // with the name of slot 9's layout it is shown instead
    g.LoginScreen = sys->layouts->DisplayName(0);
    LoginWithGroup(g, "slots2");
    // The window already exists at this second log-in, so the rights are applied again by hand to
    // make it choose the layout anew.
    frm->ApplyUserRights();
    EXPECT_EQ(sys->layouts->CurrentLayout(), 0);
}

TEST_F(DMRights, RightsFollowTheLogInStateAfterAFailedLogIn) {
    LoginWithGroup(AllRights(), "before");
    MakeWindow();
    EXPECT_TRUE(dm->actExit->isEnabled());
    // the dialog's log-in fails and the user cancels: nobody is logged in any more
    loginAnswer = [] {
        // The failed attempt drops the earlier user even though the dialog then reports a cancel.
        // The command must refresh the rights on mrCancel too, or Exit and Setup would stay
        // enabled with nobody logged in.
        gUser->LoginUser("before", "wrong");
        return int(mrCancel);
    };
    dm->actLoginExecute(frm->bbtnLogin);
    EXPECT_FALSE(gUser->IsLoggedIn());
    EXPECT_FALSE(dm->actExit->isEnabled());
    EXPECT_FALSE(dm->actSetup->isEnabled());
}

TEST_F(DMRights, ManualRecordTwiceBeginsAndEndsOneEventPerChannel) {
    LoginWithGroup(AllRights(), "rec");
    MakeWindow();
    dm->actRecordExecute(frm->bbtnRec);
    EXPECT_TRUE(sys->ManualRecord());
    EXPECT_EQ(dm->actRecord->ImageIndex, 26);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(sys->Ch(i)->fManual->IsActive()) << i;
    dm->actRecordExecute(frm->bbtnRec);
    EXPECT_FALSE(sys->ManualRecord());
    EXPECT_EQ(dm->actRecord->ImageIndex, 25);
    for (int i = 0; i < 4; ++i) {
        // The second call must end the event begun by the first. Had it started another one, Begun
        // would be 2.
        EXPECT_EQ(sys->Ch(i)->fManual->Begun(), 1) << i;
        EXPECT_EQ(sys->Ch(i)->fManual->Ended(), 1) << i;
        EXPECT_FALSE(sys->Ch(i)->fManual->Enabled()) << i;
    }
}

TEST_F(DMRights, DialogsOfLaterVersionsNameThemselvesAndSoundToggles) {
    LoginWithGroup(AllRights(), "dialogs");
    MakeWindow();
    // the database manager opens only over an archive engine: without one nothing is shown
    dm->actDiskExecute(frm->bbtnDisk);
    // A null pointer shows that the dialog was never created, not merely that it is hidden.
    EXPECT_EQ(DlgManagerHDD(), nullptr);
    // without the station's device table and device check their dialogs do not open
    dm->actConnectExecute(frm->bbtnConnectDevice);
    EXPECT_EQ(DlgConnectDevice(), nullptr);
    dm->actCheckDeviceExecute(frm->bbtnCheckDevice);
    EXPECT_EQ(DlgCheckDevice(), nullptr);
    dm->actFileExportExecute(frm->bbtnConvert);
    EXPECT_TRUE(notAvailable.empty());
    // the conversion command shows the conversion status window
    EXPECT_EQ(convertStatusShown, (std::vector<int>{1}));
    for (const auto& k : notAvailable) EXPECT_NE(gInterface->ReadMessageText(k), "") << k;
    // sound on for the active cell's channel, then off again
    sys->layouts->SetActiveCell(2);
    dm->actSoundControlExecute(frm->bbtnSoundControl);
    EXPECT_TRUE(sys->SoundOn());
    EXPECT_EQ(sys->AudioChannel(), sys->Channel(2));
    EXPECT_EQ(sys->AudioKind(), VIEW_LIVE);
    EXPECT_EQ(dm->actSoundControl->ImageIndex, 21);
    dm->actSoundControlExecute(frm->bbtnSoundControl);
    EXPECT_FALSE(sys->SoundOn());
    EXPECT_EQ(sys->AudioKind(), VIEW_NONE);
}

TEST_F(DMRights, DivisionButtonSelectsItsSlotsLayout) {
    LoginWithGroup(AllRights(), "select");
    MakeWindow();
    // Starting from layout 0 makes the first press a real change; the press on button 0 then
    // proves the way back.
    ASSERT_EQ(sys->layouts->CurrentLayout(), 0);
    dm->actDiv[1]->Execute(frm->bbtnDiv[1]);
    EXPECT_EQ(sys->layouts->CurrentLayout(), 1);
    dm->actDiv[0]->Execute(frm->bbtnDiv[0]);
    EXPECT_EQ(sys->layouts->CurrentLayout(), 0);
}

}  // namespace

namespace {

// The channel settings command opens the dialog for the active cell's channel in enlarged
// view and leaves enlarged view again afterwards.
TEST_F(DMRights, ChannelSettingsOpenTheDialogOfTheActiveCamera) {
    LoginWithGroup(AllRights(), "chset");
    MakeWindow();
    TScreenDevision* sd = frm->Layouts();
    sd->SetActiveCell(1);
    const int place = sd->ChannelOfCell(1);
    // The index is used to look up the channel further down, so a cell without a channel must stop
    // the test here.
    ASSERT_GE(place, 0);
    TVAC_Abstract* seen = nullptr;
    bool enlarged = false;
    // The command blocks in the dialog's own event loop, so the check has to come from a timer. It
    // polls every 5 ms until the dialog is the active modal window and visible. The window owns
    // the timer and deletes it.
    auto* timer = new QTimer(frm.get());
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [&, timer] {
        auto* d = qobject_cast<TDlgSetChParam*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible()) return;
        // Stopped before the click, so the handler cannot run again while the dialog closes.
        timer->stop();
        seen = d->Channel();
        // Enlarged view is left again before the command returns, so it can only be observed while
        // the dialog is open.
        enlarged = sd->Enlarged();
        d->btnCancel->click();
    });
    timer->start();
    dm->actChParamExecute(nullptr);
    EXPECT_EQ(seen, sys->Channel(place));
    EXPECT_TRUE(enlarged);
    EXPECT_FALSE(sd->Enlarged());
    DestroyApplicationForms();
}

}  // namespace
