/*
 * Drives the archive window, in which recorded channels are picked by day, searched, played back
 * and exported. ShowArchiveWindow lets the user choose channels and sources and then runs the
 * form; its show event starts FormActivate, which lays out the buttons and starts the calendar. A
 * calendar click leads to LoadDay, which searches the chosen channels into the shared records
 * view, and the play and time-line handlers then steer that view. fBusy marks long work that pumps
 * messages, so clicks and closing are refused meanwhile. Handlers called with a null sender only
 * refresh their controls.
 */
#include "ui/FormArchView.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QSlider>
#include <QSplitter>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "channels/TVAC_Abstract.h"
#include "core/TInterface.h"
#include "core/TSkinFace.h"
#include "engine/TRecordsView.h"
#include "platform/os/CommandLine.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"
#include "platform/rtl/SysUtils.h"
#include "ui/ArchiveStation.h"
#include "ui/DM.h"
#include "ui/DlgDownLoad.h"
#include "ui/DlgFileSrc.h"
#include "ui/DlgFilterPlayback.h"
#include "ui/DlgRecSrc.h"
#include "ui/DlgShowRecList.h"
#include "ui/FrmVolume.h"
#include "ui/LocalizedForm.h"
#include "ui/TmxCalendar.h"

namespace {

// Becomes null by itself when the form is destroyed, so the next opening builds a new one.
QPointer<TFrmArchiveControl> gFrm;

constexpr int kButtonWidth = 44;
constexpr int kButtonHeight = 26;
constexpr int kImageWidth = 16;

QColor SkinColor(int32_t c) {
    TColorParts p = ColorParts(c);
    return QColor(p.R, p.G, p.B);
}

// The channel-button glyphs: 0 has records, 1 no records, 2 chosen for playback.
QPixmap ButtonImage(int index) {
    QPixmap p(kImageWidth, kImageWidth);
    p.fill(Qt::transparent);
    // A negative index gives a fully transparent picture, while an index above 2 is drawn like 2.
    if (index < 0) return p;
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    static const QColor kColours[3] = {QColor(40, 160, 60), QColor(150, 150, 150), QColor(220, 60, 40)};
    g.setPen(QPen(QColor(30, 30, 30), 1));
    g.setBrush(kColours[std::clamp(index, 0, 2)]);
    g.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 2, 2);
    return p;
}

// The sound glyphs: 0 off, 1 on.
QIcon SoundImage(int index) {
    QPixmap p(kImageWidth, kImageWidth);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(Qt::black, 1.2));
    g.setBrush(Qt::darkGray);
    QPolygonF speaker;
    speaker << QPointF(2, 6) << QPointF(5, 6) << QPointF(9, 2) << QPointF(9, 14) << QPointF(5, 10) << QPointF(2, 10);
    g.drawPolygon(speaker);
    if (index == 1) {
        // Qt counts arc angles in sixteenths of a degree, so this runs from -60 to +60 degrees and
        // bulges to the right, away from the speaker.
        g.drawArc(QRectF(8, 4, 5, 8), -60 * 16, 120 * 16);
        g.drawArc(QRectF(8, 2, 8, 12), -60 * 16, 120 * 16);
    } else {
        g.setPen(QPen(Qt::red, 1.5));
        g.drawLine(QPointF(11, 5), QPointF(15, 11));
        g.drawLine(QPointF(15, 5), QPointF(11, 11));
    }
    return QIcon(p);
}

// A missing channel gives an empty name, so callers need no test of their own.
std::string SysName(TVAC_Abstract* ch) {
    std::string n;
    if (ch) ch->GetSysName(n);
    return n;
}

rtl::TDateTime Today() { return rtl::DateOf(rtl::SystemNow()); }

// The time 14:07:09.045 on 5 March 2024 gives "2024-03-05 14:07:09:045" with the long year and
// "24-03-05 14:07:09:045" with the short one.
std::string FormatStamp(rtl::TDateTime t, bool longYear) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    rtl::DecodeDateTime(t, y, mo, d, h, mi, s, ms);
    if (longYear) return rtl::Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d:%.3d", y, mo, d, h, mi, s, ms);
    return rtl::Format("%.2d-%.2d-%.2d %.2d:%.2d:%.2d:%.3d", y % 100, mo, d, h, mi, s, ms);
}

}  // namespace

TFrmArchiveControl* FrmArchiveControl() { return gFrm.data(); }

TFrmArchiveControl::TFrmArchiveControl() {
    setObjectName("FrmArchiveControl");
    setWindowTitle("Archive");
    setModal(true);
    setWindowFlag(Qt::WindowMaximizeButtonHint, true);
    // The folder choice is held in a replaceable function, and miCaptureSetPathClick also copes
    // with an empty one.
    BrowseForFolder = [this](const std::string& caption, const std::string& start) {
        return QFileDialog::getExistingDirectory(this, QString::fromStdString(caption), QString::fromStdString(start))
            .toStdString();
    };
    BuildControls();
    FormCreate();
}

TFrmArchiveControl::~TFrmArchiveControl() {
    // Stopped first, so that no tick works on the view while it is being emptied.
    TimerCheck->stop();
    // The view outlives the window: it keeps no control of it.
    if (TRecordsView* v = View()) {
        v->StopPlay();
        // Runs from the last slot down, since removing a channel shortens the list and would shift
        // the slots still to come.
        for (int i = v->ChannelCount() - 1; i >= 0; --i)
            if (const TDayRecInfo* s = v->Slot(i)) v->RemoveChannel(s->Channel);
        // The host control and the image are taken back only if they are this window's own.
        if (v->HostControl() == pbxMain) v->SetHostControl(nullptr);
        if (v->TimelineImage() == &imgRecTime->Image) v->SetTimelineImage(nullptr);
    }
}

// Asks the station on each use and may return null, so the handlers test the result before using
// it.
TRecordsView* TFrmArchiveControl::View() const { return ArchiveStation()->RecordsView(); }

QToolButton* TFrmArchiveControl::MakeButton(QWidget* Parent, const char* Name, const char* Text) {
    auto* b = new QToolButton(Parent);
    b->setObjectName(Name);
    b->setText(Text);
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedSize(kButtonWidth, kButtonHeight);
    return b;
}

// Builds the widgets in code and connects them at the end. The connections come after the initial
// values, so setting up the controls does not run the handlers.
void TFrmArchiveControl::BuildControls() {
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(2, 2, 2, 2);
    // left: the panels over the time line
    Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->setObjectName("Splitter");
    Splitter->setChildrenCollapsible(false);
    pnlView = new QFrame(Splitter);
    pnlView->setObjectName("pnlView");
    pbxMain = new TRecordsHostBox(pnlView);
    auto* vl = new QVBoxLayout(pnlView);
    vl->setContentsMargins(0, 0, 0, 0);
    vl->addWidget(pbxMain);
    // The filter sees the panel's resize events, on which the playback panels are arranged again.
    pnlView->installEventFilter(this);
    gbPlayTime = new QGroupBox("Data time line", Splitter);
    gbPlayTime->setObjectName("gbPlayTime");
    auto* tl = new QHBoxLayout(gbPlayTime);
    tl->setContentsMargins(4, 4, 4, 4);
    imgRecTime = new TTimelineImage(gbPlayTime);
    imgRecTime->setMinimumHeight(60);
    tl->addWidget(imgRecTime, 1);
    pnlTimeControl = new QFrame(gbPlayTime);
    pnlTimeControl->setObjectName("pnlTimeControl");
    auto* tg = new QGridLayout(pnlTimeControl);
    tg->setContentsMargins(0, 0, 0, 0);
    tg->setSpacing(2);
    bbtnTimeZoomIn = MakeButton(pnlTimeControl, "bbtnTimeZoomIn", "+");
    bbtnTimeZoomOut = MakeButton(pnlTimeControl, "bbtnTimeZoomOut", "-");
    bbtnTimeScrollStart = MakeButton(pnlTimeControl, "bbtnTimeScrollStart", "<");
    bbtnTimeScrollEnd = MakeButton(pnlTimeControl, "bbtnTimeScrollEnd", ">");
    bbtnTimeFilter = MakeButton(pnlTimeControl, "bbtnTimeFilter", "F");
    bbtnTimeRecList = MakeButton(pnlTimeControl, "bbtnTimeRecList", "L");
    tg->addWidget(bbtnTimeZoomIn, 0, 0);
    tg->addWidget(bbtnTimeZoomOut, 0, 1);
    tg->addWidget(bbtnTimeScrollStart, 1, 0);
    tg->addWidget(bbtnTimeScrollEnd, 1, 1);
    tg->addWidget(bbtnTimeFilter, 2, 0);
    tg->addWidget(bbtnTimeRecList, 2, 1);
    tl->addWidget(pnlTimeControl);
    Splitter->addWidget(pnlView);
    Splitter->addWidget(gbPlayTime);
    Splitter->setStretchFactor(0, 1);
    Splitter->setStretchFactor(1, 0);
    root->addWidget(Splitter, 1);

    // right column: calendar, filter notice, channel buttons, play controls
    pnlSelectDateCam = new QFrame(this);
    pnlSelectDateCam->setObjectName("pnlSelectDateCam");
    // Room for four channel buttons side by side: 4 * (44 + 2) + 10 = 194 pixels.
    pnlSelectDateCam->setFixedWidth(4 * (kButtonWidth + 2) + 10);
    auto* rc = new QVBoxLayout(pnlSelectDateCam);
    rc->setContentsMargins(0, 0, 0, 0);
    rc->setSpacing(2);
    mxCalendar = new TmxCalendar(pnlSelectDateCam);
    mxCalendar->setFixedHeight(190);
    rc->addWidget(mxCalendar);
    lblAtiveFilter = new QLabel("Filter is on", pnlSelectDateCam);
    lblAtiveFilter->setObjectName("lblAtiveFilter");
    lblAtiveFilter->setStyleSheet("color: #c00000;");
    rc->addWidget(lblAtiveFilter);
    lblArchiveStatus = new QLabel(pnlSelectDateCam);
    lblArchiveStatus->setObjectName("lblArchiveStatus");
    lblArchiveStatus->setWordWrap(true);
    lblArchiveStatus->setStyleSheet("color: #c00000;");
    lblArchiveStatus->hide();
    rc->addWidget(lblArchiveStatus);
    pnlCameraButtons = new QFrame(pnlSelectDateCam);
    pnlCameraButtons->setObjectName("pnlCameraButtons");
    rc->addWidget(pnlCameraButtons, 1);
    bbtnChannel = MakeButton(pnlCameraButtons, "bbtnChannel", "1");
    bbtnChannel->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bbtnChannel->move(5, 5);
    stGroup = new QLabel(pnlCameraButtons);
    stGroup->setObjectName("stGroup");
    stGroup->setFrameShape(QFrame::Box);
    stGroup->setFrameShadow(QFrame::Sunken);
    stGroup->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    stGroup->hide();
    LabelDebug = new QLabel(pnlCameraButtons);
    LabelDebug->setObjectName("LabelDebug");
    LabelDebug->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    LabelDebug->resize(4 * (kButtonWidth + 2), 160);
    LabelDebug->hide();
    // The first button is both place 0 and the model for later ones. fButtons and fButtonStates
    // must grow together, because both are indexed by the channel's place.
    fButtons.push_back(bbtnChannel);
    fButtonStates.push_back(bsUnknown);
    connect(bbtnChannel, &QToolButton::clicked, this, [this] { bbtnChannelClick(bbtnChannel); });
    // The first group label is likewise the model that NewGroupLabel copies.
    fGroups.push_back(stGroup);

    pnlPlayControl = new QFrame(pnlSelectDateCam);
    pnlPlayControl->setObjectName("pnlPlayControl");
    auto* pg = new QGridLayout(pnlPlayControl);
    pg->setContentsMargins(2, 2, 2, 2);
    pg->setSpacing(2);
    trbarSetPlaySpeed = new QSlider(Qt::Horizontal, pnlPlayControl);
    trbarSetPlaySpeed->setObjectName("trbarSetPlaySpeed");
    trbarSetPlaySpeed->setToolTip("Playback speed");
    trbarSetPlaySpeed->setTickPosition(QSlider::TicksBelow);
    trbarSetPlaySpeed->setPageStep(1);
    lblPlaySpeedInfo = new QLabel("1x", pnlPlayControl);
    lblPlaySpeedInfo->setObjectName("lblPlaySpeedInfo");
    pg->addWidget(trbarSetPlaySpeed, 0, 0, 1, 3);
    pg->addWidget(lblPlaySpeedInfo, 0, 3);
    bbtnPrevFrame = MakeButton(pnlPlayControl, "bbtnPrevFrame", "|<");
    bbtnRevPlay = MakeButton(pnlPlayControl, "bbtnRevPlay", "<");
    bbtnPause = MakeButton(pnlPlayControl, "bbtnPause", "||");
    bbtnPlay = MakeButton(pnlPlayControl, "bbtnPlay", ">");
    bbtnNextFrame = MakeButton(pnlPlayControl, "bbtnNextFrame", ">|");
    bbtnGotoBegin = MakeButton(pnlPlayControl, "bbtnGotoBegin", "|<<");
    bbtnStop = MakeButton(pnlPlayControl, "bbtnStop", "[]");
    bbtnGotoEnd = MakeButton(pnlPlayControl, "bbtnGotoEnd", ">>|");
    bbtnTimeMarkSet = MakeButton(pnlPlayControl, "bbtnTimeMarkSet", "M");
    bbtnTimeMarkBack = MakeButton(pnlPlayControl, "bbtnTimeMarkBack", "<M");
    bbtnDownLoad = MakeButton(pnlPlayControl, "bbtnDownLoad", "DL");
    bbtnCapture = MakeButton(pnlPlayControl, "bbtnCapture", "Cap");
    bbtnCapture->setPopupMode(QToolButton::MenuButtonPopup);
    bbtnSound = MakeButton(pnlPlayControl, "bbtnSound", "");
    bbtnPrint = MakeButton(pnlPlayControl, "bbtnPrint", "Prn");
    bbntScanAllDates = MakeButton(pnlPlayControl, "bbntScanAllDates", "Scan");
    bbntScanAllDates->hide();
    pumenuCaptureSetup = new QMenu(this);
    pumenuCaptureSetup->setObjectName("pumenuCaptureSetup");
    miCaptureSetPath = new QAction("Folder for recorded frames", pumenuCaptureSetup);
    miCaptureSetPath->setObjectName("miCaptureSetPath");
    miCaptureMultiframe = new QAction("Several frames", pumenuCaptureSetup);
    miCaptureMultiframe->setObjectName("miCaptureMultiframe");
    pumenuCaptureSetup->addAction(miCaptureSetPath);
    pumenuCaptureSetup->addAction(miCaptureMultiframe);
    bbtnCapture->setMenu(pumenuCaptureSetup);
    QToolButton* grid[4][4] = {{bbtnPrevFrame, bbtnRevPlay, bbtnPause, bbtnPlay},
                               {bbtnNextFrame, bbtnGotoBegin, bbtnStop, bbtnGotoEnd},
                               {bbtnTimeMarkSet, bbtnTimeMarkBack, bbtnDownLoad, bbtnCapture},
                               {bbtnSound, bbtnPrint, nullptr, nullptr}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (grid[r][c]) pg->addWidget(grid[r][c], r + 1, c);
    // One slider row and four button rows: 5 * (26 + 2) + 8 = 148 pixels.
    pnlPlayControl->setFixedHeight(5 * (kButtonHeight + 2) + 8);
    rc->addWidget(pnlPlayControl);
    root->addWidget(pnlSelectDateCam);

    // the wait panel and the size notice float over the others
    pnlWait = new QFrame(this);
    pnlWait->setObjectName("pnlWait");
    pnlWait->setFrameShape(QFrame::Box);
    pnlWait->setAutoFillBackground(true);
    auto* wl = new QVBoxLayout(pnlWait);
    wl->setContentsMargins(6, 4, 6, 4);
    lblWait = new QLabel("Please wait", pnlWait);
    lblWait->setObjectName("lblWait");
    lblWait->setWordWrap(true);
    WaitProgressBar = new QProgressBar(pnlWait);
    WaitProgressBar->setObjectName("WaitProgressBar");
    wl->addWidget(lblWait);
    wl->addWidget(WaitProgressBar);
    pnlWait->hide();
    pnlLoWinSize = new QLabel("Windows size so small for show all selected camera. Please increase window height", this);
    pnlLoWinSize->setObjectName("pnlLoWinSize");
    pnlLoWinSize->setWordWrap(true);
    pnlLoWinSize->setAutoFillBackground(true);
    pnlLoWinSize->hide();
    TimerCheck = new QTimer(this);
    TimerCheck->setObjectName("TimerCheck");
    TimerCheck->setInterval(200);
    // These adapters let the engine's record search report its progress through the wait panel's
    // bar and label.
    fBar = std::make_unique<TQtProgressBar>(WaitProgressBar);
    fWaitLabel = std::make_unique<TQtTextControl>(lblWait);

    // handlers
    mxCalendar->OnGetItemStyle = [this](rtl::TDateTime d, QFont& f, QColor& fc, QColor& bg) {
        mxCalendarGetItemStyle(d, f, fc, bg);
    };
    mxCalendar->OnClick = [this] { mxCalendarClick(); };
    for (QToolButton* b : {bbtnTimeZoomIn, bbtnTimeZoomOut, bbtnTimeScrollStart, bbtnTimeScrollEnd})
        connect(b, &QToolButton::clicked, this, [this, b] { bbtnTimeClick(b); });
    connect(bbtnTimeFilter, &QToolButton::clicked, this, [this] { bbtnTimeFilterClick(); });
    connect(bbtnTimeRecList, &QToolButton::clicked, this, [this] { bbtnTimeRecListClick(); });
    for (QToolButton* b : {bbtnPlay, bbtnStop, bbtnPause, bbtnNextFrame, bbtnGotoBegin, bbtnGotoEnd, bbtnTimeMarkSet,
                           bbtnTimeMarkBack})
        connect(b, &QToolButton::clicked, this, [this, b] { bbtnPlayControlClick(b); });
    connect(trbarSetPlaySpeed, &QSlider::valueChanged, this, [this] { trbarSetPlaySpeedChange(trbarSetPlaySpeed); });
    connect(bbtnDownLoad, &QToolButton::clicked, this, [this] { bbtnDownLoadClick(); });
    connect(bbtnCapture, &QToolButton::clicked, this, [this] { bbtnCaptureClick(); });
    connect(miCaptureSetPath, &QAction::triggered, this, [this] { miCaptureSetPathClick(miCaptureSetPath); });
    connect(bbtnSound, &QToolButton::clicked, this, [this] { bbtnSoundClick(bbtnSound); });
    bbtnSound->installEventFilter(this);
    connect(TimerCheck, &QTimer::timeout, this, [this] { TimerCheckTimer(); });
    // A height that SplitterCanResize refuses is undone by giving the time line its last accepted
    // height: with 600 pixels in total and 120 accepted, the sizes become 480 and 120.
    connect(Splitter, &QSplitter::splitterMoved, this, [this] {
        if (!SplitterCanResize(gbPlayTime->height())) {
            QList<int> sizes = Splitter->sizes();
            int total = sizes.value(0) + sizes.value(1);
            Splitter->setSizes({std::max(0, total - fLastTimelineHeight), fLastTimelineHeight});
        }
        SplitterMoved();
    });
    imgRecTime->OnMouseDown = [this](QMouseEvent* e, bool dbl) {
        imgRecTimeMouseDown(e->button(), e->position().toPoint().x(), dbl);
    };
    imgRecTime->OnMouseMove = [this](QMouseEvent* e) { imgRecTimeMouseMove(e->buttons(), e->position().toPoint().x()); };
    imgRecTime->OnResize = [this] {
        // Draws again only while the view still uses this image; LoadDay detaches it for the
        // length of a search.
        if (TRecordsView* v = View(); v && v->TimelineImage() == &imgRecTime->Image) PaintTimelineNow();
    };
}

void TFrmArchiveControl::FormCreate() {
    // Resizing stays refused until FormActivate has measured the minimum sizes.
    fResizeAllowed = false;
    // The slider holds a power of two: -3 is 1/8 of normal speed, 0 is normal and 3 is eight times
    // as fast.
    trbarSetPlaySpeed->setRange(-3, 3);
    mxCalendar->SetDate(Today());
    imgRecTime->Image.fill(palette().color(QPalette::Window));
    const TRect r = ArchiveStation()->SearchRect();
    QRect desk;
    for (QScreen* s : QGuiApplication::screens()) desk = desk.united(s->geometry());
    const QRect want(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
    // The stored position is used only if it lies wholly within the rectangle around the screens.
    // Otherwise, for example after a monitor was removed, the window gets a default size in the
    // middle of the primary screen.
    if (!want.isEmpty() && desk.contains(want)) {
        setWindowState(Qt::WindowNoState);
        setGeometry(want);
    } else {
        resize(1000, 720);
        if (QScreen* s = QGuiApplication::primaryScreen()) move(s->geometry().center() - rect().center());
    }
    TimerCheck->start();
}

// --- Opening -------------------------------------------------------------------------------

int ShowArchiveWindow() {
    // Opens the archive in steps: check that there are channels, create or translate the form,
    // choose channels, choose sources, then run it. Cancelling a step returns without showing the
    // window.
    IArchiveStation* st = ArchiveStation();
    if (st->ChannelCount() <= 0) {
        if (gInterface) gInterface->ShowMessageKey("DlgIPDevNeedAtLeastOneChannel", TMsgDlgType::mtWarning, mbOK);
        return 0;
    }
    const uint32_t before = gFrm ? gFrm->property(kLangGenerationProperty).toUInt() : 0;
    const bool created = !gFrm;
    CreateLocalizedForm(gFrm);
    TFrmArchiveControl* f = gFrm.data();
    // Hint, filter notice and wait text are copied out right after they were set, because their
    // controls are overwritten later with values added or with an empty text.
    if (created || f->property(kLangGenerationProperty).toUInt() != before) {
        f->fSpeedHint = f->trbarSetPlaySpeed->toolTip().toStdString();
        // The null sender updates the speed texts without passing a speed to the view.
        f->trbarSetPlaySpeedChange(nullptr);
        f->fFilterNotice = f->lblAtiveFilter->text().toStdString();
        f->fWaitText = f->lblWait->text().toStdString();
        bool debug = false;
        // The debug label appears when an argument contains "debug" in upper or lower case.
        for (const std::string& p : os::CommandLine())
            if (rtl::UpperCase(p).find("DEBUG") != std::string::npos) debug = true;
        f->LabelDebug->setVisible(debug);
        static const char* const kHints[TmxCalendar::hsCount] = {
            "mxCalendar.HintNxtMon", "mxCalendar.HintPrMon",   "mxCalendar.HintNxtYear", "mxCalendar.HintPrYear",
            "mxCalendar.HintTDayBtn", "mxCalendar.HintToday", "mxCalendar.HintClrBtn"};
        for (int i = 0; i < TmxCalendar::hsCount; ++i) {
            std::string t = gInterface ? gInterface->ReadLangText(f->objectName().toStdString(), kHints[i]) : std::string();
            f->mxCalendar->SetHint(i, QString::fromStdString(t).left(255));
        }
    }
    if (SelectPlaybackChannels(f->fChannelSet) < 0) return mrCancel;
    // Makes the show event run the set-up again, since the form object is reused between openings.
    f->fActivated = false;
    bool empty = true;
    // An empty choice of channels is treated as a cancel, and the source dialog is not opened.
    for (int i = 0; i < TFrmArchiveControl::kMaxPlaces; ++i)
        if (f->fChannelSet.Has(i)) empty = false;
    int r = empty ? mrCancel : SelectPlaybackSources(f->fChannelSet);
    f->FormResize();
    if (r != mrOk) return r;
    f->exec();
    return mrCancel;
}

bool TFrmArchiveControl::event(QEvent* e) {
    bool r = QDialog::event(e);
    // Spontaneous show events come from the window system, for instance when a minimised window
    // returns, and must not repeat the set-up.
    if (e->type() == QEvent::Show && !e->spontaneous()) FormActivate();
    return r;
}

bool TFrmArchiveControl::eventFilter(QObject* o, QEvent* e) {
    if (o == bbtnSound && (e->type() == QEvent::MouseMove || e->type() == QEvent::Enter)) bbtnSoundMouseMove();
    if (o == pnlView && e->type() == QEvent::Resize) {
        // the panels follow the host box (it fills the view panel)
        TRecordsView* v = View();
        // The arranging is put off to the next turn of the event loop, when the layout has given
        // the host box its new size. The conditions are tested again there, since the view may
        // have changed by then.
        if (v && v->HostControl() == pbxMain) QTimer::singleShot(0, this, [this] {
            if (TRecordsView* w = View(); w && w->HostControl() == pbxMain) w->ArrangePanels();
        });
    }
    return QDialog::eventFilter(o, e);
}

// --- Set-up on activation ----------------------------------------------------------------------

void TFrmArchiveControl::FormActivate() {
    // Runs once per opening. ShowArchiveWindow and FormCloseQuery clear the flag, and other
    // methods use it to tell whether the measurements made here are valid.
    if (fActivated) return;
    fActivated = true;
    IArchiveStation* st = ArchiveStation();
    TRecordsView* view = View();
    const int count = std::min(st->ChannelCount(), kMaxPlaces);
    if (view) {
        if (st->ScreenDevision()) view->SetScreens(st->ScreenDevision());
        view->SetFont(font());
    }
    // 1.
    fResizeAllowed = true;
    // The height of the fixed parts, one button row and the window frame. The button loop below
    // adds to it for each row of channel buttons.
    fMinHeight = mxCalendar->height() + pnlPlayControl->height() + gbPlayTime->height() + bbtnChannel->y() +
                 bbtnChannel->height() + (frameGeometry().height() - height());
    fLastTimelineHeight = gbPlayTime->height();
    // 2.
    WaitProgressBar->setValue(0);
    WaitProgressBar->setMinimum(0);
    WaitProgressBar->setMaximum(std::max(0, count - 1));
    {
        QColor c = gbPlayTime->palette().color(QPalette::Window);
        // Flipping one bit shifts each colour part by 8, for example 240 to 248 or 248 to 240, so
        // the splitter handle stands out slightly from the panel on light and dark backgrounds
        // alike.
        c = QColor(c.red() ^ 0x08, c.green() ^ 0x08, c.blue() ^ 0x08);
        Splitter->setStyleSheet(QString("QSplitter::handle { background: %1; }").arg(c.name()));
    }
    UpdateFilterLabel();
    // 3. a group label per configured IP device, all hidden
    const int devices = std::min(st->DeviceRecordCount(), kMaxPlaces);
    while (static_cast<int>(fGroups.size()) < devices) fGroups.push_back(NewGroupLabel());
    for (QLabel* l : fGroups) l->hide();
    // 4. the channel buttons
    const bool byDevice = ChannelChoiceByIPDevice();
    bbtnChannel->setText("1");
    int counter = 0, group = 0, prevDevice = -1;
    const int bw = bbtnChannel->width(), bh = bbtnChannel->height();
    for (int i = 0; i < count; ++i) {
        TVAC_Abstract* ch = st->Channel(i);
        const bool in = fChannelSet.Has(i);
        if (ch) ch->PlayBackStop(true);
        if (!in) {
            // A channel left out of the new choice may still be in the view from an earlier
            // opening, so it is removed and loses its playback mark.
            if (view) view->RemoveChannel(i);
            fPlaySelected[static_cast<size_t>(i)] = false;
        }
        while (static_cast<int>(fButtons.size()) <= i) NewChannelButton();
        QToolButton* b = fButtons[static_cast<size_t>(i)];
        const int device = byDevice && in ? st->DeviceOfChannel(i) : -1;
        // Grouped by device, a button shows the channel's number within its device; otherwise it
        // shows the place. Both are counted from 1.
        b->setText(QString::number(device >= 0 ? st->DeviceChannelNumber(i) + 1 : i + 1));
        // A new group starts whenever the device differs from that of the chosen channel before
        // it.
        if (device >= 0 && device != prevDevice) {
            if (group > 0 && counter % 4 != 0) counter += 4;
            // Moves to the start of a row and leaves one row for the heading. The first group goes
            // from 0 to 4. After a first group of five the counter is 9, becomes 13 above and 16
            // here: the heading takes row 3 and the buttons start in row 4.
            counter = (counter / 4 + 1) * 4;
            while (static_cast<int>(fGroups.size()) <= group) fGroups.push_back(NewGroupLabel());
            QLabel* l = fGroups[static_cast<size_t>(group)];
            const int n = static_cast<int>(st->DeviceChannelPlaces(device).size());
            // One heading row plus the rows the buttons need, four to a row: 4 channels give 2
            // rows and 5 give 3.
            const int rows = n % 4 == 0 ? n / 4 + 1 : n / 4 + 2;
            l->setGeometry(3, ((counter - 4) / 4) * (bh + 2) + 9, 4 * (bw + 2) + 2, rows * (bh + 2) - 2);
            l->setText(QString::fromStdString(st->DeviceName(device)));
            l->show();
            l->raise();
            ++group;
            prevDevice = device;
        }
        // The unknown state differs from whatever LoadDay finds, so the first load sets the real
        // picture.
        fButtonStates[static_cast<size_t>(i)] = bsUnknown;
        b->setProperty("Tag", bsUnknown);
        b->setFocusPolicy(Qt::NoFocus);
        const std::string hint = SysName(ch);
        b->setToolTip(hint.empty() ? QString() : QString::fromStdString(hint));
        QIcon icon;
        icon.addPixmap(ButtonImage(1), QIcon::Normal);
        icon.addPixmap(ButtonImage(1), QIcon::Disabled);
        b->setIcon(icon);
        b->setVisible(in);
        b->setEnabled(in);
        // Four buttons to a row: with the usual 44 by 26 size, counter 5 lands at x = 46 + 5 = 51
        // and y = 28 + 5 = 33.
        b->move((counter % 4) * (bw + 2) + 5, (counter / 4) * (bh + 2) + 5);
        if (in) {
            b->raise();
            // The first button of each row adds that row to the minimum height.
            if (counter % 4 == 0) fMinHeight += bh + 2;
            ++counter;
            LabelDebug->move(5, b->y() + b->height() + 2);
        }
    }
    // Buttons are never removed from the list, so those beyond the present channel count are
    // hidden.
    for (int i = count; i < static_cast<int>(fButtons.size()); ++i) fButtons[static_cast<size_t>(i)]->hide();
    // 5.
    fMinWidth = 4 * pnlSelectDateCam->width();
    for (QWidget* w : std::initializer_list<QWidget*>{pnlPlayControl, pnlCameraButtons, gbPlayTime, Splitter}) w->show();
    {
        // the window system holds the minimum size as far as the screen allows
        const QScreen* sc = screen() ? screen() : QGuiApplication::primaryScreen();
        const QSize avail = sc ? sc->availableGeometry().size() : QSize(fMinWidth, fMinHeight);
        setMinimumSize(std::min(fMinWidth, avail.width()), std::min(fMinHeight, avail.height()) - (frameGeometry().height() - height()));
    }
    // 6.
    if (view) {
        view->SetTimelineImage(nullptr);
        view->SetTimelineImage(&imgRecTime->Image);
    }
    UnskinArchiveControl(pnlWait);
    // Only brings the buttons in line with the view's play state.
    bbtnPlayControlClick(nullptr);
    // 7.
    if (TSkinFace* sf = st->SkinFace()) {
        mxCalendar->Color = SkinColor(sf->CamWindowPColor);
        mxCalendar->DayNameColor = SkinColor(sf->CamWindowBColor);
        mxCalendar->DayFontColor = SkinColor(sf->CamWindowBAColor);
        mxCalendar->WeekColor = mxCalendar->DayNameColor;
        mxCalendar->WeekDaysFontColor = SkinColor(sf->CamWindowBAColor);
    }
    // 8.
    fLoadedDay = rtl::IncYear(mxCalendar->Date(), -1);
    // Tag counts calendar clicks that must not load a day; mxCalendarClick takes one off each
    // time.
    mxCalendar->Tag = 1;
    // The channel choice may differ from the last opening, so the remembered days are dropped and
    // the month is counted again.
    fDayCache.fill({});
    mxCalendar->SetDate(Today());
    mxCalendarClick();
    // 9.
    bbtnSoundClick(nullptr);
    bool sound = false;
    // The sound button is shown only if the current user group may hear the archive sound of at
    // least one place.
    if (gUser)
        for (int i = 0; i < kMaxPlaces; ++i)
            if (gUser->CurGroup().SoundSearchSet.Has(i)) sound = true;
    bbtnSound->setVisible(sound);
    FormResize();
}

// Appends to both lists, so the new button's index is the channel's place. Callers create buttons
// one after another until the place they need exists.
QToolButton* TFrmArchiveControl::NewChannelButton() {
    auto* b = new QToolButton(pnlCameraButtons);
    b->setObjectName(QString("bbtnChannel%1").arg(fButtons.size()));
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedSize(bbtnChannel->size());
    b->setToolButtonStyle(bbtnChannel->toolButtonStyle());
    b->setIconSize(bbtnChannel->iconSize());
    connect(b, &QToolButton::clicked, this, [this, b] { bbtnChannelClick(b); });
    fButtons.push_back(b);
    fButtonStates.push_back(bsUnknown);
    return b;
}

// The label is only returned here; the caller must add it to fGroups, whose size also gives the
// next label its name.
QLabel* TFrmArchiveControl::NewGroupLabel() {
    auto* l = new QLabel(pnlCameraButtons);
    l->setObjectName(QString("stGroup%1").arg(fGroups.size()));
    l->setFrameShape(stGroup->frameShape());
    l->setFrameShadow(stGroup->frameShadow());
    l->setAlignment(stGroup->alignment());
    l->setGeometry(stGroup->geometry());
    l->hide();
    return l;
}

QToolButton* TFrmArchiveControl::ChannelButton(int Place) const {
    return Place >= 0 && Place < static_cast<int>(fButtons.size()) ? fButtons[static_cast<size_t>(Place)] : nullptr;
}

// A place outside the list reads as unknown, so callers need no range test.
int TFrmArchiveControl::ButtonState(int Place) const {
    return Place >= 0 && Place < static_cast<int>(fButtonStates.size()) ? fButtonStates[static_cast<size_t>(Place)]
                                                                        : bsUnknown;
}

QLabel* TFrmArchiveControl::GroupLabel(int Index) const {
    return Index >= 0 && Index < static_cast<int>(fGroups.size()) ? fGroups[static_cast<size_t>(Index)] : nullptr;
}

void TFrmArchiveControl::SetChannelButtonState(int Place, int State) {
    if (Place < 0 || Place >= kMaxPlaces) return;
    QToolButton* b = ChannelButton(Place);
    if (!b) return;
    QIcon icon;
    icon.addPixmap(ButtonImage(State), QIcon::Normal);
    // The same picture is given for the disabled state, because Qt would otherwise make a greyed
    // version and hide the difference between the states.
    icon.addPixmap(ButtonImage(State), QIcon::Disabled);
    b->setIcon(icon);
    fButtonStates[static_cast<size_t>(Place)] = State;
    b->setProperty("Tag", State);
    b->update();
}

// --- Rights ----------------------------------------------------------------------------------

bool TFrmArchiveControl::CanSearch(int Place) const {
    // Two conditions have to hold: the user group includes this place for searching, and the
    // channel's source grants the viewing right.
    if (!gUser || !gUser->CurGroup().SearchSet.Has(Place)) return false;
    TVAC_Abstract* ch = ArchiveStation()->Channel(Place);
    return ch && ArchiveRight(ch->fSource, kArchiveView);
}

// Whether every channel of the view (Mask kArchiveCopy) or the active one holds the right.
bool TFrmArchiveControl::ViewRight(uint32_t Mask) const {
    TRecordsView* v = View();
    IArchiveStation* st = ArchiveStation();
    if (!v) return false;
    // Copying takes in the channels of the view, so a single one without the right refuses it, and
    // so does an empty view.
    if (Mask == kArchiveCopy) {
        if (v->ChannelCount() == 0) return false;
        for (int s = 0; s < v->ChannelCount(); ++s) {
            const TDayRecInfo* r = v->Slot(s);
            TVAC_Abstract* ch = r ? st->Channel(r->Channel) : nullptr;
            if (!ch || !ArchiveRight(ch->fSource, Mask)) return false;
        }
        return true;
    }
    TVAC_Abstract* ch = st->Channel(v->ActiveChannel());
    return ch && ArchiveRight(ch->fSource, Mask);
}

// --- Engine pause ---------------------------------------------------------------------------

bool TFrmArchiveControl::WaitEnginePaused(int Limit, bool Pump) {
    // Polls once a millisecond until the engine reports its pause or Limit milliseconds have
    // passed. It only waits: asking for the pause, and taking it back after a failure, is the
    // caller's part.
    IArchiveStation* st = ArchiveStation();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Limit);
    while (!st->IsPaused()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        // Pumping keeps the window alive but can also deliver clicks, so the caller raises fBusy
        // first. The calendar scan waits without pumping, since it runs inside a style callback.
        if (Pump) rtl::ProcessMessages();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Pumps messages when the last pump lies 100 ms back (or when forced): the progress moves
// ten times a second without every step paying for a repaint of the window.
void TFrmArchiveControl::PumpProgress(bool Force) {
    const auto now = std::chrono::steady_clock::now();
    if (!Force && now - fLastPump < std::chrono::milliseconds(100)) return;
    fLastPump = now;
    // -1 means that no progress was noted since the last pump, so the bar is left alone.
    if (fPendingProgress >= 0) WaitProgressBar->setValue(fPendingProgress);
    if (fPendingText) lblWait->setText(QString::fromStdString(*fPendingText));
    fPendingProgress = -1;
    fPendingText.reset();
    rtl::ProcessMessages();
}

// The progress bar repaints at once on every change: a step only notes its progress, the
// next pump shows it.
void TFrmArchiveControl::SetProgress(int Position, const std::string& Text) {
    fPendingProgress = Position;
    fPendingText = Text;
}

void TFrmArchiveControl::ShowStatus(const std::string& Key) {
    // The key itself is shown when the language file has no text for it; an empty text hides the
    // label.
    std::string text = gInterface ? gInterface->ReadMessageTextDef(Key, Key) : Key;
    lblArchiveStatus->setText(LangToQt(text));
    lblArchiveStatus->setVisible(!text.empty());
}

// --- Calendar ------------------------------------------------------------------------------

void TFrmArchiveControl::mxCalendarGetItemStyle(rtl::TDateTime Date, QFont& Font, QColor& FontColor,
                                                QColor& Background) {
    // The calendar asks for the style of its days one by one, and the month's record scan is built
    // on that. It relies on the days coming in order: the 1st opens the scan and the last day
    // closes it. Results go to fDayCache, so later repaints only read them.
    IArchiveStation* st = ArchiveStation();
    TSkinFace* sf = st->SkinFace();
    const QColor dim = SkinColor(sf ? sf->CamWindowBColor : 0x808080);
    int y = 0, m = 0, d = 0;
    rtl::DecodeDate(Date, y, m, d);
    // Days of the neighbouring months are dimmed and are neither counted nor cached.
    if (m != mxCalendar->Month() || y != mxCalendar->Year()) {
        FontColor = dim;
        return;
    }
    const int last = rtl::DaysInMonth(y, m);
    TDayCacheEntry& e = fDayCache[static_cast<size_t>(d - 1)];
    // Each day of the month has a slot, day 5 in slot 4. A slot that holds another date has not
    // been counted yet.
    if (e.Date != Date) {
        if (d == 1) {
            // the first day of the month opens the scan; the wait panel comes up before the
            // engine is paused, so the engine stays paused only while the days are counted
            fScanDropped = false;
            fScanTookPause = false;
            fScanToday = Today();
            fLastPump = std::chrono::steady_clock::now();  // the loop ran just now
            // Calendar clicks, channel clicks and closing are refused until the scan has ended.
            ++fBusy;
            fDayCache.fill({});
            ShowWaitPanel(mxCalendar, 0, last);
            // An engine that is already paused, or not running, needs no pause; fScanTookPause
            // then stays false and the end of the scan leaves the engine as it was.
            if (st->EngineRunning() && !st->IsPaused()) {
                st->SetPaused(true);
                fScanTookPause = true;
                // If the engine does not pause in time, the scan is dropped and what was begun is
                // undone here. The month's days stay uncached, so a later repaint that starts
                // again at day 1 makes a new attempt.
                if (!WaitEnginePaused(fScanPauseLimit, false)) {
                    st->SetPaused(false);
                    fScanTookPause = false;
                    fScanDropped = true;
                    --fBusy;
                    ShowWaitPanel(nullptr, 0, 0);
                    ShowStatus("DlgArchiveEngineBusy");
                }
            }
            if (!fScanDropped) lblArchiveStatus->hide();
        }
        if (!fScanDropped) {
            bool has = false;
            // Counts up to and including tomorrow: on 10 March the 11th is still asked, the 12th
            // is not and is cached as empty.
            if (Date <= fScanToday + 1) {
                // The first channel with a record settles the day, and the others are not asked.
                for (int i = 0; i < std::min(st->ChannelCount(), kMaxPlaces) && !has; ++i) {
                    if (!fChannelSet.Has(i)) continue;
                    TVAC_Abstract* ch = st->Channel(i);
                    if (ch && ch->CountRecords(Date, 0) > 0) {
                        has = true;
                        mxCalendar->Tag = 1;
                    }
                }
            }
            e.Date = Date;
            e.HasRecords = has;
            // The text shown looks like "Please wait: 05-03-2024".
            SetProgress(d, rtl::Format("%s: %.2d-%.2d-%.4d", fWaitText, d, m, y));
            PumpProgress(false);
        }
        if (d == last) {
            // Resumes the engine only if this scan was the one to pause it.
            if (fScanTookPause) st->SetPaused(false);
            fScanTookPause = false;
            // The panel is hidden only if it still lies over the calendar, because pumped messages
            // may have led to its being placed elsewhere.
            if (pnlWait->isVisible() && pnlWait->parentWidget() == mxCalendar->parentWidget() &&
                pnlWait->geometry() == mxCalendar->geometry())
                ShowWaitPanel(nullptr, 0, 0);
            // A dropped scan has lowered the counter already; doing it again would release
            // somebody else's hold.
            if (fBusy > 0 && !fScanDropped) --fBusy;
            fScanDropped = false;
        }
    }
    if (e.Date == Date && e.HasRecords) {
        Font.setBold(true);
        FontColor = palette().color(QPalette::WindowText);
        // The selected date keeps its own background; the other days with records get the skin's
        // colour.
        if (Date != mxCalendar->Date()) Background = SkinColor(sf ? sf->CamWindowBAColor : 0xC0C0C0);
    } else {
        FontColor = dim;
    }
}

void TFrmArchiveControl::mxCalendarClick() {
    if (fBusy > 0) return;
    // Decided before Tag is lowered: a click that finds Tag at 1 brings it to 0 and loads nothing,
    // and the next click on another day loads.
    const bool load = mxCalendar->Date() != fLoadedDay && mxCalendar->Tag == 0;
    if (mxCalendar->Tag > 0) --mxCalendar->Tag;
    if (load) LoadDay();
}

void TFrmArchiveControl::LoadDay() {
    // Loads the calendar's day in two passes. With the engine paused, each channel is asked for
    // records and its button set; with the former pause state restored, the channels marked for
    // playback are searched into the view. The time-line image is detached in between and painted
    // once at the end.
    IArchiveStation* st = ArchiveStation();
    TRecordsView* view = View();
    if (!view) return;
    const int count = std::min(st->ChannelCount(), kMaxPlaces);
    const rtl::TDateTime before = fLoadedDay;
    const rtl::TDateTime day = mxCalendar->Date();
    fLastPump = std::chrono::steady_clock::now();  // the loop ran just now
    // The waits and searches below pump messages, so a click or a close request could otherwise
    // enter in the middle of the load.
    ++fBusy;
    // 1.
    fLoadedDay = day;
    ShowWaitPanel(pnlCameraButtons, 0, count - 1);
    // 2.
    const bool was = st->IsPaused();
    st->SetPaused(true);
    if (!WaitEnginePaused(fLoadPauseLimit, true)) {
        // On a timeout the former pause state and the former day are put back, so that clicking
        // the same day again makes another attempt.
        st->SetPaused(was);
        fLoadedDay = before;
        ShowWaitPanel(nullptr, 0, 0);
        ShowStatus("DlgArchiveEngineBusy");
        --fBusy;
        return;
    }
    lblArchiveStatus->hide();
    // 3.
    for (int v = 0; v < count; ++v) {
        if (!fChannelSet.Has(v)) continue;
        TVAC_Abstract* ch = st->Channel(v);
        bool& flag = fPlaySelected[static_cast<size_t>(v)];
        // A mark for playback carries over from the day before, but only while the user may still
        // search the channel.
        flag = flag && CanSearch(v);
        SetProgress(v, rtl::Format("%s: %s", fWaitText, SysName(ch)));
        QToolButton* b = ChannelButton(v);
        int state;
        // days after tomorrow hold no records: they are not asked
        if (!ch || day > Today() + 1 || ch->CountRecords(day, 0) < 1) {
            state = bsNoRecords;
            // A marked channel stays clickable even without records, so that it can be taken out
            // of playback.
            if (b) b->setEnabled(flag);
        } else {
            state = flag ? bsChosen : bsHasRecords;
            if (b) b->setEnabled(CanSearch(v));
        }
        // The icon is made anew only when the state has changed.
        if (state != ButtonState(v)) SetChannelButtonState(v, state);
        PumpProgress(false);
    }
    // 4.
    st->SetPaused(was);
    // 5.
    view->SetTimelineImage(nullptr);
    // The period reaches 15 minutes past both ends of the day: for 5 March it runs from 23:45 on
    // the 4th to 00:15 on the 6th.
    view->SetPeriod(rtl::IncMilliSecond(day, -15 * 60 * 1000), rtl::IncMilliSecond(day + 1, 15 * 60 * 1000));
    // 6.
    bool any = false;
    for (int v = 0; v < count; ++v) {
        // Only marked channels are searched. With none marked the time-line panel is not shown and
        // the host control is left as it is.
        if (!fPlaySelected[static_cast<size_t>(v)]) continue;
        TVAC_Abstract* ch = st->Channel(v);
        if (!ch) continue;
        // the wait panel covers the time line from the first search on; each search
        // starts its bar again
        if (!any) ShowWaitPanel(imgRecTime, 0, 100);
        WaitProgressBar->setRange(0, 100);
        WaitProgressBar->setValue(0);
        lblWait->setText(QString::fromStdString(fWaitText));
        ch->SearchRecords(view, fBar.get(), fWaitLabel.get());
        PumpProgress(false);
        any = true;
    }
    // 7.
    if (any) {
        view->SetHostControl(pbxMain);
        view->ArrangePanels();
    }
    // 8.
    view->SetTimelineImage(&imgRecTime->Image);
    // The searches could not draw while the image was detached, so the finished result is painted
    // here.
    PaintTimelineNow();
    ShowWaitPanel(nullptr, 0, 0);
    bbtnTimeClick(nullptr);
    // Comes after the time-line refresh because both set the download button, and this one also
    // takes the play state into account.
    bbtnPlayControlClick(nullptr);
    --fBusy;
}

// --- Channel buttons -------------------------------------------------------------------------

void TFrmArchiveControl::bbtnChannelClick(QToolButton* Sender) {
    // A click switches a channel between having records and being chosen for playback, and
    // searches it into the view or removes it. The former state is kept so that a failed step can
    // be taken back.
    if (!pnlCameraButtons->isEnabled() || fBusy > 0) return;
    const auto it = std::find(fButtons.begin(), fButtons.end(), Sender);
    if (it == fButtons.end()) return;
    // The position in fButtons is the channel's place.
    const int i = static_cast<int>(it - fButtons.begin());
    IArchiveStation* st = ArchiveStation();
    TRecordsView* view = View();
    TVAC_Abstract* ch = st->Channel(i);
    if (!view || !ch) return;
    ++fBusy;
    fLastPump = std::chrono::steady_clock::now();
    const int old = ButtonState(i);
    const bool oldFlag = fPlaySelected[static_cast<size_t>(i)];
    // Tells a channel added by this click from one that was there before, so a failed search
    // removes only the former.
    const bool wasInView = view->FindChannelSlot(i) >= 0;
    int state;
    if (old == bsHasRecords && CanSearch(i)) {
        state = bsChosen;
        fPlaySelected[static_cast<size_t>(i)] = true;
    } else if (old == bsChosen) {
        state = bsHasRecords;
        fPlaySelected[static_cast<size_t>(i)] = false;
    } else {
        // Reached for a channel without records, of unknown state, or no longer open to the user:
        // the button is switched off and the channel leaves the view.
        Sender->setEnabled(false);
        state = bsNoRecords;
        fPlaySelected[static_cast<size_t>(i)] = false;
    }
    SetChannelButtonState(i, state);
    bool ok;
    if (state == bsChosen && CanSearch(i)) {
        ShowWaitPanel(imgRecTime, 0, 100);
        rtl::ProcessMessages();
        lblWait->setText(QString::fromStdString(fWaitText));
        ok = ch->SearchRecords(view, fBar.get(), fWaitLabel.get());
        // a channel whose search failed does not stay in the view without records
        if (!ok && !wasInView) view->RemoveChannel(i);
    } else {
        ok = view->RemoveChannel(i);
    }
    // When the search or the removal fails, picture and playback mark return to what they were
    // before the click.
    if (!ok) {
        SetChannelButtonState(i, old);
        fPlaySelected[static_cast<size_t>(i)] = oldFlag;
    }
    // With no channel left, starting and ending the selection at the cursor reduces it to zero
    // length.
    if (view->ChannelCount() == 0) {
        view->StartSelection(view->Cursor());
        view->ExtendSelection(view->Cursor());
    }
    PaintTimelineNow();
    ShowWaitPanel(nullptr, 0, 0);
    bbtnTimeClick(nullptr);
    view->SetHostControl(pbxMain);
    view->ArrangePanels();
    bbtnPlayControlClick(nullptr);
    pnlCameraButtons->setEnabled(true);
    --fBusy;
}

// --- Time line -----------------------------------------------------------------------------

void TFrmArchiveControl::PaintTimelineNow() {
    // The view paints into the image only if it is attached; the widget is asked to redraw in
    // either case.
    if (TRecordsView* v = View(); v && v->TimelineImage() == &imgRecTime->Image) v->PaintTimeline();
    imgRecTime->update();
}

// Zooms or scrolls for one of the four buttons and then works out which moves remain. With a null
// sender only the second part runs.
void TFrmArchiveControl::bbtnTimeClick(QObject* Sender) {
    TRecordsView* v = View();
    if (!v) return;
    if (Sender == bbtnTimeZoomIn) v->Zoom(25);
    else if (Sender == bbtnTimeZoomOut) v->Zoom(-25);
    else if (Sender == bbtnTimeScrollStart) v->Scroll(-30);
    else if (Sender == bbtnTimeScrollEnd) v->Scroll(30);
    imgRecTime->update();
    bbtnTimeZoomIn->setEnabled(v->ChannelCount() > 0);
    // Scrolling is offered while the visible range has not reached that end of the period. Zooming
    // out needs room on at least one side, so a view that spans the whole period allows none of
    // the three.
    bbtnTimeScrollStart->setEnabled(v->ViewStart() != v->PeriodFrom());
    bbtnTimeScrollEnd->setEnabled(v->ViewEnd() != v->PeriodTo());
    bbtnTimeZoomOut->setEnabled(bbtnTimeScrollStart->isEnabled() || bbtnTimeScrollEnd->isEnabled());
    bbtnDownLoad->setEnabled(v->HasSelection() && v->ChannelCount() > 0 && !v->Filter().TimeSelOn &&
                             ViewRight(kArchiveCopy));
}

// A double click moves the cursor; a single left press begins a selection, but only while playback
// is stopped. Times outside the loaded period have no effect in either case.
void TFrmArchiveControl::imgRecTimeMouseDown(Qt::MouseButton Button, int X, bool DoubleClick) {
    TRecordsView* v = View();
    if (!v) return;
    const rtl::TDateTime t = v->TimeAtPosition(X);
    const bool inside = t >= v->PeriodFrom() && t <= v->PeriodTo();
    if (DoubleClick && inside) {
        const bool playing = v->PlayState() == rvPlaying;
        // Playback is stopped before the cursor moves and goes on afterwards only if a shown
        // channel has a record at the new time.
        if (playing) v->StopPlay();
        v->SetCursorTime(t);
        bool any = false;
        for (int s = 0; s < v->ChannelCount() && !any; ++s) {
            const TDayRecInfo* r = v->Slot(s);
            if (!r || !r->Panel) continue;
            // A fresh copy of the cursor for each channel, since the search may change the time
            // passed to it.
            rtl::TDateTime at = v->Cursor();
            TRecordEntry e;
            any = v->FindRecordAt(r->Channel, at, e, 0);
        }
        bbtnPlay->setEnabled(any);
        if (playing && bbtnPlay->isEnabled()) v->StartPlay(0);
    } else if (Button == Qt::LeftButton && v->PlayState() == rvStopped && inside) {
        v->StartSelection(t);
    }
    imgRecTime->update();
}

void TFrmArchiveControl::imgRecTimeMouseMove(Qt::MouseButtons Buttons, int X) {
    TRecordsView* v = View();
    if (!v) return;
    const rtl::TDateTime t = v->TimeAtPosition(X);
    // Dragging extends the selection under the same conditions as starting it: playback stopped
    // and a time within the period.
    if ((Buttons & Qt::LeftButton) && v->PlayState() == rvStopped && t >= v->PeriodFrom() && t <= v->PeriodTo())
        v->ExtendSelection(t);
    bbtnDownLoad->setEnabled(v->HasSelection() && v->ChannelCount() > 0 && ViewRight(kArchiveCopy));
    imgRecTime->update();
}

void TFrmArchiveControl::wheelEvent(QWheelEvent* e) {
    TRecordsView* v = View();
    if (!v) return;
    const QPoint p = e->position().toPoint();
    const int delta = e->angleDelta().y();
    // Only the direction of the wheel counts, not its distance: a delta of 120 and one of 240 both
    // give -1, a negative delta gives 1.
    if (delta != 0) v->ZoomPlayback(TPoint{p.x(), p.y()}, delta > 0 ? -1 : 1);
    e->accept();
}

// --- Play controls --------------------------------------------------------------------------

void TFrmArchiveControl::RefreshPlayButtons(uint8_t s) {
    TRecordsView* v = View();
    const int32_t active = v ? v->ActiveChannel() : -1;
    // These are the starting states for the given play state; bbtnPlayControlClick changes some of
    // them again once the command has run.
    bbtnStop->setEnabled(s == rvPlaying);
    bbtnPlay->setEnabled(s == rvStopped || s == rvPaused || s == rvStepping);
    bbtnPause->setEnabled(s == rvPlaying);
    bbtnNextFrame->setEnabled(s == rvPaused || s == rvStepping);
    bbtnSound->setEnabled(active >= 0 && ViewRight(kArchiveSound));
    const bool records = v && active >= 0 && v->GetRecordCount(active) > 0;
    bbtnGotoBegin->setEnabled(records);
    bbtnGotoEnd->setEnabled(records);
    bbtnTimeMarkSet->setEnabled(records);
    // A mark of 0 means none was set. A mark from another day is kept but cannot be used until the
    // calendar is back on that day.
    bbtnTimeMarkBack->setEnabled(fTimeMark != 0 && rtl::DateOf(fTimeMark) == mxCalendar->Date());
    bbtnPrevFrame->setEnabled(false);
    bbtnRevPlay->setEnabled(false);
    bbtnPrint->setEnabled(false);
}

// Finds where the jump buttons lead. Inside a record it is that record's begin or end: in one from
// 10:00 to 10:05, backwards gives 10:00. Between records it is the time the search finds in that
// direction. False means there is nowhere to go.
bool TFrmArchiveControl::GotoTarget(int Direction, rtl::TDateTime& Target) {
    TRecordsView* v = View();
    if (!v || v->ActiveChannel() < 0) return false;
    const rtl::TDateTime t = v->Cursor();
    rtl::TDateTime at = t;
    TRecordEntry e;
    if (v->FindRecordAt(v->ActiveChannel(), at, e, 0)) {
        Target = Direction < 0 ? e.Begin : e.End;
        // Already on the edge, the target moves 100 ms beyond it so that the jump can leave the
        // record: 10:00:00.000 backwards becomes 09:59:59.900.
        if (rtl::MilliSecondsBetween(Target, t) == 0) Target = rtl::IncMilliSecond(Target, 100 * Direction);
    } else {
        // The failed search may have changed the time, so the second one starts from the cursor
        // again.
        at = t;
        if (!v->FindRecordAt(v->ActiveChannel(), at, e, Direction)) return false;
        Target = at;
    }
    return rtl::MilliSecondsBetween(Target, t) != 0;
}

// Handles the play buttons in three steps: set them for the state before the click, carry out the
// command with its own corrections, then set the remaining controls for the state after it. The
// timer and other methods pass null to skip the middle step.
void TFrmArchiveControl::bbtnPlayControlClick(QObject* Sender) {
    TRecordsView* v = View();
    const uint8_t s = v ? v->PlayState() : rvNoRecords;
    RefreshPlayButtons(s);
    if (v && Sender) {
        if (Sender == bbtnPlay) {
            v->StartPlay(0);
            // Leaving single-step mode restores the speed that Pause had put aside. Setting the
            // slider also passes that speed to the view through its change signal.
            if (s == rvStepping) {
                trbarSetPlaySpeed->setValue(fSpeedTag);
                fSpeedTag = 0;
            }
            const bool started = v->PlayState() == rvPlaying;
            bbtnStop->setEnabled(started);
            bbtnPause->setEnabled(started);
            bbtnPlay->setEnabled(!started);
            // Channels and days cannot be changed during playback; Stop releases both again.
            pnlCameraButtons->setEnabled(!started);
            mxCalendar->setEnabled(!started);
        } else if (Sender == bbtnStop) {
            // Play states below rvPlaying have nothing to stop and count as success, so this
            // depends on the order of the state values.
            const bool ok = s < rvPlaying ? true : v->StopPlay();
            bbtnPlay->setEnabled(ok);
            pnlCameraButtons->setEnabled(ok);
            mxCalendar->setEnabled(ok);
            bbtnPause->setEnabled(v->PlayState() == rvPlaying);
        } else if (Sender == bbtnPause) {
            // The same button pauses and resumes: if the view was already paused, false is passed.
            const bool ok = v->PausePlay(s != rvPaused);
            bbtnStop->setEnabled(v->PlayState() == rvPlaying);
            bbtnPause->setEnabled(ok);
            if (ok) {
                // The speed is remembered and the slider goes to 0, normal speed, for stepping
                // through frames.
                fSpeedTag = trbarSetPlaySpeed->value();
                trbarSetPlaySpeed->setValue(0);
            }
            bbtnNextFrame->setEnabled(v->PlayState() == rvPaused);
        } else if (Sender == bbtnNextFrame) {
            v->StepFrame(1);
            bbtnPause->setEnabled(false);
            bbtnPlay->setEnabled(true);
            // When the step ended in the stopped state, the Stop branch is run as well to release
            // the channel buttons and the calendar.
            if (v->PlayState() == rvStopped) bbtnPlayControlClick(bbtnStop);
        } else if (Sender == bbtnGotoBegin || Sender == bbtnGotoEnd) {
            const int dir = Sender == bbtnGotoBegin ? -1 : 1;
            const bool playing = v->PlayState() == rvPlaying;
            if (playing) v->StopPlay();
            rtl::TDateTime target = 0;
            if (GotoTarget(dir, target)) {
                v->SetCursorTime(target);
                v->StartPlay(dir);
                bbtnPlay->setEnabled(true);
            }
            // Playback goes on only if it was running before the jump.
            if (playing && bbtnPlay->isEnabled()) v->StartPlay(0);
        } else if (Sender == bbtnTimeMarkSet) {
            fTimeMark = v->Cursor();
        } else if (Sender == bbtnTimeMarkBack) {
            const bool playing = v->PlayState() == rvPlaying;
            if (playing) v->StopPlay();
            v->SetCursorTime(fTimeMark);
            if (playing) v->StartPlay(0);
        }
        imgRecTime->update();
    }
    // Read again, because the command above may have changed the state.
    const uint8_t now = v ? v->PlayState() : rvNoRecords;
    bbtnDownLoad->setEnabled(now == rvStopped && v && v->HasSelection() && !v->Filter().TimeSelOn &&
                             ViewRight(kArchiveCopy));
    trbarSetPlaySpeed->setEnabled(now == rvStopped || now == rvPlaying);
    lblPlaySpeedInfo->setEnabled(trbarSetPlaySpeed->isEnabled());
    bbtnTimeFilter->setEnabled(now == rvNoRecords || now == rvStopped);
    // The list shows the records of a single channel, so the view must hold exactly one.
    bbtnTimeRecList->setEnabled(bbtnTimeFilter->isEnabled() && v && v->ChannelCount() == 1);
}

std::string TFrmArchiveControl::SpeedLabel(int p) {
    // The value is an exponent of two: -2 gives "1/4", 0 gives "1x" and 3 gives "8x".
    if (p < 0) return rtl::Format("1/%d", 1 << -p);
    return rtl::Format("%dx", 1 << p);
}

void TFrmArchiveControl::trbarSetPlaySpeedChange(QObject* Sender) {
    const int p = trbarSetPlaySpeed->value();
    const std::string label = SpeedLabel(p);
    lblPlaySpeedInfo->setText(QString::fromStdString(label));
    trbarSetPlaySpeed->setToolTip(QString::fromStdString(rtl::Format("%s %s", fSpeedHint, label)));
    // With a null sender only the texts are brought up to date; the view's speed stays as it is.
    if (Sender)
        if (TRecordsView* v = View()) v->SetPlaySpeed(p);
}

// --- Timer ---------------------------------------------------------------------------------

void TFrmArchiveControl::TimerCheckTimer() {
    // Ticks also arrive while the form is hidden, as it is kept between openings; they do nothing
    // then.
    if (!isVisible()) return;
    bbtnPlayControlClick(nullptr);
    TRecordsView* v = View();
    IArchiveStation* st = ArchiveStation();
    const uint8_t s = v ? v->PlayState() : rvNoRecords;
    TVAC_Abstract* active = v ? st->Channel(v->ActiveChannel()) : nullptr;
    // A snapshot needs the active channel to have reached the view's own state, besides the right
    // to capture.
    bbtnCapture->setEnabled((s == rvPlaying || s == rvPaused || s == rvStepping) && active && active->fPlayState == s &&
                            ViewRight(kArchiveCapture));
    imgRecTime->update();
    if (!LabelDebug->isVisible() || !v || st->ChannelCount() <= 0) return;
    if (s == rvStopped || s == rvPlaying) v->PlayTick();
    const rtl::TDateTime cursor = v->Cursor();
    int64_t step = 1000;
    // The interval grows with the speed: 1000 ms up to normal speed and 8000 ms of recorded time
    // at speed 3.
    if (v->Speed() >= 1) step = 1000ll << v->Speed();
    // Outside playback, or once the cursor has moved a whole interval, the debug text starts
    // afresh; in between, each tick adds its lines to the text.
    const bool restart = s != rvPlaying || std::llabs(rtl::MilliSecondsBetween(cursor, fDebugCursor)) >= step;
    std::string lines;
    for (int i = 0; i < st->ChannelCount(); ++i) {
        TVAC_Abstract* ch = st->Channel(i);
        rtl::TDateTime t = 0;
        if (ch && ch->GetPlayBackTime(t, 0))
            lines = rtl::Format("%s\r\n%s=%s", lines, SysName(ch), FormatStamp(t, false));
    }
    if (restart) {
        fDebugCursor = cursor;
        fDebugText = rtl::Format("%s\r\n%s", FormatStamp(cursor, true), lines);
    } else {
        fDebugText += lines;
    }
    LabelDebug->setText(LangToQt(fDebugText));
}

// --- Snapshot, sound, filter, list, download -----------------------------------------------

void TFrmArchiveControl::miCaptureSetPathClick(QObject* Sender) {
    // With a sender the folder is asked for first; with null only the check and its warning run. A
    // cancelled choice is empty and leaves the former folder in place.
    if (Sender) {
        std::string chosen = BrowseForFolder ? BrowseForFolder(miCaptureSetPath->text().toStdString(), fSnapshotFolder)
                                             : std::string();
        if (!chosen.empty()) fSnapshotFolder = chosen;
    }
    // With an error code the test reports an unreadable path as false instead of throwing.
    std::error_code ec;
    if (fSnapshotFolder.empty() || !std::filesystem::is_directory(fSnapshotFolder, ec)) {
        if (gInterface) gInterface->ShowMessageKey("DlgArchiveNeedCapturePath", TMsgDlgType::mtWarning, mbOK);
    }
}

void TFrmArchiveControl::bbtnCaptureClick() {
    TRecordsView* v = View();
    std::error_code ec;
    if (!fSnapshotFolder.empty() && std::filesystem::is_directory(fSnapshotFolder, ec)) {
        TVAC_Abstract* ch = v ? ArchiveStation()->Channel(v->ActiveChannel()) : nullptr;
        if (ch && ViewRight(kArchiveCapture)) {
            std::string name;
            ch->CapturePicture(VIEW_PLAYBACK, fSnapshotFolder, name, "bmp");
        }
        return;
    }
    // Reached when no usable folder is set: the null sender shows the warning without opening the
    // folder choice.
    miCaptureSetPathClick(nullptr);
}

void TFrmArchiveControl::bbtnSoundClick(QObject* Sender) {
    IArchiveStation* st = ArchiveStation();
    if (Sender) {
        // Each switch also clears the audio channel, so no former channel stays chosen, and
        // switching off closes the volume control.
        st->SetSoundOn(!st->SoundOn());
        if (!st->SoundOn()) ShowVolumeControl(nullptr, nullptr);
        st->SetAudioChannel(nullptr, VIEW_NONE);
    }
    bbtnSound->setIcon(SoundImage(st->SoundOn() ? 1 : 0));
}

void TFrmArchiveControl::bbtnSoundMouseMove() {
    IArchiveStation* st = ArchiveStation();
    // The volume control opens on hovering, but only while sound is on and a channel is selected
    // for it.
    if (st->SoundOn() && st->AudioChannel()) ShowVolumeControl(st->AudioChannel(), bbtnSound);
}

void TFrmArchiveControl::UpdateFilterLabel() {
    TRecordsView* v = View();
    bool on = false;
    if (v) {
        const TPlaybackFilter& f = v->Filter();
        // The notice appears only for a filter that leaves something out. A time selection whose
        // length equals its step covers everything, so 10 of 10 does not count while 5 of 10 does.
        on = (f.KindsOn && f.Kinds != 0) || (f.TimeSelOn && f.Length < f.Step);
    }
    lblAtiveFilter->setText(on ? QString::fromStdString(fFilterNotice) : QString());
}

void TFrmArchiveControl::bbtnTimeFilterClick() {
    TRecordsView* v = View();
    if (!v) return;
    const TPlaybackFilter old = v->Filter();
    TPlaybackFilter f = old;
    if (EditPlaybackFilter(f, bbtnTimeFilter) != mrOk) return;
    v->SetFilter(f);
    UpdateFilterLabel();
    // Values of a part that is switched off do not count: a new step length with the time
    // selection off causes no reload.
    bool changed = (old.KindsOn != 0) != (f.KindsOn != 0) || (old.TimeSelOn != 0) != (f.TimeSelOn != 0) ||
                   (f.KindsOn && f.Kinds != old.Kinds) || (f.TimeSelOn && (f.Step != old.Step || f.Length != old.Length));
    if (changed) {
        // Moving the loaded day away and clearing Tag lets the click below pass both of its tests
        // and load the day again with the new filter.
        fLoadedDay = rtl::IncYear(fLoadedDay, -1);
        mxCalendar->Tag = 0;
        mxCalendarClick();
    }
}

void TFrmArchiveControl::bbtnTimeRecListClick() {
    // Takes the first channel marked for playback.
    for (int i = 0; i < kMaxPlaces; ++i)
        if (fPlaySelected[static_cast<size_t>(i)]) {
            ShowChannelRecordList(i);
            return;
        }
}

void TFrmArchiveControl::bbtnDownLoadClick() {
    ShowDownloadFiles();
}

// --- Wait panel -----------------------------------------------------------------------------

void TFrmArchiveControl::ShowWaitPanel(QWidget* Control, int Min, int Max) {
    // With a control, the panel is laid over it and the working panels are disabled; with null it
    // is hidden and they are enabled again. Negative limits become 0, as for a count of no
    // channels.
    Min = std::max(0, Min);
    Max = std::max(0, Max);
    if (Control) {
        QWidget* parent = Control->parentWidget() ? Control->parentWidget() : this;
        // The panel moves to the covered control's parent so that both geometries use the same
        // coordinates. Changing the parent hides a widget, hence the show() below.
        if (pnlWait->parentWidget() != parent) pnlWait->setParent(parent);
        pnlWait->setGeometry(Control->geometry());
        // Progress noted for the work before must not appear on the new range, while a waiting
        // text is still shown.
        fPendingProgress = -1;
        if (fPendingText) lblWait->setText(QString::fromStdString(*fPendingText));
        fPendingText.reset();
        WaitProgressBar->setMinimum(Min);
        WaitProgressBar->setMaximum(Max);
        WaitProgressBar->setValue(Min);
        if (Control == imgRecTime) imgRecTime->hide();
        pnlWait->raise();
        pnlWait->show();
        // Drawn at once, since the work that follows may not return to the event loop for some
        // time.
        pnlWait->repaint();
        lblWait->repaint();
    } else {
        pnlWait->hide();
        imgRecTime->show();
    }
    const bool on = Control == nullptr;
    for (QWidget* w : std::initializer_list<QWidget*>{gbPlayTime, pnlCameraButtons, pnlPlayControl, pnlSelectDateCam})
        w->setEnabled(on);
    // the wait panel itself stays readable over a disabled panel
    pnlWait->setEnabled(true);
    // a short work ends before anything is pumped: the panel shows only on a longer one
    PumpProgress(false);
}

// --- Geometry and closing --------------------------------------------------------------------

bool TFrmArchiveControl::FormCanResize(int NewWidth, int NewHeight) const {
    return fResizeAllowed && NewHeight > fMinHeight && NewWidth > fMinWidth;
}

void TFrmArchiveControl::FormResize() {
    SplitterMoved();
    const bool low = height() < fMinHeight;
    // The notice sits 20 pixels inside the view panel and is at most 60 pixels high.
    pnlLoWinSize->setGeometry(pnlView->geometry().adjusted(20, 20, -20, 0).intersected(
        QRect(pnlView->x() + 20, pnlView->y() + 20, std::max(0, pnlView->width() - 40), 60)));
    // Before activation the minimum height has not been measured for this opening, so the notice
    // stays hidden.
    pnlLoWinSize->setVisible(low && fActivated);
    if (low) pnlLoWinSize->raise();
}

bool TFrmArchiveControl::SplitterCanResize(int h) {
    const int m = bbtnTimeScrollStart->geometry().bottom() + 1 + pnlTimeControl->y() + bbtnTimeScrollStart->y() -
                  (bbtnTimeZoomIn->geometry().bottom() + 1);
    // The height must exceed the margin m and leave as much for the rest. With a minimum height of
    // 600, a last height of 120 and m at 60, heights between 60 and 420 are accepted.
    if (!(m < h && h < fMinHeight - fLastTimelineHeight - m)) return false;
    // The time line is part of the minimum height, so the two change together: going from 120 to
    // 150 adds 30.
    fMinHeight += h - fLastTimelineHeight;
    fLastTimelineHeight = h;
    return true;
}

void TFrmArchiveControl::SplitterMoved() {
    TRecordsView* v = View();
    // Resize events also arrive before activation, when the layout is not ready for arranging
    // panels.
    if (!v || !fActivated) return;
    PaintTimelineNow();
    if (v->HostControl() == pbxMain || v->ChannelCount() > 0) {
        v->SetHostControl(pbxMain);
        v->ArrangePanels();
    }
}

void TFrmArchiveControl::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    FormResize();
}

bool TFrmArchiveControl::FormCloseQuery() {
    TRecordsView* v = View();
    const uint8_t s = v ? v->PlayState() : rvNoRecords;
    // Closing is refused during long work and while playback runs, is paused or is stepping.
    // Success also clears fActivated, so the next showing sets the window up again.
    if (fBusy > 0 || (s != rvNoRecords && s != rvStopped)) return false;
    fActivated = false;
    return true;
}

void TFrmArchiveControl::closeEvent(QCloseEvent* e) {
    if (!FormCloseQuery()) {
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

// Escape reaches the dialog here without a close event, so the same question has to be asked.
void TFrmArchiveControl::reject() {
    if (FormCloseQuery()) QDialog::reject();
}
