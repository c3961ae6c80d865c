/*
 * Asks for one name in a modal dialog and keeps OK enabled only while the typed text passes the
 * check of the current mode. InputNameString sets the mode and the old name first, then the text,
 * runs the check once by hand and starts the modal loop; from there each change of the text runs
 * the check again. The dialog object stays after the loop ends, so the caller can still fetch the
 * text with InputNameText. Layout and schedule names are compared with the lists reached through
 * gSystem.
 */
#include "ui/DlgInputStrName.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "core/TOnScreenKeypad.h"
#include "core/TSchedule.h"
#include "engine/TScreenDevision.h"
#include "engine/TSystem.h"
#include "platform/rtl/SysUtils.h"
#include "ui/LocalizedForm.h"

namespace {

// The pointer turns null by itself when the dialog is destroyed, which the null test in
// InputNameText relies on.
QPointer<TDlgInputNameString> gDlg;

QLabel* Prompt(QWidget* parent, const char* name, const char* text, int y) {
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(16, y, 380, 20);
    return l;
}

// Case-insensitive comparison of two UTF-8 names, non-ASCII letters included.
bool SameName(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

}  // namespace

TDlgInputNameString::TDlgInputNameString() : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("DlgInputNameString");
    setWindowTitle("Name");
    setFixedSize(415, 170);
    // The prompts start at four heights; InputNameString later moves them all to the first one's
    // place, as one shows at a time.
    lblSimplyName = Prompt(this, "lblSimplyName", "Please input name", 16);
    lblDivScrName = Prompt(this, "lblDivScrName", "Please input screen devision name", 40);
    lblUserScrName = Prompt(this, "lblUserScrName", "Please input user screen name", 64);
    lblSchGrpName = Prompt(this, "lblSchGrpName", "Please input Schedule group name", 88);
    edScreenName = new QLineEdit(this);
    edScreenName->setObjectName("edScreenName");
    edScreenName->setGeometry(16, 44, 383, 24);
    lblNameNonUnique = new QLabel("Same name is now exist.\nPlease enter other unique name.", this);
    lblNameNonUnique->setObjectName("lblNameNonUnique");
    lblNameNonUnique->setGeometry(16, 74, 383, 40);
    lblNameNonUnique->setStyleSheet("color: red; font-weight: bold;");
    lblNameNonUnique->hide();
    bbtnOSK = new QToolButton(this);
    bbtnOSK->setObjectName("bbtnOSK");
    bbtnOSK->setText("⌨");
    // Without this a click on the button would take the focus, and with it the cursor, out of the
    // edit.
    bbtnOSK->setFocusPolicy(Qt::NoFocus);
    bbtnOSK->setGeometry(16, 126, 40, 30);
    btnOk = new QPushButton("OK", this);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnOk->setGeometry(214, 126, 88, 30);
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    btnCancel->setGeometry(311, 126, 88, 30);
    connect(btnOk, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(bbtnOSK, &QToolButton::clicked, this, [] { ShowKeypad(true); });
    connect(edScreenName, &QLineEdit::textChanged, this, [this] { edScreenNameChange(); });
}

void TDlgInputNameString::edScreenNameChange() {
    const std::string name = edScreenName->text().toStdString();
    bool ok = false;
    switch (fMode) {
        case NAME_INPUT_SIMPLE:
            ok = !name.empty();
            break;
        case NAME_INPUT_LAYOUT:
        case NAME_INPUT_USER_LAYOUT: {
            lblNameNonUnique->hide();
            // Counts QString units, not UTF-8 bytes, so a Cyrillic letter counts once: "Layout"
            // (6) is refused, "Layout1" (7) goes on to the name search.
            ok = QString::fromStdString(name).size() > 6;
            if (!ok) break;
            TScreenDevision* sd = gSystem ? gSystem->ScreenDevision() : nullptr;
            // The list has no count here: the first null layout ends it. Without a screen division
            // object the length alone decides.
            for (int i = 0; sd; ++i) {
                TScreenLayout* l = sd->GetLayout(i);
                if (!l) break;
                // Passing over the old name lets a rename keep it or change only its case, as from
                // "Lobby cam" to "LOBBY Cam".
                if (SameName(l->Name, fOldName)) continue;
                if (SameName(l->Name, name)) {
                    lblNameNonUnique->show();
                    ok = false;
                    break;
                }
            }
            break;
        }
        case NAME_INPUT_SCHEDULE: {
            lblNameNonUnique->hide();
            ok = QString::fromStdString(name).size() > 6;
            if (!ok) break;
            TSchedule* s = gSystem ? gSystem->Schedule() : nullptr;
            for (int i = 0; s && i < s->EditCount(); ++i) {
                std::string n = s->GetSchedule(i).Name;
                if (SameName(n, fOldName)) continue;
                if (SameName(n, name)) {
                    lblNameNonUnique->show();
                    ok = false;
                    break;
                }
            }
            break;
        }
        default:
            throw rtl::Exception("Unknown input Name check type");
    }
    btnOk->setEnabled(ok);
}

void TDlgInputNameString::FormActivate() { edScreenName->setFocus(); }

void TDlgInputNameString::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormActivate();
}

int InputNameString(uint8_t mode, const std::string& name) {
    CreateLocalizedForm(gDlg);
    TDlgInputNameString* d = gDlg.data();
    if (!d->fPromptsPlaced) {
        d->fPromptsPlaced = true;
        for (QLabel* l : {d->lblDivScrName, d->lblUserScrName, d->lblSchGrpName}) l->move(d->lblSimplyName->pos());
    }
    // The order has to follow the NAME_INPUT_* numbers, because the mode is the index.
    QLabel* prompts[] = {d->lblSimplyName, d->lblDivScrName, d->lblUserScrName, d->lblSchGrpName};
    for (QLabel* l : prompts) l->hide();
    // Has to stand before prompts[mode], whose last valid index is 3.
    if (mode > NAME_INPUT_SCHEDULE) throw rtl::Exception("Unsupported String name input mode");
    d->fMode = mode;
    prompts[mode]->show();
    d->fOldName = name;
    {
        // The check is run by hand below instead of by the signal: setText emits nothing when the
        // text is unchanged, though the mode or the old name may be new.
        QSignalBlocker b(d->edScreenName);
        d->edScreenName->setText(QString::fromStdString(name));
    }
    d->edScreenNameChange();
    // The check does not touch this label in NAME_INPUT_SIMPLE, so a message left from an earlier
    // layout or schedule call is cleared here.
    d->lblNameNonUnique->hide();
    // Escape and closing the window count as 2, like Cancel.
    int r = d->exec() == QDialog::Accepted ? 1 : 2;
    ShowKeypad(false);
    return r;
}

TDlgInputNameString* DlgInputNameString() { return gDlg.data(); }

std::string InputNameText() { return gDlg ? gDlg->edScreenName->text().toStdString() : std::string(); }

void ShowKeypad(bool show) {
    if (gOnScreenKeypad) gOnScreenKeypad->ShowOnScreenKeypad(show);
}
