// The name input dialog: a name for a screen layout or a schedule, checked for length and
// uniqueness as it is typed; NAME_INPUT_SIMPLE only asks for a non-empty name.
#pragma once

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The dialog's modes (fMode), with their numbers: which prompt shows and how the name is
// checked.
constexpr uint8_t NAME_INPUT_SIMPLE = 0;
constexpr uint8_t NAME_INPUT_LAYOUT = 1;       // a layout of the layout design
constexpr uint8_t NAME_INPUT_USER_LAYOUT = 2;  // a user's layout
constexpr uint8_t NAME_INPUT_SCHEDULE = 3;

class TDlgInputNameString : public QDialog {
    Q_OBJECT
public:
    TDlgInputNameString();

    void edScreenNameChange();
    void FormActivate();

    uint8_t fMode = NAME_INPUT_SIMPLE;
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
// edScreenName. Returns the modal result. Raises rtl::Exception for a mode above NAME_INPUT_SCHEDULE.
int InputNameString(uint8_t mode, const std::string& name);
TDlgInputNameString* DlgInputNameString();
// The entered name of the last InputNameString.
std::string InputNameText();
// Shows or hides the on-screen keyboard (nothing without one).
void ShowKeypad(bool show);
