// The "User setup" page of the setup dialog: user groups, the users of the selected group
// and the start user. Every change is written through gUser at once.
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeWidget>

#include "core/TInterface.h"
#include "core/TUser.h"
#include "core/UserCommands.h"
#include "platform/rtl/SysUtils.h"
#include "ui/DlgGroupSetup.h"
#include "ui/DlgPassword.h"
#include "ui/DlgSetup.h"
#include "ui/DlgSetupCommon.h"

using namespace setupui;

namespace {

// Rebuilds a list as one checkable row per name, with the check mark taken from enabled(n).
// Signals are blocked for the whole fill, so the caller has to set the selection afterwards and
// refresh whatever depends on it.
void FillChecked(QTreeWidget* list, const std::vector<std::string>& names,
                 const std::function<bool(const std::string&)>& enabled) {
    // Without the block, setCheckState would raise itemChanged and the change handlers would treat
    // the fill as clicks of the user.
    QSignalBlocker b(list);
    list->clear();
    for (const auto& n : names) {
        auto* it = new QTreeWidgetItem(list);
        it->setText(0, QString::fromStdString(n));
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        it->setCheckState(0, enabled(n) ? Qt::Checked : Qt::Unchecked);
    }
    list->setColumnWidth(0, list->viewport()->width());
}

std::string Caption(const QTreeWidgetItem* it) { return it ? it->text(0).toStdString() : std::string(); }

// The current row counts only while it is also selected. Callers get null for an empty list as
// well as for a current row whose selection was cleared.
QTreeWidgetItem* Selected(QTreeWidget* list) {
    QTreeWidgetItem* it = list->currentItem();
    return it && it->isSelected() ? it : nullptr;
}

void Error(const char* key, TMsgDlgType type = TMsgDlgType::mtError) {
    if (gInterface) gInterface->ShowMessageKey(key, type, mbOK);
}

}  // namespace

void TDlgSysSetup::BuildUsersPage() {
    QWidget* p = tsUser;
    gbGrUser = Make<QGroupBox>(p, "gbGrUser", " User's groups ", 8, 8, 372, 420);
    lvGrUser = List(gbGrUser, "lvGrUser", {"Group name"}, 10, 22, 352, 260);
    lvGrUser->setSortingEnabled(true);
    lvGrUser->sortByColumn(0, Qt::AscendingOrder);
    lblGroupDescription = Make<QLabel>(gbGrUser, "lblGroupDescription", {}, 10, 288, 352, 80);
    lblGroupDescription->setEnabled(false);
    lblGroupDescription->setWordWrap(true);
    bbtnGrNew = Make<QToolButton>(gbGrUser, "bbtnGrNew", "New", 10, 380, 80, 28);
    bbtnGrEdit = Make<QToolButton>(gbGrUser, "bbtnGrEdit", "Edit", 96, 380, 80, 28);
    bbtnGrDelete = Make<QToolButton>(gbGrUser, "bbtnGrDelete", "Delete", 182, 380, 80, 28);
    bbtnGrCopy = Make<QToolButton>(gbGrUser, "bbtnGrCopy", "Copy", 268, 380, 80, 28);
    gbUser = Make<QGroupBox>(p, "gbUser", " Registred users ", 392, 8, 372, 320);
    lvUser = List(gbUser, "lvUser", {"User name"}, 10, 22, 352, 250);
    bbtnUsrNew = Make<QToolButton>(gbUser, "bbtnUsrNew", "New", 10, 280, 80, 28);
    bbtnUsrEdit = Make<QToolButton>(gbUser, "bbtnUsrEdit", "Edit", 96, 280, 80, 28);
    bbtnUsrDelete = Make<QToolButton>(gbUser, "bbtnUsrDelete", "Delete", 182, 280, 80, 28);
    gbAdditional = Make<QGroupBox>(p, "gbAdditional", " Additional  ", 392, 336, 372, 92);
    Make<QLabel>(gbAdditional, "lblDefUser", "Default user", 10, 24, 120, 22);
    cbDefUser = Make<QComboBox>(gbAdditional, "cbDefUser", {}, 134, 22, 228, 24);
    cbDefUser->setToolTip("Select default user");
    auto* info = Make<QLabel>(gbAdditional, "lblDefUserInfo", "After system loading it start to work in Default user rights",
                              10, 52, 352, 34);
    info->setWordWrap(true);
    // Selecting a group row drives the rest of the page: the handler sets the group buttons and
    // then refills the user list for that group.
    connect(lvGrUser, &QTreeWidget::itemSelectionChanged, this, [this] { lvGrUserSelectItem(); });
    // itemChanged reports a change to a row, not specifically a click on its check box, so the
    // handler compares the check mark with the stored flag before it writes anything.
    connect(lvGrUser, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* it, int) { lvGrUserChange(it); });
    connect(lvUser, &QTreeWidget::itemSelectionChanged, this, [this] { lvUserSelectItem(); });
    connect(lvUser, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* it, int) { lvUserChange(it); });
    connect(bbtnGrNew, &QToolButton::clicked, this, [this] { bbtnGrNewEditClick(bbtnGrNew); });
    connect(bbtnGrEdit, &QToolButton::clicked, this, [this] { bbtnGrNewEditClick(bbtnGrEdit); });
    connect(bbtnGrDelete, &QToolButton::clicked, this, [this] { bbtnGrDeleteClick(); });
    connect(bbtnGrCopy, &QToolButton::clicked, this, [this] { bbtnGrCopyClick(); });
    connect(bbtnUsrNew, &QToolButton::clicked, this, [this] { bbtnUsrNewClick(); });
    connect(bbtnUsrEdit, &QToolButton::clicked, this, [this] { bbtnUsrEditClick(); });
    connect(bbtnUsrDelete, &QToolButton::clicked, this, [this] { bbtnUsrDeleteClick(); });
    // activated is raised by the user's choice and not by setCurrentIndex, so refilling the box
    // never writes a default user back.
    connect(cbDefUser, &QComboBox::activated, this, [this] { cbDefUserChange(); });
}

// The rows carry only names, so the record key is looked up again on each call. The result is
// empty when no row is selected or gUser is null.
std::string TDlgSysSetup::SelectedGroupKey() const {
    std::string key;
    QTreeWidgetItem* it = Selected(lvGrUser);
    if (gUser && it) gUser->FindRecordKey("GR", Caption(it), key);
    return key;
}

// Takes the first row from the top whose text begins with the name. Making it current raises the
// selection change, which refills the user list; without a match the selection stays as it is.
void TDlgSysSetup::SelectGroupByName(const std::string& name) {
    for (int i = 0; i < lvGrUser->topLevelItemCount(); ++i) {
        QTreeWidgetItem* it = lvGrUser->topLevelItem(i);
        if (it->text(0).startsWith(QString::fromStdString(name))) {
            lvGrUser->setCurrentItem(it);
            return;
        }
    }
}

void TDlgSysSetup::tsUserShow() {
    FillGroupList();
    // Choosing the first row runs lvGrUserSelectItem through the selection signal. An empty list
    // raises no such signal, so the handler is called directly to clear the description and set
    // the buttons.
    if (lvGrUser->topLevelItemCount() > 0) lvGrUser->setCurrentItem(lvGrUser->topLevelItem(0));
    else lvGrUserSelectItem();
}

void TDlgSysSetup::FillGroupList() {
    if (!gUser) return;
    std::vector<std::string> names = gUser->GetGroupNames();
    // The check mark comes from the stored record: a name without a key, or with a record that
    // cannot be read, is shown unchecked.
    FillChecked(lvGrUser, names, [](const std::string& n) {
        std::string key;
        TUserGroupRecord g;
        gUser->FindRecordKey("GR", n, key);
        return !key.empty() && gUser->ReadGroup(key, g) == urOk && (g.Flags & USERFLAG_ENABLED);
    });
}

// Starts from a default record, so with no group selected, or one that has no key, the Edit and
// Delete buttons and the description follow that record's defaults.
void TDlgSysSetup::lvGrUserSelectItem() {
    TUserGroupRecord g;
    lblGroupDescription->clear();
    std::string key = SelectedGroupKey();
    if (gUser && !key.empty()) gUser->ReadGroup(key, g);
    bbtnGrEdit->setEnabled(g.Flags & USERFLAG_EDITABLE);
    bbtnGrDelete->setEnabled(g.Flags & USERFLAG_DELETABLE);
    bbtnGrCopy->setEnabled(!key.empty());
    bbtnUsrNew->setEnabled(!key.empty());
    lblGroupDescription->setText(QString::fromStdString(g.Info));
    // Must come after the buttons are set, because FillUserList switches bbtnGrDelete off again
    // when the group still has users.
    FillUserList();
}

// Refills two controls: the default-user box with the names of the users, and the user list with
// those of the selected group. The box has to come first, since selecting a user row compares its
// name with the box's current text.
void TDlgSysSetup::FillUserList() {
    if (!gUser) return;
    {
        QSignalBlocker b(cbDefUser);
        cbDefUser->clear();
        std::vector<std::string> all = gUser->GetUserNames("");
        for (const auto& n : all) cbDefUser->addItem(QString::fromStdString(n));
        TUserRecord start;
        // -1 leaves the box without a choice when the start user's record cannot be read or its
        // name is not in the list.
        int sel = -1;
        if (gUser->ReadUser(TUser::kStartUser, start) == urOk)
            for (int i = 0; i < cbDefUser->count(); ++i)
                if (cbDefUser->itemText(i).compare(QString::fromStdString(start.Name), Qt::CaseInsensitive) == 0) sel = i;
        cbDefUser->setCurrentIndex(sel);
    }
    std::string groupKey = SelectedGroupKey();
    std::vector<std::string> users;
    if (!groupKey.empty()) users = gUser->GetUserNames(Caption(Selected(lvGrUser)));
    FillChecked(lvUser, users, [](const std::string& n) {
        std::string key;
        TUserRecord u;
        gUser->FindRecordKey("ID", n, key);
        return !key.empty() && gUser->ReadUser(key, u) == urOk && (u.Flags & USERFLAG_ENABLED);
    });
    if (lvUser->topLevelItemCount() > 0) {
        lvUser->setCurrentItem(lvUser->topLevelItem(0));
        // A group that still has users cannot be deleted from this page, whatever its own flags
        // allow.
        bbtnGrDelete->setEnabled(false);
    } else {
        // With no row to select, the handler is called directly so that the user buttons are
        // switched off.
        lvUser->setCurrentItem(nullptr);
        lvUserSelectItem();
    }
}

// Writes the group only when the check mark differs from the stored enabled flag. Since the two
// are known to differ by then, the exclusive-or sets the flag to the new state.
void TDlgSysSetup::lvGrUserChange(QTreeWidgetItem* item) {
    if (!gUser || !item) return;
    std::string key;
    TUserGroupRecord g;
    gUser->FindRecordKey("GR", Caption(item), key);
    if (key.empty() || gUser->ReadGroup(key, g) != urOk) return;
    const bool on = item->checkState(0) == Qt::Checked;
    if (on == bool(g.Flags & USERFLAG_ENABLED)) return;
    g.Flags ^= USERFLAG_ENABLED;
    gUser->WriteGroup(key, g);
}

void TDlgSysSetup::lvUserChange(QTreeWidgetItem* item) {
    if (!gUser || !item) return;
    std::string key;
    TUserRecord u;
    gUser->FindRecordKey("ID", Caption(item), key);
    if (key.empty() || gUser->ReadUser(key, u) != urOk) return;
    const bool on = item->checkState(0) == Qt::Checked;
    if (on == bool(u.Flags & USERFLAG_ENABLED)) return;
    u.Flags ^= USERFLAG_ENABLED;
    // The group key comes from the user's own record, not from the group list's selection, so a
    // changed check mark cannot move the user to another group.
    gUser->WriteUser(u.GroupId, key, u);
}

// Serves both New and Edit. For a new group the key stays empty and for an edit it holds the
// existing one, so the same WriteGroup call covers both cases.
void TDlgSysSetup::bbtnGrNewEditClick(QObject* sender) {
    if (!gUser) return;
    std::string key;
    TUserGroupRecord g;
    int r = mrCancel;
    if (sender == bbtnGrNew) {
        r = EditUserGroup(false, g);
    } else {
        QTreeWidgetItem* it = Selected(lvGrUser);
        if (!it) return;
        // The group of the user now logged in is not edited: a warning is shown before its record
        // is read.
        if (Caption(it) == gUser->CurGroup().Name) {
            Error("DlgUser_OnGroupEdit", TMsgDlgType::mtWarning);
            return;
        }
        key = SelectedGroupKey();
        if (key.empty() || gUser->ReadGroup(key, g) != urOk) return;
        r = EditUserGroup(true, g);
    }
    if (r != mrOk) return;
    if (gUser->WriteGroup(key, g) != urOk) {
        Error("DlgUser_OnGroupWrite");
        return;
    }
    // The name may have changed, so the whole list is rebuilt and the group is found again by its
    // name.
    FillGroupList();
    SelectGroupByName(g.Name);
}

void TDlgSysSetup::bbtnGrDeleteClick() {
    std::string key = SelectedGroupKey();
    // Without gInterface the question cannot be asked, so nothing is deleted.
    if (!gUser || key.empty() || !gInterface) return;
    if (gInterface->ShowMessageKey("DlgUser_OnGroupDelete", TMsgDlgType::mtConfirmation, mbYesNo) != mrYes) return;
    if (gUser->DeleteGroup(key) != urOk) {
        Error("DlgUser_OnGroupDelError");
        return;
    }
    tsUserShow();
}

void TDlgSysSetup::bbtnGrCopyClick() {
    std::string key = SelectedGroupKey();
    TUserGroupRecord g;
    if (!gUser || key.empty() || gUser->ReadGroup(key, g) != urOk) return;
    std::string pattern = gInterface ? gInterface->ReadMessageTextDef("DefUsrGrCopy", "Copy of %s") : "Copy of %s";
    // The name is cut to its stored length before the duplicate test, so the test sees exactly
    // what would be written. With the default pattern, "Guards" becomes "Copy of Guards".
    std::string name = rtl::Utf8TruncateChars(FormatLangText(pattern, Caption(Selected(lvGrUser))), TUserGroupRecord::kNameMax);
    if (TUser::NameListContains(gUser->GetGroupNames(), name)) {
        Error("DlgUser_OnCopyGroup");
        return;
    }
    g.Name = name;
    // Clears the lowest three bits and then sets the two flags that let the copy be edited and
    // deleted; higher bits are inherited. For example, 0x0F becomes 0x08 before the two flags are
    // added.
    g.Flags = (g.Flags & ~uint32_t(0x07)) | USERFLAG_DELETABLE | USERFLAG_EDITABLE;
    // The empty key makes this a separate record; passing the source's key would write over the
    // source group.
    std::string newKey;
    gUser->WriteGroup(newKey, g);
    FillGroupList();
    SelectGroupByName(g.Name);
}

// Both buttons are switched off first, so the early return for no selection leaves them off.
void TDlgSysSetup::lvUserSelectItem() {
    bbtnUsrEdit->setEnabled(false);
    bbtnUsrDelete->setEnabled(false);
    QTreeWidgetItem* it = Selected(lvUser);
    if (!it || !gUser) return;
    std::string key;
    TUserRecord u;
    gUser->FindRecordKey("ID", Caption(it), key);
    if (!key.empty()) gUser->ReadUser(key, u);
    bbtnUsrEdit->setEnabled(u.Flags & USERFLAG_EDITABLE);
    // The user shown as default cannot be deleted, even if the record's flags allow it.
    bbtnUsrDelete->setEnabled((u.Flags & USERFLAG_DELETABLE) && it->text(0) != cbDefUser->currentText());
}

void TDlgSysSetup::bbtnUsrNewClick() {
    std::string groupKey = SelectedGroupKey();
    if (!gUser || groupKey.empty()) return;
    // Creates the dialog object first; the second call then runs it for a new user.
    ShowLoginDialog(LOGIN_MODE_CREATE_ONLY);
    if (ShowLoginDialog(LOGIN_MODE_NEW_USER) != mrOk) return;
    TDlgLogin* login = DlgLogin();
    // The dialog ran its own event loop, so the group is read again instead of relying on the key
    // from before it.
    groupKey = SelectedGroupKey();
    if (!login || groupKey.empty()) return;
    TUserRecord u;
    u.Flags = USERFLAG_DELETABLE | USERFLAG_EDITABLE;
    u.Name = rtl::Utf8Truncate(login->edNewUser->text().toStdString(), TUserRecord::kNameMax);
    // the record keeps the salted hash of the typed password, never the text itself
    u.Password = login->NewPasswordHash();
    u.GroupId = groupKey;
    std::string key;
    gUser->WriteUser(groupKey, key, u);
    FillUserList();
    for (int i = 0; i < lvUser->topLevelItemCount(); ++i)
        if (lvUser->topLevelItem(i)->text(0).startsWith(QString::fromStdString(u.Name))) {
            lvUser->setCurrentItem(lvUser->topLevelItem(i));
            break;
        }
}

void TDlgSysSetup::bbtnUsrEditClick() {
    QTreeWidgetItem* it = Selected(lvUser);
    if (!gUser || !it) return;
    // The dialog has to exist before it is shown, because the name and password to edit are placed
    // in its fields first.
    ShowLoginDialog(LOGIN_MODE_CREATE_ONLY);
    TDlgLogin* login = DlgLogin();
    if (!login) return;
    login->fEditName = Caption(it);
    std::string key;
    TUserRecord u;
    gUser->FindRecordKey("ID", Caption(it), key);
    if (key.empty() || gUser->ReadUser(key, u) != urOk) return;
    login->fEditPassword = u.Password;
    if (ShowLoginDialog(LOGIN_MODE_EDIT_USER) != mrOk) return;
    u.Name = rtl::Utf8Truncate(login->edEditUserName->text().toStdString(), TUserRecord::kNameMax);
    u.Password = login->NewPasswordHash();
    gUser->WriteUser(u.GroupId, key, u);
    // A rebuild is needed because the name may have changed, in the default-user box as well as in
    // the list.
    FillUserList();
}

void TDlgSysSetup::bbtnUsrDeleteClick() {
    QTreeWidgetItem* it = Selected(lvUser);
    if (!gUser || !it || !gInterface) return;
    if (gInterface->ShowMessageKey("DlgUser_OnUserDelete", TMsgDlgType::mtConfirmation, mbYesNo) != mrYes) return;
    std::string key;
    gUser->FindRecordKey("ID", Caption(it), key);
    if (!key.empty()) gUser->DeleteUser(key);
    FillUserList();
}

void TDlgSysSetup::cbDefUserChange() {
    if (gUser && cbDefUser->currentIndex() >= 0) gUser->SetDefaultUser(cbDefUser->currentText().toStdString());
    // The Delete button depends on who the default user is, so it is worked out again for the
    // selected row.
    lvUserSelectItem();
}
