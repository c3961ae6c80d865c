/*
 * Runs the user dialog's modes against a temporary store of default users and checks which panel
 * shows, which fields are enabled, when the name error appears and when OK can be clicked. Most
 * tests set the mode and call FormActivate on the hidden dialog, then type into its edits and read
 * the widgets back. The log-in test instead runs the dialog modally, with a zero-delay timer
 * queued beforehand to do the clicks, because ShowLoginDialog blocks until the dialog closes.
 * Dialog and tests share the global gUser, so records written through it decide what the list
 * offers and which names count as taken.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include "common/CoreObjectGuards.h"
#include "common/TestHelpers.h"
#include "core/Scramble.h"
#include "core/TInterface.h"
#include "core/TTerMemRegistry.h"
#include "core/TUser.h"
#include "ui/DlgPassword.h"
#include "ui/LocalizedForm.h"

namespace {

// Default users over a temporary settings file, and the dialog made through ShowLoginDialog.
class LoginDialog : public ::testing::Test {
protected:
    void SetUp() override {
        folder.WriteFile("Ini/setup.ini", "[UserID]\r\n");
        CreateMemRegistry(folder.File("Ini/setup.ini"));
        langGuard.Install("ENG");
        userGuard.Install();
        // Create-only mode returns mrOk without a click, so no timer is needed here. The later
        // modal calls reuse this same form, which is why dlg stays usable inside their timer
        // callbacks.
        ASSERT_EQ(ShowLoginDialog(LOGIN_MODE_CREATE_ONLY), mrOk);
        dlg = DlgLogin();
        ASSERT_NE(dlg, nullptr);
    }
    // Takes things down in the reverse order of SetUp: the form goes while the user, language and
    // registry objects still exist, and the registry goes last.
    void TearDown() override {
        DestroyApplicationForms();
        userGuard.Free();
        langGuard.Free();
        FreeMemRegistry();
    }
    // Runs the activation code without showing the dialog. That is why the tests ask
    // isVisibleTo(dlg), which tells whether a widget would appear along with the dialog; isVisible
    // would be false for every child of a hidden window.
    void Prepare(uint8_t mode, bool byWindowSystem = false) {
        dlg->fActive = true;
        dlg->fMode = mode;
        dlg->FormActivate(byWindowSystem);
    }
    // Replaces the whole flags word of a stored user (prefix "ID") or of a group (any other
    // prefix). The record is read first and written back, so its other fields survive. A failed
    // assertion leaves only this helper, not the test that called it.
    void SetFlags(const std::string& prefix, const std::string& name, uint32_t flags) {
        std::string key;
        gUser->FindRecordKey(prefix, name, key);
        ASSERT_FALSE(key.empty()) << name;
        if (prefix == "ID") {
            TUserRecord u;
            ASSERT_EQ(gUser->ReadUser(key, u), urOk);
            u.Flags = flags;
            ASSERT_EQ(gUser->WriteUser(u.GroupId, key, u), urOk);
        } else {
            TUserGroupRecord g;
            ASSERT_EQ(gUser->ReadGroup(key, g), urOk);
            g.Flags = flags;
            ASSERT_EQ(gUser->WriteGroup(key, g), urOk);
        }
    }

    // Members are destroyed in reverse order, so the folder holding setup.ini outlives both
    // guards.
    TTempProgramFolder folder{true};
    TInterfaceGuard langGuard;
    TUserGuard userGuard;
    TDlgLogin* dlg = nullptr;
};

}  // namespace

TEST(LoginDialogPlacement, AtTheMouseInsideTheMonitor) {
    struct TCase {
        QPoint mouse;
        QRect monitor;
        QPoint expected;
    };
    // The left edge goes to the mouse and the bottom edge onto it, then the 300x200 window is
    // pulled inside the monitor. Mouse (3830, 1000) gives y = 1000 - 200 = 800 and x = 1920 + 1920
    // - 300 = 3540. Mouse (2000, 50) would give y = -150, which becomes 0.
    const TCase cases[] = {
        {{1910, 5}, {0, 0, 1920, 1080}, {1620, 0}},        // top-right corner
        {{500, 600}, {0, 0, 1920, 1080}, {500, 400}},      // bottom at the mouse
        {{3830, 1000}, {1920, 0, 1920, 1080}, {3540, 800}},  // second monitor, right edge
        {{2000, 50}, {1920, 0, 1920, 1080}, {2000, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TDlgLogin::PlaceAtMouse(c.mouse, {300, 200}, c.monitor), c.expected) << c.mouse.x();
}

TEST_F(LoginDialog, NewUserNeedsFiveCharactersAFreeNameAndTheConfirmation) {
    Prepare(LOGIN_MODE_NEW_USER);
    EXPECT_TRUE(dlg->pnlNew->isVisibleTo(dlg));
    EXPECT_FALSE(dlg->pnlAuthor->isVisibleTo(dlg));
    EXPECT_FALSE(dlg->btnOK->isEnabled());
    struct TCase {
        const char* name;
        const char* pw;
        const char* conf;
        bool error, ok;
    };
    // The error label is kept for names already taken, compared without regard to case. A name
    // that is too short or holds invisible or direction-changing characters only keeps OK
    // disabled, as does a confirmation that differs in case. An empty password with an empty
    // confirmation is accepted.
    const TCase cases[] = {{"abcd", "", "", false, false},     {"abcde", "", "", false, true},
                           {"oPERATOR", "", "", true, false},  {"Operator", "x", "x", true, false},
                           {"Oper\u202Eator", "", "", false, false}, {"Ad\u200Bmin", "", "", false, false},
                           {"\u2066Guest\u2069", "", "", false, false}, {"Guest\uFEFF", "", "", false, false},
                           {"abcde", "pw", "pW", false, false}, {"abcde", "pw", "pw", false, true}};
    for (const auto& c : cases) {
        dlg->edNewUser->setText(c.name);
        dlg->edNewPassword->setText(c.pw);
        dlg->edNewPasConf->setText(c.conf);
        EXPECT_EQ(dlg->lblNewNameError->isVisibleTo(dlg), c.error) << c.name;
        EXPECT_EQ(dlg->btnOK->isEnabled(), c.ok) << c.name << "/" << c.pw << "/" << c.conf;
    }
    // The last row left "pw" in both password edits, so this hash belongs to that row.
    EXPECT_TRUE(VerifyUserPassword(dlg->NewPasswordHash(), "pw"));
    EXPECT_EQ(dlg->edNewUser->maxLength(), 33);

    // the layout follows the panel shown
    EXPECT_EQ(dlg->windowTitle(), dlg->pnlNew->title());
    int top = dlg->pnlNew->y() + dlg->pnlNew->height() + 19;
    EXPECT_EQ(dlg->bbtnOSK->y(), top);
    EXPECT_EQ(dlg->btnOK->y(), top);
    EXPECT_EQ(dlg->btnCancel->y(), top);
    EXPECT_EQ(dlg->width(), dlg->pnlNew->x() + dlg->pnlNew->width() + dlg->bbtnOSK->x());
    EXPECT_EQ(dlg->height(), top + dlg->btnOK->height() + dlg->bbtnOSK->x());
    // A click on this button must not take the focus away from the edit being filled.
    EXPECT_EQ(dlg->bbtnOSK->focusPolicy(), Qt::NoFocus);
}

TEST_F(LoginDialog, EditUserWaitsForTheExactCurrentPassword) {
    // Name and password hash must be set before activation, which copies the name into the edit.
    // The password is handed over as a hash, so typed text is verified against it rather than
    // compared.
    dlg->fEditName = "Operator";
    dlg->fEditPassword = HashUserPassword("old-pw");
    Prepare(LOGIN_MODE_EDIT_USER);
    EXPECT_TRUE(dlg->pnlEdit->isVisibleTo(dlg));
    EXPECT_EQ(dlg->edEditUserName->text(), "Operator");
    EXPECT_FALSE(dlg->btnOK->isEnabled());
    // Nothing typed, a missing last character, the wrong case and a trailing blank: each near miss
    // must keep the other fields locked.
    for (const char* typed : {"", "old-p", "OLD-PW", "old-pw "}) {
        dlg->edEditCurPassword->setText(typed);
        EXPECT_FALSE(dlg->edEditUserName->isEnabled()) << typed;
        EXPECT_FALSE(dlg->edEditPassword->isEnabled()) << typed;
        EXPECT_FALSE(dlg->edEditPasConf->isEnabled()) << typed;
        EXPECT_FALSE(dlg->btnOK->isEnabled()) << typed;
    }
    dlg->edEditCurPassword->setText("old-pw");
    EXPECT_TRUE(dlg->edEditUserName->isEnabled());
    EXPECT_TRUE(dlg->lblEditPassword->isEnabled());
    EXPECT_TRUE(dlg->btnOK->isEnabled());  // keeping the own name is allowed
    // The edited user's own name in another case is not a clash, while "GUEST" below matches a
    // different user and is refused.
    dlg->edEditUserName->setText("operator");
    EXPECT_FALSE(dlg->lblEditNameError->isVisibleTo(dlg));
    EXPECT_TRUE(dlg->btnOK->isEnabled());
    dlg->edEditUserName->setText("GUEST");
    EXPECT_TRUE(dlg->lblEditNameError->isVisibleTo(dlg));
    EXPECT_FALSE(dlg->btnOK->isEnabled());
    dlg->edEditUserName->setText("Operator");
    dlg->edEditPassword->setText("new-pw");
    EXPECT_FALSE(dlg->btnOK->isEnabled());
    dlg->edEditPasConf->setText("new-pw");
    EXPECT_TRUE(dlg->btnOK->isEnabled());
    EXPECT_TRUE(VerifyUserPassword(dlg->NewPasswordHash(), "new-pw"));

    // shown again, the fields start disabled
    Prepare(LOGIN_MODE_EDIT_USER);
    EXPECT_FALSE(dlg->edEditUserName->isEnabled());
    EXPECT_FALSE(dlg->btnOK->isEnabled());
}

// A user is dropped for its own missing enabled flag or for that of its group. Administrator falls
// to the first rule and Operator to the second, which leaves Guest.
TEST_F(LoginDialog, LogInListOffersOnlyUsersThatCanLogIn) {
    SetFlags("ID", "Administrator", USERFLAG_EDITABLE);  // disabled user
    SetFlags("GR", "Users", USERFLAG_EDITABLE);          // Operator's group disabled
    Prepare(LOGIN_MODE_LOGIN, true);
    ASSERT_EQ(dlg->cbAuUser->count(), 1);
    EXPECT_EQ(dlg->cbAuUser->itemText(0), "Guest");
    EXPECT_TRUE(dlg->pnlAuthor->isVisibleTo(dlg));
    EXPECT_EQ(dlg->edAuPassword->echoMode(), QLineEdit::Password);
}

TEST_F(LoginDialog, FailedLogInThenCancelLeavesNobodyAndTellsTheRights) {
    // give Operator a password, so a wrong one can be typed
    std::string key;
    gUser->FindRecordKey("ID", "Operator", key);
    TUserRecord op;
    ASSERT_EQ(gUser->ReadUser(key, op), urOk);
    op.Password = HashUserPassword("right");
    ASSERT_EQ(gUser->WriteUser(op.GroupId, key, op), urOk);
    // Guest is logged in before the callback is set, so this log-in is not counted. The failed
    // attempt below then has somebody to log out.
    ASSERT_TRUE(gUser->LoginUser("Guest", ""));
    int changes = 0;
    gUser->OnLoginChanged = [&] { ++changes; };

    bool stayedOpen = false;
    int offered = 0;
    QTimer::singleShot(0, [&] {
        offered = dlg->cbAuUser->count();  // filled when the window system activated it
        dlg->cbAuUser->setCurrentText("Operator");
        dlg->edAuPassword->setText("wrong");
        dlg->btnOK->click();
        // Read between the two clicks, since a refused OK must leave the dialog open; after Cancel
        // it could no longer be told.
        stayedOpen = dlg->isVisible();
        dlg->btnCancel->click();
    });
    EXPECT_EQ(ShowLoginDialog(LOGIN_MODE_LOGIN), mrCancel);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(offered, 3);
    EXPECT_FALSE(gUser->IsLoggedIn());
    EXPECT_FALSE(gUser->IsCommandAllowed(2));
    // The wrong password logs Guest out and reports it once; the cancel that follows adds no
    // second report.
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(dlg->fActive);

    QTimer::singleShot(0, [&] {
        dlg->cbAuUser->setCurrentText("Operator");
        dlg->edAuPassword->setText("right");
        dlg->btnOK->click();
    });
    EXPECT_EQ(ShowLoginDialog(LOGIN_MODE_LOGIN), mrOk);
    EXPECT_EQ(gUser->CurUser().Name, "Operator");
    EXPECT_TRUE(gUser->IsCommandAllowed(2));
    EXPECT_EQ(changes, 2);
    // The callback holds a reference to a local counter, so it is removed before that counter goes
    // out of scope.
    gUser->OnLoginChanged = nullptr;
}

// The edits take 33 characters, the record keeps 32 bytes of a name: a name that would be
// stored as an existing user's name is refused like that name itself.
TEST_F(LoginDialog, NameThatIsStoredAsAnExistingNameIsTaken) {
    // 26 letters and 6 digits fill the 32 bytes exactly, so a 33rd character is the one that gets
    // cut.
    const std::string name32 = "abcdefghijklmnopqrstuvwxyz012345";
    std::string group;
    gUser->FindRecordKey("GR", "Users", group);
    ASSERT_FALSE(group.empty());
    TUserRecord u;
    u.Flags = USERFLAG_ENABLED | USERFLAG_EDITABLE | USERFLAG_DELETABLE;
    u.Name = name32;
    u.Password = HashUserPassword("");
    u.GroupId = group;
    std::string key;
    ASSERT_EQ(gUser->WriteUser(group, key, u), urOk);

    struct TCase {
        std::string typed;
        bool taken;
    };
    // The first two shorten to the stored name, the second also differing in case. The third has
    // 31 characters and loses none, and the fourth still differs in its first letter after the
    // cut, so both are free.
    const TCase cases[] = {{name32 + "6", true}, {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345X", true},
                           {"abcdefghijklmnopqrstuvwxyz01234", false}, {"zbcdefghijklmnopqrstuvwxyz0123456", false}};
    dlg->fActive = true;
    dlg->fMode = LOGIN_MODE_NEW_USER;
    dlg->FormActivate(false);
    for (const auto& c : cases) {
        dlg->edNewUser->setText(QString::fromStdString(c.typed));
        EXPECT_EQ(dlg->lblNewNameError->isVisibleTo(dlg), c.taken) << c.typed;
        EXPECT_EQ(dlg->btnOK->isEnabled(), !c.taken) << c.typed;
    }

    dlg->fMode = LOGIN_MODE_EDIT_USER;
    dlg->fEditName = "Operator";
    dlg->fEditPassword = HashUserPassword("");
    dlg->FormActivate(false);
    // QLineEdit reports a change only when its text differs. Typing "x" and clearing it therefore
    // makes the dialog check the empty current password, which matches the stored hash and unlocks
    // the name edit.
    dlg->edEditCurPassword->setText("x");
    dlg->edEditCurPassword->setText("");
    for (const auto& c : cases) {
        dlg->edEditUserName->setText(QString::fromStdString(c.typed));
        EXPECT_EQ(dlg->lblEditNameError->isVisibleTo(dlg), c.taken) << c.typed;
        EXPECT_EQ(dlg->btnOK->isEnabled(), !c.taken) << c.typed;
    }
}

// A stored record without a name (from an older settings file) is not offered, so the list
// never starts on an empty name.
TEST_F(LoginDialog, LogInListNeverOffersOrPreselectsAnEmptyName) {
    std::string usersGroup;
    gUser->FindRecordKey("GR", "Users", usersGroup);
    ASSERT_FALSE(usersGroup.empty());
    // With all three default users disabled, the nameless record is the only one left that could
    // reach the list.
    for (const char* n : {"Administrator", "Guest", "Operator"}) SetFlags("ID", n, USERFLAG_EDITABLE);
    TUserRecord u;
    u.Flags = USERFLAG_DELETABLE | USERFLAG_ENABLED;
    u.GroupId = usersGroup;
    // The stored value is put together by hand: a zeroed header area, the serialized record behind
    // it, then scrambling over the whole. It goes straight into the registry and so bypasses
    // gUser->WriteUser.
    std::vector<uint8_t> value(kUserRecordValueSize, 0);
    auto rec = u.Serialize();
    std::copy(rec.begin(), rec.end(), value.begin() + kRecordHeaderSize);
    auto fields = u.FieldBytes();
    ASSERT_TRUE(ScrambleUserRecord(value, fields));
    gMemRegistry->WriteBinaryData("UserID", "ID00000000000AB", static_cast<int>(value.size()), value.data());
    Prepare(LOGIN_MODE_LOGIN, true);
    EXPECT_EQ(dlg->cbAuUser->count(), 0);
    EXPECT_EQ(dlg->cbAuUser->findText(""), -1);
}
