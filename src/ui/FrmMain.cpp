/*
 * Runs the station's main window: live channels are shown in the cells of the current screen
 * layout, with the command panel below them. FormCreate makes the video surface first, then the
 * system object, and starts the timer and applies the rights last, because the later steps use the
 * earlier ones. Layout, rights and timer changes end in pbCamWinPaint, which gives the channels
 * their rectangles and preview modes. Mouse moves set the hovered cell, and clicks, wheel and zoom
 * then work from that cell. Changes the window makes to itself are marked with fInternalMove, so
 * that its own event handlers do not undo them.
 */
#include "ui/FrmMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QDate>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QTime>
#include <QWheelEvent>
#include <QWindow>

#include <mutex>

#include "channels/TVAC_Abstract.h"
#include "core/StartForm.h"
#include "core/TInterface.h"
#include "core/TTrace.h"
#include "core/TUser.h"
#include "ipdevices/TIPChannelPanel.h"
#include "platform/rtl/MainThread.h"
#include "platform/video/TVideoSurface.h"
#include "ui/DM.h"
#include "ui/DlgStartForm.h"
#include "ui/FormMainRules.h"
#include "ui/FrmVolume.h"
#include "ui/QtRect.h"
#include "ui/TSkinManager.h"

// Raised by OnTimerMain at tick 1 of its ten, so about once a second.
std::atomic<uint32_t> gOverlayTick{0};

namespace {
// Guards gFactory alone; gMainForm is read and written without it.
std::mutex gMutex;
TMainSystemFactory gFactory;
TfrmMain* gMainForm = nullptr;

// Gives a channel's live zoom its view, the cell: the cell's size and the mouse position
// (camera area) in the cell's own coordinates. The visible picture region stays the zoom's.
void AimLiveZoom(TVAC_Abstract& c, const TRect& cell, const TPoint& mouse) {
    // With a cell starting at 400 and the mouse at 450, MouseX becomes 50. FormMouseDown stores
    // its anchor in the same coordinates, so the two can be compared.
    c.fLiveZoom.ViewWidth = cell.Right - cell.Left;
    c.fLiveZoom.ViewHeight = cell.Bottom - cell.Top;
    c.fLiveZoom.MouseX = mouse.X - cell.Left;
    c.fLiveZoom.MouseY = mouse.Y - cell.Top;
}

// The locale of a Windows locale identifier, by its primary language; English otherwise.
QLocale LocaleOfLCID(int LCID) {
    // The low ten bits hold the primary language and the bits above them the country variant:
    // 0x0419 gives 0x19, Russian, and 0x0C07, Austrian German, is treated as 0x07. An identifier
    // of 0 ends in the English default.
    switch (LCID & 0x3FF) {
        case 0x19: return QLocale(QLocale::Russian, QLocale::Russia);
        case 0x22: return QLocale(QLocale::Ukrainian, QLocale::Ukraine);
        case 0x07: return QLocale(QLocale::German, QLocale::Germany);
        case 0x0C: return QLocale(QLocale::French, QLocale::France);
        case 0x0A: return QLocale(QLocale::Spanish, QLocale::Spain);
        case 0x10: return QLocale(QLocale::Italian, QLocale::Italy);
        case 0x15: return QLocale(QLocale::Polish, QLocale::Poland);
        default: return QLocale(QLocale::English, QLocale::UnitedStates);
    }
}

}  // namespace

std::string ClockText(const QTime& Time, int LCID) {
    const QLocale loc = LocaleOfLCID(LCID);
    // The language's long time format without the time zone.
    QString f = loc.timeFormat(QLocale::LongFormat);
    // The letter t is Qt's placeholder for the time zone. Taking it out can leave a blank at the
    // end of the format, which the trimming below removes.
    f.remove(QLatin1Char('t'));
    return loc.toString(Time, f.trimmed()).toStdString();
}

std::string DateHintText(const QDate& Date, int LCID) {
    return LocaleOfLCID(LCID).toString(Date, "d MMMM yyyy").toStdString();
}

// Has to be called before the window is built, because the constructor runs FormCreate, which
// takes its copy of the factory there.
void SetMainSystemFactory(TMainSystemFactory factory) {
    std::lock_guard<std::mutex> l(gMutex);
    gFactory = std::move(factory);
}

TfrmMain* MainForm() { return gMainForm; }

// ---------------------------------------------------------------------------------------------
// Creation and window rules

TfrmMain::TfrmMain() {
    setObjectName("frmMain");
    // Set before anything else is built, so that MainForm() already answers while the factory and
    // the controls are at work.
    gMainForm = this;
    // These four hooks can be replaced from outside. They are filled before FormCreate because its
    // first layout and paint already use them, and their users test them for empty before the
    // call.
    MonitorWidth = [this] {
        QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
        return s ? s->geometry().width() : 0;
    };
    TimeText = [] { return ClockText(QTime::currentTime(), gInterface ? gInterface->LCID() : 0); };
    DateText = [] { return DateHintText(QDate::currentDate(), gInterface ? gInterface->LCID() : 0); };
    // Also true when no window of the application is active, so sound keeps following the active
    // cell while another program has the focus. A dialog of this application in front makes it
    // false.
    IsActiveForm = [this] { return isActiveWindow() || QApplication::activeWindow() == nullptr; };
    BuildControls();
    FormCreate();
}

TfrmMain::~TfrmMain() {
    // The timer goes first, since its handler works on the system object that is released below.
    TimerMain->stop();
    // No library thread reaches the window from here on: the surface's listener and the
    // overlay's environment are dropped, each after a call in progress on another thread.
    if (fSurface) video::SurfaceSetNotify(fSurface, nullptr);
    for (int id : fPanelSurfaces) video::SurfaceSetNotify(id, nullptr);
    SetOverlayEnvironment(nullptr);
    // The callback holds this window's pointer, and a log-in after this point would call into a
    // destroyed object.
    if (gUser) gUser->OnLoginChanged = nullptr;
    // The system goes before the surface, because its channels were given the surface as the place
    // to paint into.
    fSystem.reset();
    if (fSurface) video::TVideoSurface::Destroy(fSurface);
    // A window created later has already put itself here and must keep its entry.
    if (gMainForm == this) gMainForm = nullptr;
}

void TfrmMain::BuildControls() {
    // The data module may be missing. The buttons then get no action, and the window still comes
    // up.
    TDM* dm = DataModule();
    fClient = new QWidget(this);
    fClient->setObjectName("frmMainClient");
    // Without tracking, Qt reports moves only while a button is held, and the hovered cell would
    // not follow the mouse.
    fClient->setMouseTracking(true);
    // Mouse and wheel events over the camera area arrive at the client widget; eventFilter turns
    // them into the Form handlers.
    fClient->installEventFilter(this);
    setCentralWidget(fClient);
    pbCamWin = new TCamPaintBox(this);
    pbCamWin->setParent(fClient);
    OSDFontSelect = new QLabel(fClient);
    OSDFontSelect->setObjectName("OSDFontSelect");
    // The label is not shown; it only carries the font, which is also kept in fOSDFont.
    OSDFontSelect->hide();
    QFont f("MS Sans Serif");
    f.setPixelSize(19);
    OSDFontSelect->setFont(f);
    fOSDFont = f;
    pnlMain = new TCommandPanel(fClient);
    pnlMain->OnMouseMove = [this] { pnlMainMouseMove(); };
    // The groups lie on the panel and receive the mouse themselves, so the panel's own handler
    // would miss moves over them.
    for (auto* g : {pnlMain->pnlAct, pnlMain->pnlTray, pnlMain->pnlDateTime}) g->OnMouseMove = [this] { pnlMainMouseMove(); };
    TimerMain = new QTimer(this);
    TimerMain->setObjectName("TimerMain");
    // OnTimerMain counts these ticks from 0 to 9, so one round of its work takes about a second.
    TimerMain->setInterval(100);
    connect(TimerMain, &QTimer::timeout, this, [this] { OnTimerMain(); });
    pmScreen = new TScreenMenu(this);
    ipSkinManager = std::make_unique<TSkinManager>();
    ipSkinManager->SetDialogID(1);

    auto act = [dm](TAction* a) { return dm ? a : nullptr; };
    TPanelGroup* A = pnlMain->pnlAct;
    TPanelGroup* T = pnlMain->pnlTray;
    auto add = [](TPanelGroup* g, TBitBtn* b) {
        g->fButtons.push_back(b);
        return b;
    };
    bbtnLogin = add(A, new TBitBtn(A, "bbtnLogin", act(dm ? dm->actLogin : nullptr)));
    bbtnExit = add(A, new TBitBtn(A, "bbtnExit", act(dm ? dm->actExit : nullptr)));
    bbtnLockChange = add(A, new TBitBtn(A, "bbtnLockChange", act(dm ? dm->actLock : nullptr)));
    bbtnSetup = add(A, new TBitBtn(A, "bbtnSetup", act(dm ? dm->actSetup : nullptr)));
    for (int k = 0; k < 11; ++k) {
        // The number is padded to two digits: k = 8 gives bbtnDiv09 and k = 9 gives bbtnDiv10.
        std::string name = "bbtnDiv" + std::string(k < 9 ? "0" : "") + std::to_string(k + 1);
        bbtnDiv[k] = add(A, new TBitBtn(A, name.c_str(), act(dm ? dm->actDiv[k] : nullptr), -1));
    }
    bbtnScreen = add(A, new TBitBtn(A, "bbtnScreen", act(dm ? dm->actDevision : nullptr)));
    bbtnArchiveRemoute = add(A, new TBitBtn(A, "bbtnArchiveRemoute", act(dm ? dm->actArchiveRemote : nullptr)));
    bbtnChParam = add(A, new TBitBtn(A, "bbtnChParam", act(dm ? dm->actChParam : nullptr)));
    bbtnCapturePicture = add(A, new TBitBtn(A, "bbtnCapturePicture", act(dm ? dm->actCapturePicture : nullptr)));
    bbtnRec = add(A, new TBitBtn(A, "bbtnRec", act(dm ? dm->actRecord : nullptr)));
    bbtnSoundControl = add(A, new TBitBtn(A, "bbtnSoundControl", act(dm ? dm->actSoundControl : nullptr)));
    bbtnSoundControl->OnMouseMove = [this] { bbtnSoundControlMouseMove(); };
    bbtnConnectDevice = add(A, new TBitBtn(A, "bbtnConnectDevice", act(dm ? dm->actConnect : nullptr)));
    bbtnDisk = add(T, new TBitBtn(T, "bbtnDisk", act(dm ? dm->actDisk : nullptr)));
    bbtnConvert = add(T, new TBitBtn(T, "bbtnConvert", act(dm ? dm->actFileExport : nullptr)));
    bbtnCheckDevice = add(T, new TBitBtn(T, "bbtnCheckDevice", act(dm ? dm->actCheckDevice : nullptr)));
    bbtnPresent = add(T, new TBitBtn(T, "bbtnPresent", act(dm ? dm->actPresent : nullptr)));
    // Fixed glyphs come from the actions once, here. The division buttons depend on the group's
    // layouts and get theirs in UpdateDivisionButton after each change of rights.
    for (TPanelGroup* g : {A, T})
        for (TBitBtn* b : g->fButtons)
            if (b->Action() && b->fTag == 0) b->DrawGlyph(b->Action()->ImageIndex);
}

void TfrmMain::FormCreate() {
    // 1. the start window's caption, so that a running station is found by its main window
    setWindowTitle(StartWindow() ? StartWindow()->windowTitle() : QString("Tervolanix"));
    fDialogCursor = 0;
    // The size that stays when no usable rectangle is stored.
    resize(1024, 768);
    // the window's video surface: what the channels paint into
    fSurface = video::TVideoSurface::Create(1, 1);
    // Only what changed is painted again: the surface is in window coordinates.
    video::SurfaceSetNotify(fSurface, [this](int, uint64_t) {
        // Many notifications become one update: the first raises the flag and queues the call,
        // later ones find it raised and leave. The call is queued because the notification may
        // come from another thread, and widgets may be touched on the main thread alone.
        if (!fUpdatePending.exchange(true))
            QMetaObject::invokeMethod(pbCamWin, [this] {
                // Lowered before the changed area is taken. A picture painted in between then
                // queues another update; in the other order its notification could be swallowed.
                fUpdatePending.store(false);
                const QRect changed = video::SurfaceTakeChanged(fSurface);
                // The changed area is in window coordinates and the paint box wants its own: with
                // the box at 4, 4 a change at 104, 54 is updated at 100, 50.
                if (!changed.isEmpty()) pbCamWin->update(changed.translated(-pbCamWin->pos()));
            }, Qt::QueuedConnection);
    });
    // 2. the system object
    TMainSystemFactory f;
    {
        // The factory is copied under the lock and called after it is released, so building the
        // system object, which may take long, does not hold up or deadlock SetMainSystemFactory.
        std::lock_guard<std::mutex> l(gMutex);
        f = gFactory;
    }
    // Without a factory fSystem stays null. The window then runs without channels, which is why
    // the handlers test for it.
    if (!fSystem && f) fSystem = f(*this);
    if (fSystem) {
        const TSystemParam& p = fSystem->Params();
        // 3. the stored rectangle fitted into the desktop
        if (p.ViewRect.Right > p.ViewRect.Left && p.ViewRect.Bottom > p.ViewRect.Top) {
            // The union of the screens, so a window stored on a second monitor comes back there.
            QRect desk;
            for (QScreen* s : QGuiApplication::screens()) desk = desk.united(s->geometry());
            TRect r = desk.isEmpty() ? p.ViewRect : mainwin::FitIntoDesktop(p.ViewRect, ToTRect(desk));
            setGeometry(ToQRect(r));
        }
        // 4. window state by the window mode
        if (p.ViewRectMode == VIEWRECT_MAXIMIZED) setWindowState(Qt::WindowMaximized);
        fShowChIcon = p.ShowChIcon;
        if (TSkinFace* sf = fSystem->SkinFace()) {
            fShadowColor = sf->CamWindowBAColor;
            fTextColor = sf->CamWindowPColor;
            // 5. the command panel, its sizes kept inside the screen
            if (QScreen* scr = screen() ? screen() : QGuiApplication::primaryScreen())
                sf->SetScreenSize(scr->size().width(), scr->size().height());
            // After SetScreenSize, because the fit depends on the limits set there.
            sf->FitPanel(pnlMain);
        }
    }
    SetOverlayEnvironment(this);
    // 6. unlocked; the timer runs
    if (TDM* dm = DataModule()) dm->fLocked = false;
    TimerMainTag = 0;
    // Started after the system object exists, as the ticks poll its channels.
    TimerMain->start();
    // A log-in changes the current group, so rights, layout and sound are worked out again. The
    // destructor takes this callback back.
    if (gUser) gUser->OnLoginChanged = [this] { ApplyUserRights(); };
    // 7.
    ApplyUserRights();
    // ApplyUserRights leaves early without a data module, and the title bar buttons still have to
    // be set in that case.
    UpdateWindowCommands();
}

// Without the users' module the mask is 0, so FormSysCommand refuses sizing, moving, minimizing
// and maximizing. Closing has its own rule in FormCloseQuery.
uint32_t TfrmMain::SystemMask() const { return gUser ? gUser->CurGroup().Rights[0] : 0; }
uint8_t TfrmMain::ViewMode() const { return fSystem ? fSystem->Params().ViewRectMode : VIEWRECT_NORMAL; }
TScreenDevision* TfrmMain::Layouts() const { return fSystem ? fSystem->ScreenDevision() : nullptr; }

bool TfrmMain::FormCloseQuery() {
    // Without the users' module there are no rights to keep: the window closes.
    if (gUser && !mainwin::CloseAllowed(SystemMask())) return false;
    if (TDM* dm = DataModule()) {
        if (gUser && dm->fLocked) return false;
        // Runs the whole exit action, questions included. Whether it went through is read from
        // fTerminating afterwards.
        dm->actExitExecute(nullptr);
        // the user may have kept a running conversion going: the station then stays
        return fTerminating;
    }
    return true;
}

void TfrmMain::closeEvent(QCloseEvent* e) {
    if (!FormCloseQuery()) {
        e->ignore();
        return;
    }
    QMainWindow::closeEvent(e);
    // closing the main window ends the program
    fTerminating = true;
    // With fTerminating set, timer ticks that still arrive before the loop ends do nothing.
    QCoreApplication::quit();
}

bool TfrmMain::FormSysCommand(uint32_t command) {
    // Without a data module the station counts as unlocked.
    bool locked = DataModule() && DataModule()->fLocked;
    return mainwin::WindowCommandAllowed(command, SystemMask(), ViewMode(), locked);
}

// The window system offers what the rights allow; a change it makes anyway is undone.
void TfrmMain::UpdateWindowCommands() {
    Qt::WindowFlags f = windowFlags();
    Qt::WindowFlags want = f;
    // Starts from the present flags, so nothing but the three button hints can differ.
    want.setFlag(Qt::WindowMinimizeButtonHint, FormSysCommand(mainwin::SC_MINIMIZE));
    want.setFlag(Qt::WindowMaximizeButtonHint, FormSysCommand(mainwin::SC_MAXIMIZE));
    // The command rule alone refuses closing just while locked; the Exit right comes in through
    // the action's enabled state. ApplyUserRights therefore has to set actExit before it calls
    // this method.
    want.setFlag(Qt::WindowCloseButtonHint, FormSysCommand(mainwin::SC_CLOSE) &&
                                                (!gUser || (DataModule() && DataModule()->actExit->isEnabled())));
    // Qt hides a window when its flags are set, so this is done on a real change only, and the
    // window is shown again. In full screen the flags belong to ToggleFullScreen.
    if (want != f && !fBorderless) {
        bool shown = isVisible();
        setWindowFlags(want);
        if (shown) show();
    }
    // The geometry that moveEvent and resizeEvent go back to when a change is not allowed.
    fAllowedGeometry = geometry();
}

void TfrmMain::changeEvent(QEvent* e) {
    QMainWindow::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && !fInternalMove) {
        auto* ev = static_cast<QWindowStateChangeEvent*>(e);
        Qt::WindowStates now = windowState(), before = ev->oldState();
        // Refused only when the state is newly entered. Coming back from minimized or maximized
        // passes, otherwise a window could get stuck there.
        bool refused = ((now & Qt::WindowMinimized) && !(before & Qt::WindowMinimized) &&
                        !FormSysCommand(mainwin::SC_MINIMIZE)) ||
                       ((now & Qt::WindowMaximized) && !(before & Qt::WindowMaximized) &&
                        !FormSysCommand(mainwin::SC_MAXIMIZE));
        if (refused) {
            // Setting the old state raises another state change, which must not be judged again.
            fInternalMove = true;
            setWindowState(before);
            fInternalMove = false;
        }
    }
}

void TfrmMain::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    // A maximized or full-screen window is placed by the window system, and holding it to the
    // stored position would fight that.
    if (fInternalMove || !isVisible() || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))) return;
    // window mode 2 freezes the position; a drag is kept inside the screen
    if (!FormSysCommand(mainwin::SC_MOVE) && fAllowedGeometry.isValid() && pos() != fAllowedGeometry.topLeft()) {
        // move() raises another move event; with the flag up it leaves at the first check instead
        // of starting the correction again.
        fInternalMove = true;
        move(fAllowedGeometry.topLeft());
        fInternalMove = false;
        return;
    }
    QScreen* s = QGuiApplication::primaryScreen();
    if (s) {
        int mw = minimumWidth(), mh = minimumHeight();
        // Measured with the frame, because move() also sets the position of the frame. Only the
        // position of the result is used; the size is left to the minimum size.
        TRect r = mainwin::ClampMoving(ToTRect(frameGeometry()), mw, mh, s->geometry().width(), s->geometry().height());
        if (r.Left != frameGeometry().left() || r.Top != frameGeometry().top()) {
            fInternalMove = true;
            move(r.Left, r.Top);
            fInternalMove = false;
        }
    }
    fAllowedGeometry = geometry();
}

// Raises the wanted size to the minimum, frame included, and refuses any size in the fixed mode.
// Called with 0 and 0 it answers the minimum itself, which is how UpdateMinimumSize uses it.
bool TfrmMain::FormCanResize(int& newWidth, int& newHeight) {
    if (ViewMode() == VIEWRECT_FIXED) return false;
    int pw = 0, ph = 0;
    // Measures the panel without captions. Without a skin both values stay 0 and the minimum is
    // just the frame.
    if (fSystem && fSystem->SkinFace()) fSystem->SkinFace()->LayoutPanel(pnlMain, false, false, pw, ph);
    int ncW = frameGeometry().width() - width(), ncH = frameGeometry().height() - height();
    int mw, mh;
    mainwin::MinimumWindowSize(pw, ph, ncW, ncH, mw, mh);
    newWidth = std::max(newWidth, mw);
    newHeight = std::max(newHeight, mh);
    return true;
}

void TfrmMain::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    if (!fInternalMove && isVisible() && ViewMode() == VIEWRECT_FIXED && fAllowedGeometry.isValid() &&
        size() != fAllowedGeometry.size() && !(windowState() & Qt::WindowFullScreen)) {
        // Going back to the old size raises another resize event, which skips this check and does
        // the layout. The outer call therefore returns without laying out the refused size.
        fInternalMove = true;
        resize(fAllowedGeometry.size());
        fInternalMove = false;
        return;
    }
    FormResize();
}

void TfrmMain::FormResize() {
    // First, because it settles the panel's height, from which LayoutCameraWindow computes the
    // camera area.
    if (fSystem && fSystem->SkinFace()) fSystem->SkinFace()->FitPanel(pnlMain);
    UpdateMinimumSize();
    LayoutCameraWindow();
}

// The window system holds the window at its minimum size (the command panel without
// captions above a camera area of 4:3), so the panel's groups never have to overlap.
void TfrmMain::UpdateMinimumSize() {
    int w = 0, h = 0;
    if (!FormCanResize(w, h)) return;  // window mode 2: the size is frozen anyway
    const QSize frame = frameGeometry().size() - size();
    // The minimum counts the frame, but setMinimumSize takes the size without it. The lower bound
    // of 0 keeps a frame larger than the result from giving a negative size.
    QSize client(std::max(0, w - frame.width()), std::max(0, h - frame.height()));
    // A new minimum can resize the window and lead back here through FormResize; the comparison
    // ends that circle.
    if (client != minimumSize()) setMinimumSize(client);
}

void TfrmMain::ResizeSurface() {
    QSize s = fClient->size();
    // An empty client area keeps the old surface, as no picture can be made for it.
    if (s.isEmpty()) return;
    auto surf = video::TVideoSurface::Find(fSurface);
    // Done on a change of size only, since the black picture wipes out what the channels have
    // painted.
    if (surf && surf->Size() != s) {
        QImage black(s, QImage::Format_ARGB32);
        black.fill(Qt::black);
        surf->Paint(black);
    }
}

void TfrmMain::LayoutCameraWindow() {
    if (!fSystem) return;
    QRect C = fClient->rect();
    TRect M{0, 0, 0, 0};
    if (fSystem->SkinFace()) M = fSystem->SkinFace()->CamWindowSize;
    // isHidden() asks whether the panel itself was hidden. isVisible() would also be false before
    // the main window is shown, and the first layout would leave the panel out.
    int ph = pnlMain->isHidden() ? 0 : pnlMain->height();
    pnlMain->setGeometry(0, C.height() - ph, C.width(), ph);
    if (!pnlMain->isHidden()) {
        pbCamWin->fAlignClient = false;
        // With a client of 1024 x 768, margins of 4 and a panel 60 high, the camera area is 1016 x
        // 700 at 4, 4.
        pbCamWin->setGeometry(M.Left, M.Top, std::max(0, C.width() - M.Left - M.Right),
                              std::max(0, C.height() - M.Top - M.Bottom - ph));
    } else {
        pbCamWin->fAlignClient = true;
        pbCamWin->setGeometry(C);
    }
    ResizeSurface();
    // The cells have moved with the area, so the channels need their new rectangles at once.
    pbCamWinPaint(this);
}

TRect TfrmMain::GetCellScreenRect(int cell) const {
    TScreenDevision* sd = Layouts();
    TRect c = sd ? sd->CellRect(cell) : TRect{};
    // Cells are relative to the camera area, channels paint in client coordinates, so the area's
    // position is added. An unknown monitor width of 0 gives the general inset.
    return mainwin::CellPlacement(c, {pbCamWin->x(), pbCamWin->y()}, MonitorWidth ? MonitorWidth() : 0);
}

// A cell without a channel routes no channel at all. Callers make sure that fSystem exists, as it
// is not tested here.
void TfrmMain::RouteActiveSound(int cell) {
    TScreenDevision* sd = Layouts();
    int place = sd ? sd->ChannelOfCell(cell) : -1;
    fSystem->SetAudioChannel(place >= 0 ? fSystem->Channel(place) : nullptr, VIEW_LIVE);
}

// An IP channel's own panel joins this window: the camera area shows it at its bounds while
// it is visible, and repaints it when its library or player paints a new picture.
void TfrmMain::AdoptPanel(TVAC_Abstract* channel) {
    auto* panel = dynamic_cast<TIPChannelPanel*>(channel->fPanel);
    // Called for the channels at each paint of the grid, so a panel that already belongs here is
    // left alone and gets its listener once.
    if (!panel || panel->Host() == this) return;
    panel->SetHost(this);
    // Surfaces of panels that are gone are dropped here, so the list does not grow with replaced
    // panels and the destructor finds the current ones.
    std::erase_if(fPanelSurfaces, [](int id) { return !video::TVideoSurface::Exists(id); });
    const int id = panel->WindowHandle();
    fPanelSurfaces.push_back(id);
    video::SurfaceSetNotify(id, [this](int, uint64_t) {
        // One flag serves all panels, so a single queued call covers pictures from several
        // channels; UpdateChangedPanels then looks for those that changed.
        if (!fPanelUpdatePending.exchange(true))
            QMetaObject::invokeMethod(pbCamWin, [this] { UpdateChangedPanels(); }, Qt::QueuedConnection);
    });
}

void TfrmMain::UpdateChangedPanels() {
    // Lowered before the surfaces are looked at, so a picture arriving during the loop queues
    // another call.
    fPanelUpdatePending.store(false);
    if (!fSystem) return;
    for (int i = 0; i < fSystem->ChannelCount(); ++i) {
        TVAC_Abstract* c = fSystem->Channel(i);
        auto* panel = c ? dynamic_cast<TIPChannelPanel*>(c->fPanel) : nullptr;
        if (!panel || panel->Host() != this) continue;
        // The change is taken before visibility is tested, so a hidden panel does not keep an old
        // one waiting.
        if (video::SurfaceTakeChanged(panel->WindowHandle()).isEmpty() || !panel->Visible()) continue;
        pbCamWin->update(ToQRect(panel->Bounds()).translated(-pbCamWin->pos()));
    }
}

void TfrmMain::pbCamWinPaint(QObject* sender) {
    TScreenDevision* sd = Layouts();
    if (!fSystem || !sd || !sender || sd->CurrentLayout() < 0) return;
    // 1. the paint guard: a paint asked for while one runs becomes one repeat of it
    if (++pbCamWin->Tag > 1) return;
    // Asks the layout for each channel's cell and brings rectangle, preview mode and sound in line
    // with it. The loop runs again when another paint was asked for meanwhile.
    for (;;) {
        ++fPaintCount;
        const TPresentation& pr = fSystem->Params().Presentation;
        // While any kind of presentation is set up, enlarging a cell does not put the other
        // channels' previews into hiding.
        const bool P = pr.EnRT || pr.EnPB || pr.EnSCH;
        const int active = sd->ActiveCell();
        bool enlargedDone = false;
        if (sd->Enlarged() && active >= 0) {
            int ch = sd->ChannelOfCell(active);
            if (ch >= 0) {
                // Set only when the active cell really holds a channel. An enlarged empty cell
                // falls through to the normal grid below.
                enlargedDone = true;
                TVAC_Abstract* c = fSystem->Channel(ch);
                if (c) c->SetPreviewRect(GetCellScreenRect(active));
                if (!P) {
                    // With several monitors the cell's monitor is passed along, so that hiding is
                    // tied to it; -1 stands for a single monitor.
                    int mon = sd->MonitorCount() > 1 ? sd->MonitorOfCell(active) : -1;
                    std::vector<uint8_t> live{PREVIEW_ON, PREVIEW_IP_MAIN, PREVIEW_IP_SECOND};
                    // Two ranges leave out the enlarged channel itself: with ch = 3 they are 0 to
                    // 2 and 4 to -1, and at either end of the list the empty range is skipped.
                    if (ch > 0) fSystem->SetPreviewRange(PREVIEW_OFF_HIDDEN, live, 0, ch - 1, mon);
                    if (ch + 1 < fSystem->ChannelCount()) fSystem->SetPreviewRange(PREVIEW_OFF_HIDDEN, live, ch + 1, -1, mon);
                    sd->PaintChannelState(ch);
                }
            }
        }
        if (!enlargedDone) {
            // Channels that are live come first, then the grid is painted, then the others with
            // their state text, so that the grid does not cover the text.
            for (int pass = 0; pass < 2; ++pass) {
                if (pass == 1) sd->PaintGrid();
                for (int i = fSystem->ChannelCount() - 1; i >= 0; --i) {
                    // A call below may lead to a new paint request or a shorter channel list. The
                    // loop stops then, because the repeat at the end starts afresh.
                    if (pbCamWin->Tag > 1 || i >= fSystem->ChannelCount()) break;
                    TVAC_Abstract* c = fSystem->Channel(i);
                    if (!c) continue;
                    AdoptPanel(c);
                    c->SetWindowHandle(fSurface);
                    c->SetPreviewRate(25);
                    int cell = sd->CellOfChannel(i);
                    // A channel outside the current layout is switched off, whatever the pass.
                    if (cell < 0) {
                        c->SetPreview(PREVIEW_OFF);
                        continue;
                    }
                    // Lets live channels through in the first pass and the rest in the second. The
                    // mode is read again in each pass, so it reflects what the first one changed.
                    if ((pass == 0) != (c->fPreviewMode >= PREVIEW_ON)) continue;
                    TRect R = GetCellScreenRect(cell);
                    if (fSystem->FirstBoardFamily()) R = mainwin::NarrowForFirstBoardFamily(R);
                    // The right to view is asked at each paint; without the callback, or for a
                    // place above 255, nothing is shown.
                    bool V = !pbCamWin->isHidden() && i <= 255 && sd->CanViewChannel && sd->CanViewChannel(i);
                    bool lost = fSystem->LostConnection(i);
                    // An unchanged rectangle leaves a running preview alone, which avoids
                    // restarting it at each repaint. After a lost connection the preview is set
                    // again even so.
                    if (R == c->fPreviewRect || lost) {
                        if (c->fPreviewMode == PREVIEW_OFF_HIDDEN || c->fPreviewMode == PREVIEW_OFF || lost) c->SetPreview(V ? PREVIEW_ON : PREVIEW_OFF);
                        // a channel the logged-in group may not view never stays live, also
                        // when a log-in keeps the layout and its cell
                        else if (!V) c->SetPreview(PREVIEW_OFF);
                    } else {
                        // The zoom belonged to the old cell size, so it is reset before the new
                        // rectangle is given.
                        c->ZoomPreview(VIEW_LIVE, ZOOM_RESET);
                        c->SetPreviewRect(R);
                        // A channel reporting no video or no connection keeps that mode, so its
                        // state stays on show instead of a preview being tried.
                        if (V && c->fPreviewMode != PREVIEW_NOVIDEO && c->fPreviewMode != PREVIEW_IP_NOCONNECT) c->SetPreview(PREVIEW_ON);
                        else if (!V) c->SetPreview(PREVIEW_OFF);
                    }
                    if (pass == 1) sd->PaintChannelState(i);
                }
            }
        }
        // 5. the sound follows the active cell
        if (IsActiveForm && IsActiveForm()) {
            // Sound is routed only for live audio with an active cell; otherwise the audio channel
            // is taken away. A window that is not active leaves the sound as it is.
            if (fSystem->SoundOn() && active >= 0 && fSystem->AudioKind() == VIEW_LIVE) RouteActiveSound(active);
            else fSystem->SetAudioChannel(nullptr, VIEW_NONE);
        }
        pbCamWin->update();
        // 6.
        if (pbCamWin->Tag > 1) {
            // Sets the guard back to one running paint. If three requests came in meanwhile, Tag
            // was 4, and all of them are met by this single repeat.
            pbCamWin->Tag = 0;
            ++pbCamWin->Tag;
            continue;
        }
        // Without this the guard would stay up and later paints would return at once.
        pbCamWin->Tag = 0;
        break;
    }
}

void TfrmMain::FormKeyUp(int key, Qt::KeyboardModifiers shift) {
    if (!fSystem) return;
    TScreenDevision* sd = Layouts();
    // Releasing any key ends the enlargement. The null sender keeps the joystick's channel, which
    // a real double click would release.
    if (sd && sd->Enlarged()) FormDblClick(nullptr);
    bool plus = key == Qt::Key_Plus && (shift & Qt::ControlModifier) && (shift & Qt::KeypadModifier);
    // Ctrl with the plus of the number pad goes both ways; Escape only leads out of full screen.
    if (plus || (fBorderless && key == Qt::Key_Escape)) {
        if (fSystem->HasPresentation()) {
            // The presentation is put to rest before the window is rebuilt and made active again
            // after it, so it does not switch cells in between.
            fSystem->PresentationTick(1);
            fSystem->SetPresentationActive(false);
        }
        ToggleFullScreen();
        fSystem->SetPresentationActive(true);
    }
}

void TfrmMain::keyReleaseEvent(QKeyEvent* e) {
    QMainWindow::keyReleaseEvent(e);
    // A key held down repeats its release, which would toggle full screen over and over.
    if (!e->isAutoRepeat()) FormKeyUp(e->key(), e->modifiers());
}

void TfrmMain::ToggleFullScreen() {
    // Messages are pumped further down, and a disabled window takes no clicks in the middle of the
    // change.
    setEnabled(false);
    ShowStartForm("StartForm_ChangeViewMode");
    QRect bounds = geometry();
    try {
        // The change raises move, resize and state events that the handlers would otherwise undo
        // by the rights.
        fInternalMove = true;
        if (!fBorderless) {
            pnlMain->hide();
            ipSkinManager->SetActive(false);
            // Set before the flags change, so that UpdateWindowCommands leaves them alone from
            // here on.
            fBorderless = true;
            setWindowFlag(Qt::FramelessWindowHint, true);
            showFullScreen();
        } else {
            pnlMain->show();
            fBorderless = false;
            setWindowFlag(Qt::FramelessWindowHint, false);
            showNormal();
            ipSkinManager->SetActive(true);
            setGeometry(bounds);
        }
    } catch (const std::exception& ex) {
        // An error is only traced, so the steps below still enable the window and lay it out.
        TraceFmt(0, "Full-screen change failed: %s", ex.what());
    }
    fInternalMove = false;
    setEnabled(true);
    // Changing the frame flag hides the window, and an error may have come before it was shown
    // again.
    setVisible(true);
    LayoutCameraWindow();
    int n = fSystem ? fSystem->ChannelCount() : 0;
    // Lets waiting messages through once per channel, with a short rest: 16 channels take at least
    // 80 ms.
    for (int i = 0; i < n; ++i) {
        rtl::ProcessMessages();
        QThread::msleep(5);
    }
    ShowStartForm(nullptr);
    raise();
    activateWindow();
}

void TfrmMain::ToggleCommandPanel() {
    if (!IsActiveForm || !IsActiveForm()) return;
    pnlMain->setVisible(pnlMain->isHidden());
    LayoutCameraWindow();
    pbCamWinPaint(this);
}

void TfrmMain::bbtnSoundControlMouseMove() {
    // Moves come in quick succession, so a control already on screen is not opened again.
    if (fSystem && fSystem->SoundOn() && fSystem->AudioChannel() && !IsVolumeControlVisible())
        ShowVolumeControl(fSystem->AudioChannel(), bbtnSoundControl);
}

// ---------------------------------------------------------------------------------------------
// Rights

void TfrmMain::ApplyUserRights() {
    TDM* dm = DataModule();
    if (!dm) return;
    // Without the users' module an empty group record is used, so the same path runs with the
    // rights of its default values.
    static const TUserGroupRecord kNone;
    const TUserGroupRecord& g = gUser ? gUser->CurGroup() : kNone;
    mainwin::TCommandRights r = mainwin::ComputeCommandRights(g, dm->fLocked);
    dm->actUnLock->setEnabled(r.UnLock);
    dm->actLock->setEnabled(r.Lock);
    dm->actLogin->setEnabled(r.Login);
    dm->actExit->setEnabled(r.Exit);
    dm->actCapturePicture->setEnabled(r.CapturePicture);
    dm->actConnect->setEnabled(r.Connect);
    dm->actRecord->setEnabled(r.Record);
    dm->actCheckDevice->setEnabled(r.CheckDevice);
    dm->actPresent->setEnabled(r.Present);
    dm->actSetup->setEnabled(r.Setup);
    dm->actChParam->setEnabled(r.ChParam);
    dm->actDisk->setEnabled(r.Disk);
    dm->actArchiveRemote->setEnabled(r.ArchiveRemote);
    dm->actFileExport->setEnabled(r.FileExport);
    dm->actDevision->setEnabled(r.Devision);
    // Bit k belongs to button k: a mask of 0x5 allows the first and the third.
    for (int k = 0; k < 11; ++k) UpdateDivisionButton(bbtnDiv[k], (r.DivisionMask >> k) & 1, k);
    TScreenDevision* sd = Layouts();
    if (dm->actDevision->isEnabled()) {
        int shown = 0;
        if (sd) {
            sd->FillLayoutMenu(pmScreen, &g.Layouts, [dm](int tag) {
                // The choice is passed on as the Tag property of a temporary sender, which lives
                // for the length of the call.
                QObject sender;
                sender.setProperty("Tag", tag);
                dm->actDivisionExecute(&sender);
            });
            shown = pmScreen->VisibleCount();
        }
        // The right alone is not enough: with no visible layout in the menu the button would open
        // an empty list.
        dm->actDevision->setEnabled(shown > 0);
    }
    if (sd) {
        int L = mainwin::ChooseLoginLayout(g, [sd](int l, std::string& name) {
            if (!sd->GetLayout(l)) return false;
            name = sd->DisplayName(l);
            return true;
        });
        // A layout already shown is not selected again. Its cells still get the new viewing rights
        // from the paint that FormResize leads to.
        if (L != -1 && L != sd->CurrentLayout()) sd->SelectLayout(L);
    }
    dm->actSoundControl->setEnabled(r.SoundControl);
    if (fSystem) {
        // Sound starts from the same state after each log-in: no channel, sound on, and then the
        // sound action runs as if its button had sent it.
        fSystem->SetAudioChannel(nullptr, VIEW_NONE);
        fSystem->SetSoundOn(true);
        dm->actSoundControlExecute(bbtnSoundControl);
    }
    // Reads actExit's enabled state, so it has to follow the assignments above.
    UpdateWindowCommands();
    FormResize();
    // Archive channels opened before the change of rights are not carried over to the new group or
    // lock state.
    if (fSystem)
        for (int i = 0; i < fSystem->ChannelCount(); ++i) fSystem->RemoveArchiveChannel(i);
}

void TfrmMain::UpdateDivisionButton(TBitBtn* button, bool allowed, int k) {
    TDM* dm = DataModule();
    TAction* a = button->Action();
    if (!dm || !a) return;
    bool U = !dm->fLocked;
    bool E = false;
    a->Tag = 49 + k;
    // Cleared first, so a button that ends up refused does not keep the picture of an earlier
    // layout.
    button->ClearGlyph();
    try {
        const TUserGroupRecord* g = gUser ? &gUser->CurGroup() : nullptr;
        // Button k stands for layout slot k, and -1 marks a slot without a layout.
        int slot = g ? g->Layouts[static_cast<size_t>(k)] : -1;
        E = allowed && U && slot != -1;
        if (E) {
            TScreenDevision* sd = Layouts();
            TScreenLayout* l = sd ? sd->GetLayout(slot) : nullptr;
            // Caught just below: a slot pointing to a layout that does not exist only disables its
            // button, and the other buttons are still updated.
            if (!l) throw rtl::Exception("no layout in the slot");
            a->setToolTip(QString::fromStdString(sd->DisplayName(slot)));
            if (dm->imgLstAct.Valid(l->Image)) button->DrawGlyph(l->Image);
        }
    } catch (const std::exception&) {
        E = false;
    }
    a->setEnabled(E);
    button->setEnabled(E);
}

// ---------------------------------------------------------------------------------------------
// Main timer and mouse

void TfrmMain::OnTimerMain() {
    // Ticks can still arrive while the program is closing, when the objects used below may be
    // going away.
    if (fTerminating || rtl::HasMainLoopEnded()) return;
    TScreenDevision* sd = Layouts();
    TDM* dm = DataModule();
    bool locked = dm && dm->fLocked;
    // 1. border pan
    if (sd && fSystem) {
        int32_t dx = 0, dy = 0;
        // Answers the channel to pan and the step in dx and dy; a negative place means there is
        // nothing to pan. As this runs at each tick, the picture glides about ten times a second.
        int place = sd->PTZDirection(dx, dy);
        TVAC_Abstract* c = place >= 0 ? fSystem->Channel(place) : nullptr;
        if (c && (c->fZoomKinds & VIEW_LIVE)) {
            c->fLiveZoom.AnchorX -= dx;
            c->fLiveZoom.AnchorY -= dy;
            c->ZoomPreview(VIEW_LIVE, ZOOM_FOLLOW);
        }
    }
    // 2.
    TimerMainTag = TimerMainTag == 9 ? 0 : TimerMainTag + 1;
    // The work is spread over the round so that no tick carries all of it: 1 and 5 clock and load,
    // 3 watchdog, 4 presets, 7 devices, 8 presentation, 9 archive playback.
    const int tick = TimerMainTag;
    // 3. time and load
    if (tick == 1 || tick == 5) {
        // The flag is true at tick 5 and false at tick 1; the load is shown both times.
        int load = fSystem ? fSystem->BalanceIPStreams(tick == 5) : 0;
        std::string text = mainwin::LoadText(TimeText ? TimeText() : std::string(), load);
        TPanelGroup* p = pnlMain->pnlDateTime;
        // Colour and date hint are renewed together with the text, so nothing is redrawn while the
        // text stays the same.
        if (text != p->Caption()) {
            p->SetCaptionText(text);
            uint8_t mode = fSystem ? fSystem->Params().UseIPMnSmt : 0;
            int32_t val = fSystem ? fSystem->Params().UseIPMnSmtVal : 0;
            TSkinFace* sf = fSystem ? fSystem->SkinFace() : nullptr;
            p->fFontColor = mainwin::LoadAboveLimit(load, mode, val) ? QColor(Qt::red)
                                                                     : DelphiColor(sf ? sf->CamWindowBColor : 0);
            p->setToolTip(QString::fromStdString(DateText ? DateText() : std::string()));
            p->update();
        }
        if (tick == 1) ++gOverlayTick;
    }
    // Clock and overlay tick run without a system object; the rest needs one.
    if (!fSystem) return;
    // 4. the no-data watchdog
    if (tick == 3) {
        bool repaint = false;
        for (int i = 0; i < fSystem->ChannelCount(); ++i) {
            TVAC_Abstract* c = fSystem->Channel(i);
            if (!c) continue;
            // The loop does not stop at the first change, so each channel is polled. One repaint
            // afterwards serves them all.
            if (c->Poll() != 0) repaint = true;
            if (fSystem->LostConnection(i)) repaint = true;
        }
        if (repaint) pbCamWinPaint(this);
    }
    // 5. presets and joystick
    if (tick == 4) {
        fSystem->ProcessPresetRequests();
    } else {
        // The joystick is asked at nine of ten ticks, leaving out the one that handles presets.
        int place = -1;
        int req = fSystem->PollJoystick(place);
        if (sd && req == JOY_REQUEST_SELECT) sd->SetActiveCell(sd->CellOfChannel(place));
        else if (sd && req == JOY_REQUEST_ENLARGE) {
            // Remembered because FormDblClick ends with a middle press that can make the cell
            // under the mouse active, while the joystick means the active one.
            int cell = sd->ActiveCell();
            FormDblClick(nullptr);
            sd->SetActiveCell(cell);
        }
    }
    // 6. device check
    if (tick == 7) fSystem->CheckTick(60);
    // 7. presentation
    if (tick == 8 && !locked && fSystem->PresentationTick(0)) {
        // The presentation takes over the picture, so a channel held by the joystick is let go
        // before the cell changes.
        fSystem->ReleaseJoystickChannel();
        if (sd) {
            sd->ShowChannelEnlarged(fSystem->PresentationCell());
            RouteActiveSound(sd->ActiveCell());
        }
    }
    // 8. archive playback
    if (tick == 9 && !locked) fSystem->TickPlaybackChannels(1);
}

void TfrmMain::FormMouseMove(QObject* sender, Qt::MouseButtons buttons, int x, int y) {
    TScreenDevision* sd = Layouts();
    if (!sd) return;
    // A point outside the camera area. It stays when the sender is null, as from pnlMainMouseMove,
    // so no cell is hit while the mouse is over the command panel.
    TPoint P{-1, -1};
    if (sender == this) P = {x - pbCamWin->x(), y - pbCamWin->y()};
    else if (auto* w = qobject_cast<QWidget*>(sender)) P = {x + w->x() - pbCamWin->x(), y + w->y() - pbCamWin->y()};
    // Comes before the rest, because the wheel handler reads the hovered cell and the mouse point
    // from the layout.
    sd->HitTest(P);
    // Dragging with the middle button is handled as a wheel turn of 0, which follows the mouse
    // without changing the zoom.
    if (buttons & Qt::MiddleButton) FormMouseWheel(nullptr, Qt::MiddleButton, 0);
    else sd->SetPTZMouseMode(false);
}

void TfrmMain::pnlMainMouseMove() { FormMouseMove(nullptr, Qt::NoButton, 0, 0); }

void TfrmMain::FormClick() {
    TScreenDevision* sd = Layouts();
    // While locked the active cell and its sound stay as they are.
    if (!sd || !fSystem || (DataModule() && DataModule()->fLocked)) return;
    fSystem->ReleaseJoystickChannel();
    sd->SetActiveCell(sd->HoveredCell());
    RouteActiveSound(sd->HoveredCell());
}

void TfrmMain::FormDblClick(QObject* sender) {
    TScreenDevision* sd = Layouts();
    if (!sd || !fSystem || (DataModule() && DataModule()->fLocked) || sd->ActiveCell() < 0) return;
    // Key and joystick calls pass no sender, so they do not release the channel the joystick is
    // working with.
    if (sender) fSystem->ReleaseJoystickChannel();
    sd->SetEnlarged(!sd->Enlarged());
    int ch = sd->ChannelOfCell(sd->ActiveCell());
    // On the way back the channel is marked as hidden, so the paint below treats it as one to
    // switch on again, even if its rectangle has not changed.
    if (!sd->Enlarged() && ch >= 0)
        if (TVAC_Abstract* c = fSystem->Channel(ch)) c->SetPreview(PREVIEW_OFF_HIDDEN);
    pbCamWinPaint(this);
    fSystem->SelectChannelStream(ch);
    // Plays a middle press to aim the zoom at the cell in its new size. It does nothing when the
    // channel has no live zoom.
    FormMouseDown(nullptr, Qt::MiddleButton, 0, 0);
}

void TfrmMain::FormMouseDown(QObject*, Qt::MouseButton button, int, int) {
    TScreenDevision* sd = Layouts();
    // The coordinates of the event are not used; the position comes from the last hit test, so
    // internal calls can pass zeros.
    if (!sd || !fSystem || (DataModule() && DataModule()->fLocked) || button != Qt::MiddleButton) return;
    int cell = sd->HoveredCell();
    int ch = sd->ChannelOfCell(cell);
    TVAC_Abstract* c = ch >= 0 ? fSystem->Channel(ch) : nullptr;
    if (!c || !(c->fZoomKinds & VIEW_LIVE)) return;
    sd->SetActiveCell(cell);
    TRect r = sd->CellRect(cell);
    TPoint m = sd->MousePoint();
    AimLiveZoom(*c, r, m);
    // Anchor and mouse start at the same point, so the press itself moves nothing. From 50, a drag
    // to 70 leaves the anchor at 50 and gives a distance of 20 to follow.
    c->fLiveZoom.AnchorX = m.X - r.Left;
    c->fLiveZoom.AnchorY = m.Y - r.Top;
    c->ZoomPreview(VIEW_LIVE, ZOOM_FOLLOW);
}

bool TfrmMain::FormMouseWheel(QObject*, Qt::MouseButtons, int delta) {
    TScreenDevision* sd = Layouts();
    if (!sd || !fSystem || (DataModule() && DataModule()->fLocked)) return false;
    // Only the active cell is zoomed, and only with the mouse over it, so turning the wheel over a
    // neighbour does not change a picture by chance.
    if (sd->ActiveCell() < 0 || sd->HoveredCell() != sd->ActiveCell()) {
        sd->SetPTZMouseMode(false);
        return false;
    }
    int ch = sd->ChannelOfCell(sd->HoveredCell());
    TVAC_Abstract* c = ch >= 0 ? fSystem->Channel(ch) : nullptr;
    if (!c || !(c->fZoomKinds & VIEW_LIVE)) return false;
    TRect r = sd->CellRect(sd->ActiveCell());
    TPoint m = sd->MousePoint();
    AimLiveZoom(*c, r, m);
    // Turning towards the user, a negative delta, zooms in, and turning away zooms out. 0 comes
    // from a middle drag and goes on to the follow step.
    if (delta < 0) return c->ZoomPreview(VIEW_LIVE, ZOOM_IN);
    if (delta > 0) return c->ZoomPreview(VIEW_LIVE, ZOOM_OUT);
    bool ok = c->ZoomPreview(VIEW_LIVE, ZOOM_FOLLOW);
    // Panning by mouse makes sense only in an enlarged picture, so at zoom 0 the mode is not
    // switched on.
    if (c->fLiveZoom.Zoom > 0) sd->SetPTZMouseMode(true);
    return ok;
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* e) {
    if (watched == fClient) {
        switch (e->type()) {
            case QEvent::MouseMove: {
                auto* m = static_cast<QMouseEvent*>(e);
                QPoint p = m->position().toPoint();
                // The window itself is given as the sender, which tells FormMouseMove that the
                // position is in client coordinates.
                FormMouseMove(this, m->buttons(), p.x(), p.y());
                return true;
            }
            case QEvent::MouseButtonPress: {
                auto* m = static_cast<QMouseEvent*>(e);
                QPoint p = m->position().toPoint();
                FormMouseDown(this, m->button(), p.x(), p.y());
                return true;
            }
            case QEvent::MouseButtonRelease:
                // A click counts on release. In a double click the first release has therefore
                // already made the cell active, and FormDblClick enlarges that cell.
                if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) FormClick();
                return true;
            case QEvent::MouseButtonDblClick:
                if (static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) FormDblClick(this);
                return true;
            case QEvent::Wheel: {
                auto* w = static_cast<QWheelEvent*>(e);
                // Accepted only when the zoom took it, but the filter ends the event either way.
                if (FormMouseWheel(this, w->buttons(), w->angleDelta().y())) w->accept();
                return true;
            }
            case QEvent::Leave:
                // With another window of the application in front, the cursor goes back to the one
                // noted in fDialogCursor, where -21 means the hand.
                if (!IsActiveForm || !IsActiveForm())
                    fClient->setCursor(fDialogCursor == -21 ? Qt::PointingHandCursor : Qt::ArrowCursor);
                break;
            default: break;
        }
    }
    return QMainWindow::eventFilter(watched, e);
}
