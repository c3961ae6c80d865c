// The system setup dialog: the station's settings on the pages its user's Setup rights
// allow (System, User setup, IP devices, Schedule, Display), each edited in a copy that
// reaches the running station only through the apply sequence of the closing check.
#pragma once

#include <QDialog>
#include <QPointer>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/TSchedule.h"
#include "engine/TScreenDevision.h"
#include "engine/TSystemParam.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTimeEdit;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class QFrame;
class TDrawGrid;
class TPreviewBox;
class TShape;
class TVAC_Abstract;
class QPainter;

// The Setup rights word's page bits.
constexpr uint32_t SETUP_SYSTEM = 0x01;
constexpr uint32_t SETUP_USER = 0x02;
constexpr uint32_t SETUP_IPDEVICE = 0x04;
constexpr uint32_t SETUP_SCHEDULE = 0x08;
constexpr uint32_t SETUP_DISPLAY = 0x10;
// The command row whose group index names the Setup rights word.
constexpr int kSetupCommandRow = 16;

// Pictures of the device tree's nodes.
constexpr int kTreeGroupImage = 15;
constexpr int kTreeDeviceImage = 18;

// The "Use main stream" limit modes.
enum class TMainStreamMode : uint8_t { FrameWidth = 0, CamerasShown = 1, CpuLoad = 2 };

// The layout edit in progress on the screens editor.
enum class TScreenEdit { None, New, Copy, Edit };

class TDlgSysSetup : public QDialog {
    Q_OBJECT
public:
    TDlgSysSetup();
    ~TDlgSysSetup() override;

    // Frame.
    void FormCreate();
    void FormActivate();
    // Answers whether the dialog may close with the result (mrOk or mrCancel).
    bool FormCloseQuery(int modalResult);
    void FormClose();
    bool pcMainChanging();
    void pcMainChange();
    void btnSaveSetupClick();
    void btnLoadSetupClick();
    // System page.
    void edCapturePathChange();
    void cbRunAutomaticlyClick();
    void cbxOnExitChange();
    void chlbDayClickCheck(QListWidget* list);
    void dtAutoRebootChange(QTimeEdit* picker);
    // Display page.
    void cbVideoModeChange();
    void cbShowChannelIconClick();
    void cbScreenPossitionChange();
    void cbSkinChange(QObject* sender);
    void cbLanguagesChange();
    void cbScrUseMainIPStmChange(QObject* sender);
    void rxseScreenUseMainStreamIPLimitChange();
    // Device check page.
    void cbIPDCCheckClick();
    void rxseIPDCValChange();
    // IP devices page (the frame's part).
    void cbIPEnableReconectClick();
    void seIPReconnectTimeChange();
    void seIPConnectTimeOutChange();
    void FillIPDeviceList();
    void UpdateIPDeviceButtons();
    void lvIPDeviceColumnClick(int column);
    void lvIPDeviceDblClick();
    // New, Copy, Edit and Delete of a device record.
    void bbtnIPDevOperClick(QObject* sender);
    void bbtnIPDevAddDTreeClick();
    // "Add Node" (subnode false) and "Add Subnode" (true).
    void bbtnIPDevAddNTreeClick(bool subnode);
    void bbtnIPDevDelNTreeClick();
    void bbtnIPDevUpDownTreeClick(bool up);
    void tvDevTreeEdited(QTreeWidgetItem* node);
    void tvDevTreeClick(QTreeWidgetItem* node);
    // The selected node's siblings (same parent): previous, next and the one after it.
    void GetSameLevelNeighbours(QTreeWidgetItem*& previous, QTreeWidgetItem*& next, QTreeWidgetItem*& afterNext);
    // Users page.
    void tsUserShow();
    void FillGroupList();
    void FillUserList();
    void lvGrUserSelectItem();
    void lvGrUserChange(QTreeWidgetItem* item);
    void lvUserChange(QTreeWidgetItem* item);
    void bbtnGrNewEditClick(QObject* sender);
    void bbtnGrDeleteClick();
    void bbtnGrCopyClick();
    void lvUserSelectItem();
    void bbtnUsrNewClick();
    void bbtnUsrEditClick();
    void bbtnUsrDeleteClick();
    void cbDefUserChange();
    // Schedule page.
    void InitScheduleGrid();
    void lvSchGrSelectItem();
    void FillSchChannelList();
    void lvSchChannelChange(QTreeWidgetItem* item);
    void bbtnSchAddChAllClick(bool add);
    void bbtnSchGrClick(QObject* sender);
    void OnChangeSchParam();
    void cbRecModeClick(QCheckBox* sender);
    void bbtnRecModeAllClick();
    void dgRecModeDrawCell(QPainter& g, int col, int row, const QRect& rect);
    void dgRecModeMouseMove(Qt::MouseButtons buttons, int x, int y);
    int SelectedSchedule() const;
    // Screens editor.
    void cbScrDivFormatChange();
    void cbScrDivNameChange();
    bool pgScreenChanging();
    void pgScreenChange();
    void pbScrPreviewPaint();
    void pbScrPreviewMouseDown(int x, int y);
    void pbScrPreviewMouseMove(Qt::MouseButtons buttons, int x, int y);
    void bbtnScrDivIncXClick(QObject* sender);
    void bbtnScrDivAddWinClick();
    void bbtnScrDivDelWinClick(bool repaint);
    void bbtnScrDivFillWinClick();
    void cbScrImageChange();
    void bbtnScrDevAllClick(QObject* sender);
    void bbtnScrDeleteClick();
    void bbtnScrDivStopEidtClick(QObject* sender);
    void cbScrDivDeviceSelect();
    void lbxScrDivChannelsDblClick();
    void imgScrMoveWinMouseMove(int x, int y);
    void imgScrMoveWinClick();
    void bbtnScrDivCopyAllClick();
    void UpdateScreenEdit();
    void AttachPreviewChannel(TVAC_Abstract* channel);
    void FillScrChannelList();

    // --- State ---
    TSystemParam fParams;
    bool fSkinReshow = false;
    bool fLoadingCheck = false;
    bool fSetupPending = false;
    bool fCopyPending = false;  // the next Edit opens a record Copy has just appended
    std::string fDivInfoPattern;
    // The pause state the apply sequence found before it first asked for a pause (none
    // until then), and whether the engine was started again by the last apply.
    std::optional<bool> fPauseFound;
    bool fEngineRestarted = false;
    // How long the apply sequence waits for the engine to pause (ms; tests shorten it).
    int fPauseWaitMs = 10000;
    // Schedule page.
    TScheduleRecord fSchWork, fSchSaved;
    int fSchDragSlot = -1, fSchDragDay = -1;
    std::vector<std::string> fDayNames;
    // Screens editor.
    TScreenEdit fScreenEdit = TScreenEdit::None;
    int fEditedLayout = -1;
    TScreenLayout fSavedLayout;
    std::string fSavedLayoutName;
    TScreenFormat fCurFormat;
    QPoint fDragStart{0, 0};
    TRect fMouseRect{0, 0, 0, 0};
    TRect fGridSel{0, 0, 0, 0};
    int fCellUnderImage = -1;
    QRect fBevelBounds;
    struct TCarried {
        TVAC_Abstract* Channel = nullptr;
        int32_t Window = 0;
        TRect PreviewRect;
        uint8_t PreviewMode = 0;
        QPointer<QWidget> PanelParent;
    } fCarried;
    bool fDeviceComboFilled = false;
    int fSurface = 0;  // the video surface carried channels paint into
    // Sets the main window's paint guard (3 blocks its paint, -1 lets the next one run fully).
    std::function<void(int)> SetPaintGuard;
    // The work area's width (the screen's available width; tests replace it).
    std::function<int()> WorkAreaWidth;
    // The restore's file question: the chosen file, empty for none (tests replace it).
    static std::function<std::string(QWidget* owner, const std::string& start)> ChooseRestoreFile;
    // Ends the application once a restore stands (tests replace it).
    static std::function<void()> TerminateApplication;
    // The folder the snapshot folder edit checks (tests may replace it).
    std::function<bool(const std::string&)> FolderExists;

    // --- Controls ---
    QTabWidget* pcMain;
    QWidget *tsSystem, *tsIPDevice, *tsCameras, *tsSchedule, *tsDIO, *tsPTZ, *tsMessages, *tsDisplay, *tsUser;
    QToolButton* bbtnOSK;
    QPushButton* btnSaveSetup;
    QPushButton* btnLoadSetup;
    QPushButton* btnOK;
    QPushButton* btnCancel;
    // System.
    QLabel* lblCapturePath;
    QLineEdit* edCapturePath;
    QCheckBox* cbRunAutomaticly;
    QComboBox* cbxOnExit;
    QListWidget* chlbAutoRebootDay;
    QTimeEdit* dtAutoReboot;
    QListWidget* chlbAutoPowerOffDay;
    QTimeEdit* dtAutoPowerOff;
    // IP devices.
    QTabWidget* pcIPDevice;
    QWidget *tsIPDeviceList, *tsIPDeviceCheck;
    QGroupBox* gbIPSettings;
    QCheckBox* cbIPEnableReconect;
    QSpinBox* seIPReconnectTime;
    QLabel* lblIPReconnectTime;
    QSpinBox* seIPConnectTimeOut;
    QLabel* lblIPConnectTimeOut;
    QCheckBox* cbIPShowNonTreeDevices;
    QTreeWidget* lvIPDevice;
    QPushButton *bbtnIPDevNew, *bbtnIPDevCopy, *bbtnIPDevEdit, *bbtnIPDevDelete, *bbtnIPDevAddDTree;
    QGroupBox* gbIPDeviceTree;
    QTreeWidget* tvDevTree;
    QPushButton *bbtnIPDevAddNTree, *bbtnIPDevAddSNTree, *bbtnIPDevDelNTree, *bbtnIPDevUpTree, *bbtnIPDevDownTree;
    QCheckBox* cbIPDCEnable;
    QWidget* pnlIPDevChk;
    QSpinBox* rxseIPDCDelay;
    QCheckBox* cbIPDCConEnable;
    QGroupBox *gbIPDCTime, *gbIPDCHDD, *gbIPDCArch;
    QCheckBox* cbIPDCTimeEnable;
    QCheckBox* cbIPDCTimeChange;
    QSpinBox* rxseIPDCTimeVal;
    QCheckBox* cbIPDCHDDEnable;
    QCheckBox* cbIPDCArchEnable;
    QCheckBox* cbIPDCArchNum;
    QSpinBox* rxseIPDCArchVal;
    // Schedule.
    QGroupBox* gbSchedule;
    QTreeWidget* lvSchGr;
    QToolButton *bbtnSchGrNew, *bbtnSchGrEdit, *bbtnSchGrDelete;
    QGroupBox* gbSchTimeLine;
    QSpinBox* rxseSchRecTimeBefore;
    QSpinBox* rxseSchRecTimeAfter;
    QCheckBox* cbSchRecSound;
    TDrawGrid* dgRecMode;
    QLabel* lblSchRecTime;
    QGroupBox* gbRecModeSelect;
    QCheckBox *cbRecModeCont, *cbRecModeMot, *cbRecModeAlrm, *cbRecModeMan, *cbRecModeDis;
    TShape *shpRecModeCont, *shpRecModeMot, *shpRecModeAlrm, *shpRecModeMan, *shpRecModeDis;
    QToolButton* bbtnRecModeAll;
    QGroupBox* gbSchChannel;
    QCheckBox *cbSchChGrpAndFree, *cbSchChHideUnDef, *cbSchChHideUnAct;
    QTreeWidget* lvSchChannel;
    QToolButton *bbtnSchAddChAll, *bbtnSchDelChAll;
    QLabel* lblSchRecWarningNewCh;
    // Display.
    QComboBox* cbVideoMode;
    QCheckBox* cbShowChannelIcon;
    QComboBox* cbScreenPossition;
    QComboBox* cbSkin;
    QComboBox* cbLanguages;
    QLabel* imgLanguage;
    QComboBox* cbScrUseMainIPStm;
    QSpinBox* rxseScreenUseMainStreamIPLimit;
    QGroupBox* gbScreen;
    QTabWidget* pgScreen;
    QWidget *tsScreenDiv, *tsScreenUser;
    QLabel *lblScrDivFormat, *lblScrDivName, *lblScrPreview, *lblScrImage;
    QComboBox* cbScrDivFormat;
    QComboBox* cbScrDivName;
    QFrame* bvlScrDiv;
    TPreviewBox* pbScrPreview;
    QWidget* pnlMonDiv;
    QComboBox* cbScrImage;
    QLabel* stxtDivInfo;
    QGroupBox* gbScrDivControl;
    QToolButton *bbtnScrDivIncX, *bbtnScrDivDecX, *bbtnScrDivIncY, *bbtnScrDivDecY;
    QToolButton *bbtnScrDivAddWin, *bbtnScrDivDelWin, *bbtnScrDivFillWin;
    QGroupBox* gbScrUserControl;
    QComboBox* cbScrDivDevice;
    QListWidget* lbxScrDivChannels;
    QToolButton* bbtnScrDivCopyAll;
    QLabel* imgScrMoveWin;
    QToolButton *bbtnScrNew, *bbtnScrCopy, *bbtnScrEdit, *bbtnScrDelete, *bbtnScrSave, *bbtnScrCancel;
    // Users.
    QGroupBox *gbGrUser, *gbUser, *gbAdditional;
    QTreeWidget* lvGrUser;
    QLabel* lblGroupDescription;
    QToolButton *bbtnGrNew, *bbtnGrEdit, *bbtnGrDelete, *bbtnGrCopy;
    QTreeWidget* lvUser;
    QToolButton *bbtnUsrNew, *bbtnUsrEdit, *bbtnUsrDelete;
    QComboBox* cbDefUser;

protected:
    void showEvent(QShowEvent* e) override;
    void done(int r) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void BuildSystemPage();
    void BuildIPPage();
    void BuildSchedulePage();
    void BuildDisplayPage();
    void BuildScreensEditor(QWidget* parent);
    void BuildUsersPage();
    void SetDayList(QListWidget* list, uint32_t bits);
    bool ChangesPending() const;
    // The apply sequence; answers whether the dialog may close.
    bool ApplySettings(bool toClose);
    void RestorePauseState();
    std::string SelectedGroupKey() const;
    void SelectGroupByName(const std::string& name);
    int SelectedLayout() const;
    TScreenLayout* EditedLayout() const;
    void RefreshScreenFormats();
};

// Opens the dialog (joystick control off meanwhile); answers the modal result.
int ShowSystemSetup();
// Creates and translates the dialog and prepares an opening (what ShowSystemSetup does before
// it shows the dialog); the set-up itself runs when the dialog is shown.
TDlgSysSetup* PrepareSystemSetup();
TDlgSysSetup* DlgSysSetup();

// The device tree under "\DeviceTree": loads it into the tree view (true) or stores the
// view's nodes (false). Answers whether the tree has nodes.
bool LoadSaveDeviceTree(bool load, QTreeWidget* tree);
// Whether the name is free among the device list's rows (the row of recordToSkip left out;
// -2 or less skips the rows) and the tree's nodes (nodeToSkip left out; -2 or less skips
// the tree; device nodes only when quiet). Without quiet a clash is reported.
bool IsIPDevNameUnique(const std::string& name, int recordToSkip, bool quiet, int nodeToSkip,
                       QTreeWidget* list, QTreeWidget* tree);
// The used channels of a device record's mask as the device list shows them: "5: [1-3,5,6]",
// "0" without any.
std::string IPDevChannelText(uint32_t mask);
// The picture of a tree node.
int TreeNodeImage(const QTreeWidgetItem* node);
void SetTreeNodeImage(QTreeWidgetItem* node, int image);
// Every node of the tree in its order (depth first).
std::vector<QTreeWidgetItem*> TreeNodes(QTreeWidget* tree);
