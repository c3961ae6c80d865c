/*
 * Checks that the login dialog refuses a user name which, once cut to the length a record keeps,
 * equals a stored one. The fixture builds the registry, the interface and the user base in that
 * order over a temporary program folder, then takes the dialog left by ShowLoginDialog; TearDown
 * destroys the forms first and frees the rest in reverse. The test stores a 32-character name and
 * types four candidates into the new-user page and again into the edit page, reading the error
 * label and the OK button.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "common/TestHelpers.h"
#include "core/TInterface.h"
#include "core/TTerMemRegistry.h"
#include "core/TUser.h"
#include "ui/DlgPassword.h"
#include "ui/LocalizedForm.h"

namespace {

class ReviewUsersLogin : public ::testing::Test {
protected:
    void SetUp() override {
        folder.WriteFile("Ini/setup.ini", "[UserID]\r\n");
        CreateMemRegistry(folder.File("Ini/setup.ini"));
        gInterface = new TInterface("ENG");
        gUser = new TUser();
        ASSERT_EQ(ShowLoginDialog(3), mrOk);
        dlg = DlgLogin();
        ASSERT_NE(dlg, nullptr);
    }
    void TearDown() override {
        DestroyApplicationForms();
        delete gUser;
        gUser = nullptr;
        delete gInterface;
        gInterface = nullptr;
        FreeMemRegistry();
    }
    TTempProgramFolder folder{true};
    TDlgLogin* dlg = nullptr;
};

}  // namespace

// The edits take 33 characters, the record keeps 32 bytes of a name: a name that would be
// stored as an existing user's name is refused like that name itself.
TEST_F(ReviewUsersLogin, NameThatIsStoredAsAnExistingNameIsTaken) {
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
    // The first two are 33 characters long and lose the last one, the second also showing that
    // case is ignored. The third is one character shorter than the stored name, and the fourth
    // differs in its first letter.
    const TCase cases[] = {{name32 + "6", true}, {"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345X", true},
                           {"abcdefghijklmnopqrstuvwxyz01234", false}, {"zbcdefghijklmnopqrstuvwxyz0123456", false}};
    dlg->fActive = true;
    dlg->fMode = 1;
    dlg->FormActivate(false);
    for (const auto& c : cases) {
        dlg->edNewUser->setText(QString::fromStdString(c.typed));
        EXPECT_EQ(dlg->lblNewNameError->isVisibleTo(dlg), c.taken) << c.typed;
        EXPECT_EQ(dlg->btnOK->isEnabled(), !c.taken) << c.typed;
    }

    dlg->fMode = 2;
    dlg->fEditName = "Operator";
    dlg->fEditPassword = HashUserPassword("");
    dlg->FormActivate(false);
    // QLineEdit signals textChanged just when the text differs, so two different values in a row
    // make sure the dialog sees a change.
    dlg->edEditCurPassword->setText("x");
    dlg->edEditCurPassword->setText("");
    for (const auto& c : cases) {
        dlg->edEditUserName->setText(QString::fromStdString(c.typed));
        EXPECT_EQ(dlg->lblEditNameError->isVisibleTo(dlg), c.taken) << c.typed;
        EXPECT_EQ(dlg->btnOK->isEnabled(), !c.taken) << c.typed;
    }
}
