/*
 * Shows one reused dialog with three panels laid over each other, for logging in, entering a new
 * user and editing one. ShowLoginDialog sets fActive and fMode, has FormActivate choose the panel
 * and the size, and starts the modal loop; the show event then runs FormActivate again to fill the
 * user list and set the focus. In the two entry modes each change of an edit runs a validator that
 * decides whether OK is enabled. Only the log-in mode acts on OK itself, through gUser; for the
 * others the caller reads the fields after the dialog has closed.
 */
#include "ui/DlgPassword.h"

#include <QApplication>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>

#include "core/TInterface.h"
#include "core/TOnScreenKeypad.h"
#include "core/TUser.h"
#include "platform/rtl/SysUtils.h"
#include "ui/LocalizedForm.h"

namespace {

QPointer<TDlgLogin> gDlgLogin;

constexpr int kMaxEditLength = 33;
constexpr int kMinNameLength = 5;
constexpr int kPanelGap = 19;  // from the panel's bottom to the buttons

// Sets the text for exactly QLabel and QPushButton and drops it for other classes. The test has to
// be "if constexpr", since a class such as QComboBox has no setText and would not compile; a
// QToolButton gets its text from the caller.
template <class W>
W* Make(QWidget* parent, const char* name, const QString& text, int x, int y, int w, int h) {
    auto* c = new W(parent);
    c->setObjectName(name);
    if constexpr (std::is_same_v<W, QLabel> || std::is_same_v<W, QPushButton>) c->setText(text);
    c->setGeometry(x, y, w, h);
    return c;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int y, bool masked) {
    auto* e = Make<QLineEdit>(parent, name, {}, 130, y, 170, 24);
    e->setMaxLength(kMaxEditLength);
    if (masked) e->setEchoMode(QLineEdit::Password);
    return e;
}

// Stays hidden until NewUserValidate or EditUserValidate finds the name taken.
QLabel* MakeError(QWidget* parent, const char* name, int y) {
    auto* l = Make<QLabel>(parent, name, "Same user name already registred in system", 10, y, 300, 20);
    l->setStyleSheet("color: red; font-weight: bold;");
    l->hide();
    return l;
}

// Gives each panel the same corner and width, so they cover one another and FormActivate must show
// just one. Only the height differs, and LayoutFor derives the window's height from it.
QGroupBox* MakePanel(QWidget* parent, const char* name, const char* caption, int height) {
    auto* p = new QGroupBox(caption, parent);
    p->setObjectName(name);
    p->setGeometry(64, 8, 320, height);
    return p;
}

std::string Text(const QLineEdit* e) { return e->text().toStdString(); }

// A name as the user record will hold it (the edits take one character more than the
// record's field), so two names that are stored alike count as the same name.
std::string StoredName(const QString& name) { return rtl::Utf8Truncate(name.toStdString(), TUserRecord::kNameMax); }

}  // namespace

TDlgLogin::TDlgLogin() : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("DlgLogin");
    setWindowTitle("Authorization");

    imgLogin = Make<QLabel>(this, "imgLogin", {}, 8, 8, 48, 48);
    imgLogin->setPixmap(style()->standardIcon(QStyle::SP_DialogApplyButton).pixmap(48, 48));

    pnlAuthor = MakePanel(this, "pnlAuthor", "Authorization", 124);
    lblAuInfo = Make<QLabel>(pnlAuthor, "lblAuInfo", "Select a user and enter the password", 10, 22, 300, 20);
    lblAuUser = Make<QLabel>(pnlAuthor, "lblAuUser", "User", 10, 52, 110, 20);
    cbAuUser = Make<QComboBox>(pnlAuthor, "cbAuUser", {}, 130, 50, 170, 24);
    cbAuUser->setEditable(false);
    lblAuPassword = Make<QLabel>(pnlAuthor, "lblAuPassword", "Password", 10, 86, 110, 20);
    edAuPassword = MakeEdit(pnlAuthor, "edAuPassword", 84, true);

    pnlNew = MakePanel(this, "pnlNew", "Create new user record", 180);
    lblNewInfo = Make<QLabel>(pnlNew, "lblNewInfo", "Enter the name and the password of the new user", 10, 22, 300, 20);
    lblNewUser = Make<QLabel>(pnlNew, "lblNewUser", "User name", 10, 52, 110, 20);
    edNewUser = MakeEdit(pnlNew, "edNewUser", 50, false);
    lblNewPassword = Make<QLabel>(pnlNew, "lblNewPassword", "Password", 10, 86, 110, 20);
    edNewPassword = MakeEdit(pnlNew, "edNewPassword", 84, true);
    lblNewPasConf = Make<QLabel>(pnlNew, "lblNewPasConf", "Confirm password", 10, 120, 110, 20);
    edNewPasConf = MakeEdit(pnlNew, "edNewPasConf", 118, true);
    lblNewNameError = MakeError(pnlNew, "lblNewNameError", 150);

    pnlEdit = MakePanel(this, "pnlEdit", "Edit user record", 214);
    lblEditInfo = Make<QLabel>(pnlEdit, "lblEditInfo", "Enter the current password", 10, 22, 300, 20);
    lblEditCurPassword = Make<QLabel>(pnlEdit, "lblEditCurPassword", "Current password", 10, 52, 110, 20);
    edEditCurPassword = MakeEdit(pnlEdit, "edEditCurPassword", 50, true);
    lblEditUserName = Make<QLabel>(pnlEdit, "lblEditUserName", "User name", 10, 86, 110, 20);
    edEditUserName = MakeEdit(pnlEdit, "edEditUserName", 84, false);
    lblEditPassword = Make<QLabel>(pnlEdit, "lblEditPassword", "New password", 10, 120, 110, 20);
    edEditPassword = MakeEdit(pnlEdit, "edEditPassword", 118, true);
    lblEditPasConf = Make<QLabel>(pnlEdit, "lblEditPasConf", "Confirm password", 10, 154, 110, 20);
    edEditPasConf = MakeEdit(pnlEdit, "edEditPasConf", 152, true);
    lblEditNameError = MakeError(pnlEdit, "lblEditNameError", 184);

    bbtnOSK = Make<QToolButton>(this, "bbtnOSK", {}, 8, 0, 40, 30);
    bbtnOSK->setText("⌨");
    bbtnOSK->setFocusPolicy(Qt::NoFocus);
    bbtnOSK->setToolTip("On-screen keyboard");
    btnOK = Make<QPushButton>(this, "btnOK", "OK", 0, 0, 88, 30);
    btnOK->setDefault(true);
    btnCancel = Make<QPushButton>(this, "btnCancel", "Cancel", 0, 0, 88, 30);

    connect(btnOK, &QPushButton::clicked, this, [this] { OkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(bbtnOSK, &QToolButton::clicked, this, [this] { OskClick(); });
    // clear() and setText() emit textChanged too, so the validators also run while FormActivate is
    // still filling the edits; the validator call at the end of its case settles the state.
    for (QLineEdit* e : {edNewUser, edNewPassword, edNewPasConf})
        connect(e, &QLineEdit::textChanged, this, [this] { NewUserValidate(); });
    for (QLineEdit* e : {edEditCurPassword, edEditUserName, edEditPassword, edEditPasConf})
        connect(e, &QLineEdit::textChanged, this, [this] { EditUserValidate(); });

    pnlNew->hide();
    pnlEdit->hide();
    LayoutFor(pnlAuthor);
}

// For the mouse at (1900, 100), a size of 400 x 200 and a monitor of 1920 x 1080 at (0, 0), top is
// -100 and becomes 0, and left would end at 2300 and becomes 1520. The right edge is left plus
// width because QRect::right() gives one less.
QPoint TDlgLogin::PlaceAtMouse(QPoint mouse, QSize size, QRect monitor) {
    int left = mouse.x();
    int top = mouse.y() - size.height();
    if (top < monitor.top()) top = monitor.top();
    int monitorRight = monitor.left() + monitor.width();
    if (left + size.width() > monitorRight) left = monitorRight - size.width();
    return {left, top};
}

// Places the buttons under the panel and fits the window around them, with the keyboard button's x
// as the margin. For pnlAuthor as constructed, top is 8 + 124 + 19 = 151, the panel ends at 384,
// Cancel goes to 296, OK to 200, and the window becomes 392 x 189.
void TDlgLogin::LayoutFor(QGroupBox* panel) {
    setWindowTitle(panel->title());
    int margin = bbtnOSK->x();
    int top = panel->y() + panel->height() + kPanelGap;
    bbtnOSK->move(margin, top);
    int panelRight = panel->x() + panel->width();
    btnCancel->move(panelRight - btnCancel->width(), top);
    btnOK->move(btnCancel->x() - 8 - btnOK->width(), top);
    setFixedSize(panelRight + margin, top + btnOK->height() + margin);
}

void TDlgLogin::FormActivate(bool byWindowSystem) {
    // ShowLoginDialog sets fActive just for the time of its modal loop, so a show from elsewhere
    // leaves the panels and edits alone.
    if (!fActive) return;
    pnlAuthor->hide();
    pnlNew->hide();
    pnlEdit->hide();
    QGroupBox* shown = pnlAuthor;
    switch (fMode) {
        case LOGIN_MODE_LOGIN: {
            edAuPassword->clear();
            pnlAuthor->show();
            if (byWindowSystem) {
                // Remembered by name, since the refill can shift the positions.
                QString previous = cbAuUser->currentText();
                cbAuUser->clear();
                std::vector<std::string> names;
                if (gUser) names = gUser->GetUserNames("");
                // users that cannot log in are not offered
                for (size_t i = names.size(); i-- > 0;) {
                    // gUser is set whenever this loop has a turn: without it names stays empty.
                    std::string key;
                    TUserRecord u;
                    TUserGroupRecord g;
                    bool drop = false;
                    try {
                        gUser->FindRecordKey("ID", names[i], key);
                        // A name is dropped only when a successful read shows the user or the
                        // user's group disabled. If a read fails or raises, the name stays in the
                        // list and the log-in decides.
                        if (gUser->ReadUser(key, u) == urOk) {
                            if (!(u.Flags & USERFLAG_ENABLED))
                                drop = true;
                            else if (gUser->ReadGroup(u.GroupId, g) == urOk && !(g.Flags & USERFLAG_ENABLED))
                                drop = true;
                        }
                    } catch (const rtl::Exception&) {
                    }
                    // Going through the list from its end keeps the indexes still to come valid
                    // after an erase.
                    if (drop) names.erase(names.begin() + static_cast<std::ptrdiff_t>(i));
                }
                // a record without a name is never offered, so no empty name is preselected
                for (const auto& n : names)
                    if (!n.empty()) cbAuUser->addItem(QString::fromStdString(n));
                // When nobody was chosen before, or that user is no longer offered, the combo
                // stays on its first entry, which Qt selects when an item enters an empty list.
                int keep = previous.isEmpty() ? -1 : cbAuUser->findText(previous);
                if (keep >= 0) cbAuUser->setCurrentIndex(keep);
                if (cbAuUser->currentIndex() >= 0)
                    edAuPassword->setFocus();
                else
                    cbAuUser->setFocus();
            }
            break;
        }
        case LOGIN_MODE_NEW_USER:
            edNewUser->clear();
            edNewPassword->clear();
            edNewPasConf->clear();
            pnlNew->move(pnlAuthor->pos());
            pnlNew->show();
            shown = pnlNew;
            if (byWindowSystem) edNewUser->setFocus();
            // Called directly because clearing an edit that is already empty emits no signal. The
            // empty name is too short, so OK starts disabled.
            NewUserValidate();
            break;
        case LOGIN_MODE_EDIT_USER:
            edEditCurPassword->clear();
            // The caller has to set fEditName and fEditPassword before the dialog is shown in this
            // mode.
            edEditUserName->setText(QString::fromStdString(fEditName));
            edEditPassword->clear();
            edEditPasConf->clear();
            pnlEdit->move(pnlAuthor->pos());
            pnlEdit->show();
            shown = pnlEdit;
            if (byWindowSystem) edEditCurPassword->setFocus();
            // the edit fields follow the (cleared) current password; OK waits for a change
            EditUserValidate();
            btnOK->setEnabled(false);
            break;
        default:
            break;
    }
    // Each mode has its own window size, and ShowLoginDialog needs it settled before it places the
    // dialog.
    LayoutFor(shown);
}

void TDlgLogin::NewUserValidate() {
    std::vector<std::string> names;
    if (gUser) names = gUser->GetUserNames("");
    QString name = edNewUser->text();
    // Compares the name as it would be stored, so a longer text that truncates to an existing name
    // counts as taken.
    bool taken = TUser::NameListContains(names, StoredName(name));
    lblNewNameError->setVisible(taken);
    // The length is that of the typed text in QString units: "Anna" (4) is refused, "Maria" (5) is
    // long enough. The character rules are applied to the stored form.
    btnOK->setEnabled(!taken && name.length() >= kMinNameLength && TUser::IsAcceptableUserName(StoredName(name)) &&
                      edNewPassword->text() == edNewPasConf->text());
}

// Keeps the last result for the pair of typed text and stored hash, so typing in the other three
// edits costs no new hash. The hash belongs to the pair because the dialog is reused: the same
// text for another user has to be checked again. fChecked covers the first call, when an empty
// text would equal the still empty fCheckedText.
bool TDlgLogin::CurrentPasswordMatches() {
    QString typed = edEditCurPassword->text();
    // one hash per typed text: the check runs on every change of the four edits
    if (!fChecked || typed != fCheckedText || fEditPassword != fCheckedHash) {
        fCheckedOk = VerifyUserPassword(fEditPassword, typed.toStdString());
        fCheckedText = typed;
        fCheckedHash = fEditPassword;
        fChecked = true;
    }
    return fCheckedOk;
}

void TDlgLogin::EditUserValidate() {
    // Keeps a change to these edits in another mode from setting OK by the wrong panel's fields.
    if (fMode != LOGIN_MODE_EDIT_USER) return;
    bool match = CurrentPasswordMatches();
    // The name and the new password stay locked until the current password matches, and lock again
    // as soon as it no longer does.
    for (QWidget* w : std::initializer_list<QWidget*>{lblEditUserName, edEditUserName, lblEditPassword, edEditPassword,
                                                      lblEditPasConf, edEditPasConf})
        w->setEnabled(match);
    std::vector<std::string> names;
    if (gUser) names = gUser->GetUserNames("");
    QString name = edEditUserName->text();
    bool taken = TUser::NameListContainsOther(names, StoredName(name), fEditName);
    lblEditNameError->setVisible(taken);
    btnOK->setEnabled(match && !taken && name.length() >= kMinNameLength &&
                      TUser::IsAcceptableUserName(StoredName(name)) && edEditPassword->text() == edEditPasConf->text());
}

// Reads the edits as they were left when the dialog closed. fMode keeps its value after the modal
// loop, so this works until the next show in that mode clears the edits.
std::string TDlgLogin::NewPasswordHash() const {
    return HashUserPassword(Text(fMode == LOGIN_MODE_EDIT_USER ? edEditPassword : edNewPassword));
}

void TDlgLogin::OkClick() {
    if (fMode == LOGIN_MODE_LOGIN) {
        // a failed attempt has logged the previous user out; the dialog stays open
        if (gUser && gUser->LoginUser(cbAuUser->currentText().toStdString(), Text(edAuPassword)))
            done(QDialog::Accepted);
        return;
    }
    // In the entry modes the validators disable OK while the fields do not pass, so nothing is
    // checked again here.
    done(QDialog::Accepted);
}

void TDlgLogin::OskClick() {
    if (gOnScreenKeypad) gOnScreenKeypad->ShowOnScreenKeypad(true);
}

bool TDlgLogin::event(QEvent* e) {
    // Set up when the dialog comes on screen (once per show: coming back from the on-screen
    // keyboard does not clear what was typed).
    bool r = QDialog::event(e);
    // A spontaneous show comes from the window system, as when a minimised window is restored;
    // setting up again then would clear the edits.
    if (e->type() == QEvent::Show && !e->spontaneous()) FormActivate(true);
    return r;
}

// OK, Cancel, Escape and closing the window all end here, so the keypad is put away in each case.
void TDlgLogin::done(int r) {
    if (gOnScreenKeypad) gOnScreenKeypad->ShowOnScreenKeypad(false);
    // The validators may have left OK disabled, and the log-in mode never sets its state, so the
    // next log-in would open with a dead button.
    btnOK->setEnabled(true);
    QDialog::done(r);
}

TDlgLogin* DlgLogin() { return gDlgLogin.data(); }

int ShowLoginDialog(uint8_t mode) {
    CreateLocalizedForm(gDlgLogin);
    // Returns before fActive and fMode are touched, so the caller can preset the edited user
    // through DlgLogin() and then call again with the real mode.
    if (mode == LOGIN_MODE_CREATE_ONLY) return mrOk;
    TDlgLogin* dlg = gDlgLogin.data();
    dlg->fActive = true;
    dlg->fMode = mode;
    // Runs before the placing below so that the panel and the window size already fit the mode.
    dlg->FormActivate(false);
    if (mode == LOGIN_MODE_LOGIN) {
        QPoint mouse = QCursor::pos();
        QScreen* screen = QGuiApplication::screenAt(mouse);
        // screenAt gives null when the point lies on no screen, for example in a gap between two
        // monitors.
        if (!screen) screen = QGuiApplication::primaryScreen();
        if (screen) dlg->move(TDlgLogin::PlaceAtMouse(mouse, dlg->frameGeometry().size(), screen->geometry()));
    }
    int r = dlg->exec();
    dlg->fActive = false;
    return r == QDialog::Accepted ? mrOk : mrCancel;
}
