// The user-group editor: name and description, the allowed commands as a tree over the
// command catalogue with a screen layout bound to each screen command, the rights per
// channel, and the screen shown after log-in.
#pragma once

#include <QDialog>
#include <QPointer>

#include "core/TUser.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTabWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TPreviewBox;

class TDlgGrSetup : public QDialog {
    Q_OBJECT
public:
    TDlgGrSetup();

    void FormCreate();
    void FormActivate();
    void edGrNameChange();
    void tvCommandsClick();
    void tvCommandsDblClick(QTreeWidgetItem* node);
    void cbeDevSelectSelect();
    void pbDevSelectClick();
    void lvChannelsDblClick();
    void lvChannelsColumnClick(int column);
    void btnOKClick();
    bool FormCloseQuery();

    // The catalogue row of a node, its state (1 allowed, 2 refused) and its layout slot
    // (-1 when it is no screen command).
    static int NodeRow(const QTreeWidgetItem* node);
    static int NodeState(const QTreeWidgetItem* node);
    void SetNodeState(QTreeWidgetItem* node, int state);
    static int ScreenSlot(const QTreeWidgetItem* node);
    // The node of a catalogue row (nullptr when the row is not listed).
    QTreeWidgetItem* NodeOfRow(int row) const;
    // A channel right cell: 1 granted, 2 refused (column 1..4).
    static int RightImage(const QTreeWidgetItem* row, int column);
    static void SetRightImage(QTreeWidgetItem* row, int column, int image);

    TUserGroupRecord fGroup;
    bool fEditMode = false;
    bool fSetupPending = false;

    QTabWidget* pcSetup;
    QWidget *tsInfo, *tsCommands, *tsChannels, *tsScreens;
    QLineEdit* edGrName;
    QLabel* lblGrNameError;
    QPlainTextEdit* memGrInfo;
    QTreeWidget* tvCommands;
    QGroupBox* gbComOption;
    QLabel* lblComDesk;
    QWidget* pnlDevSelect;
    QComboBox* cbeDevSelect;
    TPreviewBox* pbDevSelect;
    QTreeWidget* lvChannels;
    QComboBox* cbeLoginScreen;
    QToolButton* bbtnOSK;
    QPushButton* btnOK;
    QPushButton* btnCancel;

protected:
    void showEvent(QShowEvent* e) override;
    void done(int r) override;

private:
    void UpdateNodeImage(QTreeWidgetItem* node);
};

// Edits the group (edit: an existing one); the record comes back only on OK. Answers the
// modal result.
int EditUserGroup(bool edit, TUserGroupRecord& group);
TDlgGrSetup* DlgGrSetup();
