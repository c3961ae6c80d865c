// The channel settings dialog: one channel adjusted live. Its eight picture parameters and
// its on-screen name act on the channel at once; pan-tilt-zoom movement and presets go to the
// camera; the motion reactions are the channel's "PTZLink" lines; the "Motion Setup" page
// edits the channel's running software motion detector (its user mask, zones, object size
// and space-time filters) and draws masks and zones with the mouse over the live picture.
// OK stores the values in the channel's settings section; every other close puts the values
// back. The form is made on first use and kept; it keeps the page last active.
//
// The detector lives in the decoder port of the channel's software motion event, fed by the
// port's decoder thread: every detector call of the dialog runs inside the event's
// WithDetector (the port is held meanwhile) under the detector's own lock, and no detector
// pointer is kept between handlers.
#pragma once

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "channels/TVAC_Abstract.h"
#include "channels/mh264_motion.h"
#include "channels/mh264_motion_settings.h"

class QCheckBox;
class QComboBox;
class QEventLoop;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QTimer;
class QToolButton;
class TDlgSetChParam;

// Edit modes of the motion setup page.
enum class TMSEditMode : int { None = 0, Add = 1, Remove = 2, Invert = 3, WorkTest = 5 };

// Setup types of the motion setup page (the items of cbmsSetupType).
enum class TMSSetupType : int { PleaseSelect = 0, Mask = 1, SpaceTime = 2, Result = 3, Zones = 4, WorkTest = 5 };

// Bits of the group's "ChannelSetup" rights word that show the dialog's pages.
constexpr uint32_t CHRIGHT_VIDEO = 0x01;
constexpr uint32_t CHRIGHT_AUDIO = 0x02;
constexpr uint32_t CHRIGHT_MOTION = 0x04;
constexpr uint32_t CHRIGHT_PRIVATE_ZONE = 0x08;
constexpr uint32_t CHRIGHT_OSD = 0x10;

// The 4 x 4 colour picker of the motion page: 16 colours, a foreground index.
class TColorGrid : public QWidget {
    Q_OBJECT
public:
    explicit TColorGrid(QWidget* parent);
    int ForegroundIndex() const { return fForeground; }
    void SetForegroundIndex(int index);
    // The foreground colour as a Delphi colour ($00BBGGRR).
    uint32_t ForegroundColor() const;
    static uint32_t ColorOf(int index);
    std::function<void()> OnChange;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    int fForeground = 11;
};

// The drawing surface laid exactly over the channel's live picture while a mask or zone is
// drawn: a child of the main window with a background Qt leaves transparent, the dotted cell
// grid and the mask being drawn, and the dialog's drawing panel below it. It grabs the mouse
// and clamps positions to itself; press, move and release feed the dialog's mouse handler.
class TMotionDrawOverlay : public QWidget {
    Q_OBJECT
public:
    TMotionDrawOverlay(QWidget* parent, TDlgSetChParam* dialog);
    ~TMotionDrawOverlay() override;
    // The panel with "Finish", "Cancel" and the texts, below the picture.
    QWidget* Panel() const { return fPanel; }
    void SetPanel(QWidget* panel) { fPanel = panel; }
    // The position clamped to the overlay's area.
    QPoint Clamp(QPoint p) const;
    // The overlay's pixels of a rectangle of grid cells (with the grid lines around it).
    QRect CellsArea(QRect cells) const;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void Feed(QMouseEvent* e, bool down);
    TDlgSetChParam* fDialog;
    QWidget* fPanel = nullptr;
    QImage fGridImage;
    QSize fGridOf;
};

class TDlgSetChParam : public QDialog {
    Q_OBJECT
public:
    TDlgSetChParam();
    ~TDlgSetChParam() override;

    // --- channel dialog handlers -----------------------------------------------------------
    void tbVideoChange(QSlider* sender);
    void btnDefBrtClick(QObject* sender);
    void btnResetAllClick();
    void btnOkClick();
    void btnCancelClick();
    void edChannelNameChange();
    // False when the key is refused (a character code of 128 or more).
    bool edChannelNameKeyPress(const QString& text);
    void tmrEndEditTimer();
    void FormMouseMove(QPoint pos);
    bool FormCloseQuery();
    void bbtnPTZCommandRun(QObject* sender);
    void bbtnPTZCommandFinish(QObject* sender);
    void tbPTZSpeedChange();
    void FormMouseWheelDown();
    void FormMouseWheelUp();
    void bbtnPTZPresetClick(QObject* sender);
    void bbtnPTZPrstOperClick(QObject* sender);
    void bbtnPTZPPredClick(QObject* sender);
    void cbPTZPresetSetupClick();
    void tmrLockPTZTimer();
    void memMDListChange();
    bool pcChannelParamChanging();
    void pcChannelParamChange();

    // --- motion setup handlers -------------------------------------------------------------
    void cbmsMDTypeChange();
    void cbmsSetupTypeChange(bool userChange);
    void cgmsColorChange();
    void UpdateMotionPreview(bool on);
    void cbMSLowSpeedClick(QCheckBox* sender);
    void tbMSBlockCountChange(QSlider* sender);
    void bbtnMSResetResultClick();
    void rxseMSZoneNumberChange(bool refresh);
    void bbtnMSZoneAddClick();
    void bbtnMSZoneDelClick();
    void cbZoneHLSpeedClick(bool refresh);
    void bbtnMSBlockAddDelInvClick(TMSEditMode mode);
    void pbxMotionSetupMouseMove(bool buttonDown, int x, int y);
    void bbtnMSFinishClick(bool finish);
    void cbmsWTPriorityClick();
    void bbtnmsWTTestClick();
    void WorkTestTick();

    // --- state ------------------------------------------------------------------------------
    bool SingleViewActive() const { return fSingle != nullptr; }
    bool TestRunning() const { return fEditMode == TMSEditMode::WorkTest; }
    TMSEditMode EditMode() const { return fEditMode; }
    // The mask being drawn: 0 the user mask, n zone n.
    int DrawnMask() const { return fDrawMask; }
    // The copy taken at the start of the drag, and the mask as the overlay shows it.
    const TMotionDetector::TCells& WorkingMask() const { return fWorkMask; }
    const TMotionDetector::TCells& ShownMask() const { return fShownMask; }
    QSize GridSize() const { return fGrid; }
    TMotionDrawOverlay* DrawOverlay() const { return fOverlay; }
    // Puts the values copied at the opening back (name, picture values, object size, the
    // software-motion settings).
    void RestoreCopiedValues();
    // The channel the dialog works on (nil while closed).
    TVAC_Abstract* Channel() const { return fChannel; }
    // Runs Work on the channel's running detector (false: none).
    bool WithDetector(const std::function<void(TMotionDetector&)>& Work) const;
    // The dialog's modal session: shows the dialog and runs until a result ends it (OK,
    // Cancel, Escape, the window's close button) or someone else hides it; the dialog hiding
    // itself while a mask is drawn over the live picture keeps the session. Answers the result.
    int ExecModal();
    // The settings record of the channel's software motion event.
    TVAC_ParamMDSoft Params() const;
    void SetParams(const TVAC_ParamMDSoft& p);

    // Filled by ShowChannelParams.
    int fPlace = -1;
    TVAC_Abstract* fChannel = nullptr;
    QPointer<QWidget> fMainWindow;
    QPointer<QWidget> fPaintBox;
    bool fShown = false;
    std::array<int32_t, vpCount> fCopyValues{};
    std::string fCopyName;
    TVAC_ParamMDSoft fCopyMDSoft;
    QRect fNormalBounds;
    QString fNormalCaption;  // while open: the form's caption with the channel's system name
    QString fFormCaption;    // the form's caption as the opening found it
    int fPTZCommand = 0;
    int fLastPage = 0;
    QString fDisabledFormat;
    uint32_t fRights = 0xFFFFFFFF;

    // --- form -------------------------------------------------------------------------------
    QWidget* pnlMain;
    QTabWidget* pcChannelParam;
    QWidget *tsVideo, *tsExtVideo, *tsAudio, *tsMotionSetup, *tsMotion, *tsOSD, *tsPrivateZone, *tsPTZ;
    QPushButton *btnOk, *btnCancel, *btnResetAll;
    QTimer *tmrEndEdit, *tmrLockPTZ;
    std::array<QLabel*, vpCount> lblVideo{};
    std::array<QSlider*, vpCount> tbVideo{};
    std::array<QToolButton*, vpCount> btnDef{};
    QSlider *tbBrightness, *tbContrast, *tbSaturation, *tbHue, *tbGain, *tbWBal, *tbSharpH, *tbSharpV;
    // OSD
    QLineEdit* edChannelName;
    QLineEdit* edChannelSysName;
    QLabel* imgName;
    QLabel* lblOnlyASCIIChar;
    // PTZ
    QToolButton *bbtnPTZUp, *bbtnPTZDown, *bbtnPTZLeft, *bbtnPTZRight, *bbtnPTZZoomIn, *bbtnPTZZoomOut;
    QSlider* tbPTZSpeed;
    std::array<QToolButton*, 10> bbtnPTZP{};
    QToolButton *bbtnPTZPNext, *bbtnPTZPPred;
    QCheckBox* cbPTZPresetSetup;
    QWidget* pnlPTZPresetSetup;
    QLineEdit* edPTZNum;
    QToolButton *bbtnPTZPrstSet, *bbtnPTZPrstCall, *bbtnPTZPrstDel;
    QLabel* lblPTZLockTime;
    // Motion actions
    QPlainTextEdit* memMDList;
    QLabel* lblMDZone;
    QLabel* lblMDZoneComment;
    QLabel* lblMDSyntax;
    // Motion setup
    QComboBox* cbmsMDType;
    QComboBox* cbmsSetupType;
    QLabel* lblMDFunctionDiasbled;
    TColorGrid* cgmsColor;
    QLabel* lblmsViewColor;
    QGroupBox* gbmsZoneControl;
    QWidget* pnlmsZoneNumber;
    QLabel* lblmsZoneNumber;
    QSpinBox* rxseMSZoneNumber;
    QToolButton *bbtnMSZoneAdd, *bbtnMSZoneDel;
    QWidget* pnlmsZoneAnalize;
    QCheckBox *cbZoneHSpeed, *cbZoneLSpeed;
    QWidget* pnlmsZoneOper;
    QToolButton *bbtnMSBlockAdd, *bbtnMSBlockDel, *bbtnMSBlockInvert;
    QCheckBox* cbmsBlockApplyAll;
    QGroupBox* gbMSDetectorParam;
    QCheckBox *cbMSHighSpeed, *cbMSLowSpeed;
    QLabel *lblMSBlockCount, *lblMSBlockCountValue;
    QSlider* tbMSBlockCount;
    QGroupBox* gbmsFramesCount;
    QSlider *tbMSInterval, *tbMSFramesLimit;
    QLabel *lblMSIntervalValue, *lblMSFramesLimitValue;
    QToolButton* bbtnMSResetResult;
    QGroupBox* gbmsModeAndTest;
    QComboBox* cbmsWTPriority;
    QPushButton* bbtnmsWTTest;
    QLabel *lblmsWTAZoneNum, *lblmsWTTBlockNum, *lblmsWTMBlockNum, *lblmsWTUsingNum;
    QWidget* pnlMotionSetup;
    QPushButton *bbtnMSFinish, *bbtnMSCancel;
    QLabel *lblmsZoneInfo, *lblmsBlockXY;

protected:
    void done(int r) override;
    void hideEvent(QHideEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    friend class TMotionDrawOverlay;
    friend TDlgSetChParam* PrepareChannelParams(int place, QWidget* mainWindow, QWidget* paintBox);
    void BuildVideoPages();
    void BuildOSDPage();
    void BuildPTZPage();
    void BuildMotionPage();
    void BuildMotionSetupPage();
    void EnterSingleView(QSlider* tb);
    void LeaveSingleView();
    void SendPTZ(int command, bool stop, int value);
    void UpdatePresetButtons();
    int PresetNumber();
    void UpdateMDZoneLabel();
    void SetTrackbarQuiet(QSlider* tb, int value);
    void EndDrawing();
    QRect LivePictureRect() const;  // in the main window's coordinates
    void StartMotionPage();         // step 5 of the opening

    QSlider* fSingle = nullptr;
    QWidget* fSingleParent = nullptr;
    QRect fSingleGeometry;
    int fSingleIndex = 0;
    // Motion setup state.
    TMSEditMode fEditMode = TMSEditMode::None;
    int fDrawMask = 0;
    TMotionDetector::TCells fWorkMask, fBackupMask, fShownMask, fScratchMask;
    QPoint fDragStart{-1, -1}, fDragEnd{-1, -1};
    bool fDragDrawn = false;  // a step of the running drag has drawn its rectangle
    QSize fGrid;
    QRect fBoundsBeforeDraw;
    bool fMotionPreviewOn = false;
    int fPrevSetupType = 0;
    int fPageIndex = 0;
    QPointer<TMotionDrawOverlay> fOverlay;
    // The running modal session (nil outside ExecModal), and whether the dialog is hidden
    // for drawing (which leaves the session running).
    QEventLoop* fModalLoop = nullptr;
    bool fHiddenForDrawing = false;
};

// Opens the dialog for the channel at place of the channel list, placed under the camera
// paint box at the main window's right edge. Answers the modal result: 1 OK, 2 otherwise
// (also when the form cannot be made or the channel refuses configuration).
int ShowChannelParams(int place, QWidget* mainWindow, QWidget* paintBox);
// The two halves of ShowChannelParams around the modal loop: the set-up before the form shows
// (nil when the channel refuses configuration or the form is in use) and the closing with the
// modal result.
TDlgSetChParam* PrepareChannelParams(int place, QWidget* mainWindow, QWidget* paintBox);
void FinishChannelParams(int result);
// The kept form (nil before its first use).
TDlgSetChParam* DlgSetChParam();
// The channel list ShowChannelParams takes its channel from (the main window's system by
// default); tests install their own.
void SetChannelParamsSource(std::function<TVAC_Abstract*(int place)> source);
