// The name input dialog: a name for a screen layout (modes 1 and 2) or a schedule (mode 3),
// checked for length and uniqueness as it is typed; mode 0 only asks for a non-empty name.
#pragma once

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

class TDlgInputNameString : public QDialog {
    Q_OBJECT
public:
    TDlgInputNameString();

    void edScreenNameChange();
    void FormActivate();

    uint8_t fMode = 0;
    std::string fOldName;
    bool fPromptsPlaced = false;

    QLineEdit* edScreenName;
    QLabel* lblSimplyName;
    QLabel* lblDivScrName;
    QLabel* lblUserScrName;
    QLabel* lblSchGrpName;
    QLabel* lblNameNonUnique;
    QPushButton* btnOk;
    QPushButton* btnCancel;
    QToolButton* bbtnOSK;

protected:
    void showEvent(QShowEvent* e) override;
};

// Shows the dialog for the mode with the name; the caller reads the entered name from
// edScreenName. Returns the modal result. Raises rtl::Exception for a mode above 3.
int InputNameString(uint8_t mode, const std::string& name);
TDlgInputNameString* DlgInputNameString();
// The entered name of the last InputNameString.
std::string InputNameText();
// Shows or hides the on-screen keyboard (nothing without one).
void ShowKeypad(bool show);
