// The log-in dialog: logging in (mode 0), entering a new user (mode 1) and changing a user's
// name and password (mode 2). For modes 1 and 2 it only validates; the caller reads the
// fields and stores the user, taking the password's stored form from NewPasswordHash.
#pragma once

#include <QDialog>
#include <QPointer>
#include <string>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The dialog's modes (fMode, ShowLoginDialog), with their numbers.
constexpr uint8_t LOGIN_MODE_LOGIN = 0;
constexpr uint8_t LOGIN_MODE_NEW_USER = 1;
constexpr uint8_t LOGIN_MODE_EDIT_USER = 2;
constexpr uint8_t LOGIN_MODE_CREATE_ONLY = 3;  // only makes the form (to preset its fields)

class TDlgLogin : public QDialog {
    Q_OBJECT
public:
    TDlgLogin();

    // Sets the controls up for fMode; byWindowSystem also fills the user list and sets the
    // focus (the layout-only call leaves both).
    void FormActivate(bool byWindowSystem);
    void NewUserValidate();
    void EditUserValidate();
    // The stored form of the password typed for the new or edited user (the new password,
    // or for an edited user the new password of the edit panel).
    std::string NewPasswordHash() const;

    // Where a dialog of `size` goes for the mouse at `mouse` on the monitor `monitor`: left
    // edge at the mouse, bottom at the mouse, kept below the monitor's top and inside its
    // right edge.
    static QPoint PlaceAtMouse(QPoint mouse, QSize size, QRect monitor);

    bool fActive = false;
    uint8_t fMode = LOGIN_MODE_LOGIN;
    std::string fEditName;      // the user being edited (LOGIN_MODE_EDIT_USER)
    std::string fEditPassword;  // that user's stored password hash

    QLabel* imgLogin;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    QToolButton* bbtnOSK;
    QGroupBox* pnlAuthor;
    QLabel* lblAuInfo;
    QLabel* lblAuUser;
    QComboBox* cbAuUser;
    QLabel* lblAuPassword;
    QLineEdit* edAuPassword;
    QGroupBox* pnlNew;
    QLabel* lblNewInfo;
    QLabel* lblNewUser;
    QLineEdit* edNewUser;
    QLabel* lblNewPassword;
    QLineEdit* edNewPassword;
    QLabel* lblNewPasConf;
    QLineEdit* edNewPasConf;
    QLabel* lblNewNameError;
    QGroupBox* pnlEdit;
    QLabel* lblEditInfo;
    QLabel* lblEditCurPassword;
    QLineEdit* edEditCurPassword;
    QLabel* lblEditUserName;
    QLineEdit* edEditUserName;
    QLabel* lblEditPassword;
    QLineEdit* edEditPassword;
    QLabel* lblEditPasConf;
    QLineEdit* edEditPasConf;
    QLabel* lblEditNameError;

protected:
    bool event(QEvent* e) override;
    void done(int r) override;

private:
    void OkClick();
    void OskClick();
    void LayoutFor(QGroupBox* panel);
    bool CurrentPasswordMatches();

    // The last current-password text checked against fEditPassword, and its result.
    QString fCheckedText;
    std::string fCheckedHash;
    bool fCheckedOk = false;
    bool fChecked = false;
};

// Creates (and translates) the dialog when needed and shows it in `mode` (LOGIN_MODE_*);
// LOGIN_MODE_CREATE_ONLY only makes sure the dialog exists and returns 1. Returns the modal
// result.
int ShowLoginDialog(uint8_t mode);
// The dialog once ShowLoginDialog has created it (nullptr before).
TDlgLogin* DlgLogin();
