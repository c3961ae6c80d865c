// The archive window: the operator picks a day on the month calendar (days with records are
// marked), chooses the channels to load with a button per channel (grouped by IP device),
// and plays them together on the time line with the play controls; from here snapshots of
// the played picture are taken, recorded sound is heard, the record filter is set, a
// channel's records are listed and the selected time is downloaded.
//
// The window owns no archive data: it drives the archive view of the system object and,
// before it counts records, the archive engine's pause handshake (waiting at most 10 s for
// a day's loading and 1 s for the month scan). Everything runs on the main thread; while a
// load or scan pumps messages the wait panel disables the four panels, clicks that still
// arrive are ignored and closing is refused.
#pragma once

#include <QDialog>
#include <QPointer>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/TUser.h"
#include "platform/rtl/TDateTime.h"
#include "ui/ArchiveControls.h"
#include "ui/RecordsPanels.h"

class QAction;
class QFrame;
class QGroupBox;
class QLabel;
class QMenu;
class QProgressBar;
class QSlider;
class QSplitter;
class QTimer;
class QToolButton;
class TmxCalendar;
class TRecordsView;

class TFrmArchiveControl : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMaxPlaces = 256;
    // Channel button states (a button's Tag).
    static constexpr int bsUnknown = -1, bsHasRecords = 0, bsNoRecords = 1, bsChosen = 2;
    // How long the engine may take to pause (ms): for a day's loading and the month scan.
    static constexpr int kLoadPauseWait = 10000;
    static constexpr int kScanPauseWait = 1000;

    TFrmArchiveControl();
    ~TFrmArchiveControl() override;
    // Closes the window unless FormCloseQuery refuses.
    void reject() override;

    // Event handlers.
    void FormCreate();
    void FormActivate();
    bool FormCloseQuery();
    bool FormCanResize(int NewWidth, int NewHeight) const;
    void FormResize();
    bool SplitterCanResize(int NewHeight);
    void SplitterMoved();
    void mxCalendarGetItemStyle(rtl::TDateTime Date, QFont& Font, QColor& FontColor, QColor& Background);
    void mxCalendarClick();
    void bbtnChannelClick(QToolButton* Sender);
    void bbtnTimeClick(QObject* Sender);
    void bbtnTimeFilterClick();
    void bbtnTimeRecListClick();
    void imgRecTimeMouseDown(Qt::MouseButton Button, int X, bool DoubleClick);
    void imgRecTimeMouseMove(Qt::MouseButtons Buttons, int X);
    void bbtnPlayControlClick(QObject* Sender);
    void trbarSetPlaySpeedChange(QObject* Sender);
    void bbtnDownLoadClick();
    void TimerCheckTimer();
    void miCaptureSetPathClick(QObject* Sender);
    void bbtnCaptureClick();
    void bbtnSoundClick(QObject* Sender);
    void bbtnSoundMouseMove();

    void SetChannelButtonState(int Place, int State);
    // With a control: covers it (minimum and maximum of the progress bar, negatives as 0)
    // and disables the four panels; without: hides the panel and enables them again.
    void ShowWaitPanel(QWidget* Control, int Min, int Max);
    void UpdateFilterLabel();

    // The speed label of a speed bar position (-3..3).
    static std::string SpeedLabel(int Position);
    // The time to go to from t for Go to begin (-1) or Go to end (+1) in the active
    // channel's records; false when there is nowhere to go.
    bool GotoTarget(int Direction, rtl::TDateTime& Target);

    TRecordsView* View() const;
    // The button of a channel place (nullptr when none).
    QToolButton* ChannelButton(int Place) const;
    int ButtonState(int Place) const;
    QLabel* GroupLabel(int Index) const;
    bool Busy() const { return fBusy > 0; }

    // Controls.
    QFrame* pnlSelectDateCam;
    TmxCalendar* mxCalendar;
    QLabel* lblAtiveFilter;
    QLabel* lblArchiveStatus;
    QFrame* pnlCameraButtons;
    QToolButton* bbtnChannel;
    QLabel* stGroup;
    QLabel* LabelDebug;
    QFrame* pnlPlayControl;
    QSlider* trbarSetPlaySpeed;
    QLabel* lblPlaySpeedInfo;
    QToolButton *bbtnPrevFrame, *bbtnRevPlay, *bbtnPause, *bbtnPlay, *bbtnNextFrame, *bbtnGotoBegin, *bbtnStop,
        *bbtnGotoEnd, *bbtnTimeMarkSet, *bbtnTimeMarkBack, *bbtnDownLoad, *bbtnCapture, *bbtnSound, *bbtnPrint,
        *bbntScanAllDates;
    QMenu* pumenuCaptureSetup;
    QAction *miCaptureSetPath, *miCaptureMultiframe;
    QSplitter* Splitter;
    QGroupBox* gbPlayTime;
    TTimelineImage* imgRecTime;
    QFrame* pnlTimeControl;
    QToolButton *bbtnTimeZoomIn, *bbtnTimeZoomOut, *bbtnTimeScrollStart, *bbtnTimeScrollEnd, *bbtnTimeFilter,
        *bbtnTimeRecList;
    QFrame* pnlView;
    TRecordsHostBox* pbxMain;
    QFrame* pnlWait;
    QLabel* lblWait;
    QProgressBar* WaitProgressBar;
    QLabel* pnlLoWinSize;
    QTimer* TimerCheck;

    // Window state.
    TChannelSet fChannelSet;
    std::array<bool, kMaxPlaces> fPlaySelected{};
    struct TDayCacheEntry {
        rtl::TDateTime Date = 0;
        bool HasRecords = false;
    };
    std::array<TDayCacheEntry, 31> fDayCache{};
    rtl::TDateTime fLoadedDay = 0;
    rtl::TDateTime fTimeMark = 0;
    std::string fSpeedHint, fFilterNotice, fWaitText;
    std::string fSnapshotFolder;
    int fMinHeight = 0, fMinWidth = 0;
    int fLastTimelineHeight = 0;
    bool fResizeAllowed = false;
    bool fActivated = false;
    // The speed bar's Tag: the speed saved by Pause.
    int fSpeedTag = 0;
    // The pause waits in force (tests shorten them).
    int fLoadPauseLimit = kLoadPauseWait, fScanPauseLimit = kScanPauseWait;
    // The debug label: the cursor noted at its last restart.
    rtl::TDateTime fDebugCursor = 0;
    // Folder choice of the snapshot (tests replace it): the chosen folder, empty for none.
    std::function<std::string(const std::string& Caption, const std::string& Start)> BrowseForFolder;

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    void BuildControls();
    QToolButton* MakeButton(QWidget* Parent, const char* Name, const char* Text);
    QToolButton* NewChannelButton();
    QLabel* NewGroupLabel();
    void RefreshPlayButtons(uint8_t State);
    void LoadDay();
    bool CanSearch(int Place) const;
    bool ViewRight(uint32_t Mask) const;
    // Waits for the engine's pause: pumping messages (day loading) or not (month scan).
    bool WaitEnginePaused(int Limit, bool Pump);
    void ShowStatus(const std::string& Key);
    void PumpProgress(bool Force);
    void SetProgress(int Position, const std::string& Text);
    void PaintTimelineNow();

    std::vector<QToolButton*> fButtons;
    std::vector<int> fButtonStates;
    std::vector<QLabel*> fGroups;
    std::unique_ptr<TQtProgressBar> fBar;
    std::unique_ptr<TQtTextControl> fWaitLabel;
    int fBusy = 0;
    bool fScanTookPause = false;
    bool fScanDropped = false;
    bool fLanguageTaken = false;
    std::string fDebugText;
    std::chrono::steady_clock::time_point fLastPump{};
    int fPendingProgress = -1;
    rtl::TDateTime fScanToday = 0;
    std::optional<std::string> fPendingText;
};

// Opens the archive window: 0 without any channel (after the warning), 2 when the channel
// choice is cancelled or nothing is left to show, otherwise the window's modal result.
int ShowArchiveWindow();
TFrmArchiveControl* FrmArchiveControl();
