// The main window: it builds the system object, shows every channel's live video in the
// cells of the current screen layout (the camera area), carries the command panel whose
// buttons run the command set's actions, keeps itself inside the screen and inside what the
// user's rights allow, and switches between a framed window and a borderless full screen.
// Its 100 ms timer drives the periodic work in a cycle of ten ticks; mouse input over the
// camera area selects, enlarges, zooms and pans cells.
//
// Board channels paint their live picture into the window's video surface at their preview
// rectangle (window coordinates); the camera area shows that surface rectangle by rectangle
// over the camera grid.
#pragma once

#include <QDate>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QTime>
#include <QTimer>
#include <QToolButton>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channels/TVAC_Overlay.h"
#include "core/TSkinFace.h"
#include "engine/TScreenDevision.h"
#include "ui/MainSystem.h"
#include "ui/TCamPaintBox.h"
#include "ui/TCommandPanel.h"
#include "ui/TScreenMenu.h"

class TAction;

// The clock text and the date hint of the command panel in the formats of the interface
// language, given by its locale identifier (1049 Russian, 1033 English, ...).
std::string ClockText(const QTime& Time, int LCID);
std::string DateHintText(const QDate& Date, int LCID);

class TfrmMain;
class TSkinManager;

// The overlay's once-per-second counter, raised on tick 1 of the main timer.
extern std::atomic<uint32_t> gOverlayTick;

// Builds the system object for the main window; the main window holds it until it is
// destroyed. Without a factory the main window holds none.
using TMainSystemFactory = std::function<std::shared_ptr<IMainSystem>(TfrmMain& owner)>;
void SetMainSystemFactory(TMainSystemFactory factory);

class TfrmMain : public QMainWindow, public IOverlayEnvironment {
    Q_OBJECT
public:
    TfrmMain();
    ~TfrmMain() override;
    bool HasSystem() const { return fSystem != nullptr; }
    IMainSystem* System() const { return fSystem.get(); }
    TScreenDevision* Layouts() const;

    // Window rules.
    void FormCreate();
    bool FormCloseQuery();
    bool FormSysCommand(uint32_t command);
    bool FormCanResize(int& newWidth, int& newHeight);
    void FormResize();
    void LayoutCameraWindow();
    TRect GetCellScreenRect(int cell) const;
    void pbCamWinPaint(QObject* sender);
    void FormKeyUp(int key, Qt::KeyboardModifiers shift);
    void ToggleFullScreen();
    void ToggleCommandPanel();
    void bbtnSoundControlMouseMove();
    void ApplyUserRights();
    void UpdateDivisionButton(TBitBtn* button, bool allowed, int k);

    // Main timer and mouse.
    void OnTimerMain();
    void FormMouseMove(QObject* sender, Qt::MouseButtons buttons, int x, int y);
    void pnlMainMouseMove();
    void FormClick();
    void FormDblClick(QObject* sender);
    void FormMouseDown(QObject* sender, Qt::MouseButton button, int x, int y);
    bool FormMouseWheel(QObject* sender, Qt::MouseButtons buttons, int delta);

    // The window's video surface (its window handle for the channels).
    int WindowHandle() const { return fSurface; }
    int16_t fDialogCursor = 0;

    // The width of the monitor holding the window (tests replace it).
    std::function<int()> MonitorWidth;
    // The time-of-day and date texts of the clock panel (tests replace them).
    std::function<std::string()> TimeText;
    std::function<std::string()> DateText;
    // Whether this window is the active form (tests replace it).
    std::function<bool()> IsActiveForm;
    // Whether the application is terminating.
    bool fTerminating = false;
    // Counts camera-area paints that ran (not those the guard refused).
    int fPaintCount = 0;

    // Controls.
    TCamPaintBox* pbCamWin;
    QLabel* OSDFontSelect;
    TCommandPanel* pnlMain;
    QTimer* TimerMain;
    int TimerMainTag = 0;
    TScreenMenu* pmScreen;
    std::unique_ptr<TSkinManager> ipSkinManager;
    TBitBtn *bbtnLogin, *bbtnExit, *bbtnLockChange, *bbtnSetup, *bbtnScreen, *bbtnArchiveRemoute, *bbtnChParam,
        *bbtnCapturePicture, *bbtnRec, *bbtnSoundControl, *bbtnConnectDevice;
    TBitBtn* bbtnDiv[11];
    TBitBtn *bbtnDisk, *bbtnConvert, *bbtnCheckDevice, *bbtnPresent;

    // IOverlayEnvironment (read from the libraries' threads).
    uint32_t OverlayTick() const override { return gOverlayTick.load(); }
    bool ShowChIcon() const override { return fShowChIcon.load(); }
    QFont OSDFont() const override { return fOSDFont; }
    int32_t ShadowColor() const override { return fShadowColor.load(); }
    int32_t TextColor() const override { return fTextColor.load(); }

protected:
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void changeEvent(QEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void BuildControls();
    void UpdateWindowCommands();
    void ResizeSurface();
    void UpdateMinimumSize();
    void RouteActiveSound(int cell);
    void AdoptPanel(TVAC_Abstract* channel);
    void UpdateChangedPanels();
    uint32_t SystemMask() const;
    uint8_t ViewMode() const;

    std::shared_ptr<IMainSystem> fSystem;
    QWidget* fClient;
    int fSurface = 0;
    std::atomic<bool> fUpdatePending{false};
    // The surfaces of the IP channels' panels this window shows (main thread), and whether a
    // repaint of their changes is posted.
    std::vector<int> fPanelSurfaces;
    std::atomic<bool> fPanelUpdatePending{false};
    bool fBorderless = false;
    bool fInternalMove = false;
    QRect fAllowedGeometry;
    QFont fOSDFont;
    std::atomic<bool> fShowChIcon{true};
    std::atomic<int32_t> fShadowColor{0};
    std::atomic<int32_t> fTextColor{0xFFFFFF};
};

// The main window once created (nullptr otherwise).
TfrmMain* MainForm();
