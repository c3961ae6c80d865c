/*
 * Runs the channel settings dialog on one channel at a time. PrepareChannelParams copies the
 * channel's values into the kept form, ExecModal spins its own event loop, and FinishChannelParams
 * saves or restores and then releases the channel; ShowChannelParams calls the three in that
 * order. In between, slider and name edits go straight to the channel, while the PTZLink text is
 * written when OK is clicked. fChannel marks a session in progress, and fShown tells a user's
 * slider move from one made by code.
 */
#include "ui/DlgChParam.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QEventLoop>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

#include "core/TInterface.h"
#include "core/TUser.h"
#include "ipdevices/SysIPDevice.h"
#include "ipdevices/TVACIP_Abstract.h"
#include "platform/rtl/Format.h"
#include "ui/ControlMaker.h"
#include "ui/FrmMain.h"
#include "ui/LocalizedForm.h"
#include "ui/MainSystem.h"
#include "ui/PaneTabWidget.h"
#include "ui/TSkinManager.h"

namespace {

// A QPointer turns null when the form is deleted, so the next opening builds a new one and late
// callers see null instead of a dangling pointer.
QPointer<TDlgSetChParam> gDlg;
// When set, this source replaces the main window's channel list completely: a null answer from it
// ends the opening, with no second lookup in the main window.
std::function<TVAC_Abstract*(int)> gSource;

// The PTZ command of each direction button.
constexpr int kPTZUp = 2, kPTZDown = 3, kPTZLeft = 4, kPTZRight = 5, kPTZZoomOut = 10, kPTZZoomIn = 11;
// Preset commands.
constexpr int kPTZPresetSet = 19, kPTZPresetDelete = 20, kPTZPresetCall = 21;
// The manual pan-tilt-zoom lock every command sets (seconds).
constexpr int kPTZManualLock = 20;
// The ten-button preset pad pages through 1 to 250, which makes 25 pages of ten.
constexpr int kPresetCount = 250;

using uiform::Make;

// The page is created without a parent because addTab hands it over to the tab widget, which owns
// it from then on.
QWidget* Page(QTabWidget* tabs, const char* name, const char* caption) {
    auto* w = new QWidget();
    w->setObjectName(name);
    tabs->addTab(w, caption);
    return w;
}

struct TVideoRow {
    const char* label;
    const char* track;
    const char* button;
    const char* caption;
};
// The row's position is the channel's parameter index, so the order here must match the vp
// constants. Rows 0 to 3 land on the "Video" page and the rest on "ExtraVideo".
constexpr TVideoRow kVideoRows[vpCount] = {
    {"lblBrightness", "tbBrightness", "btnDefBrt", "Brightness"},
    {"lblContrast", "tbContrast", "btnDefCnt", "Contrast"},
    {"lblSaturation", "tbSaturation", "btnDefSat", "Saturation"},
    {"lblHue", "tbHue", "btnDefHue", "Hue"},
    {"lblGain", "tbGain", "btnDefGain", "Gain"},
    {"lblWBal", "tbWBal", "btnDefWBal", "White balance"},
    {"lblSharpH", "tbSharpH", "btnDefSharpH", "Sharpness horizontal"},
    {"lblSharpV", "tbSharpV", "btnDefSharpV", "Sharpness vertical"},
};

}  // namespace

TDlgSetChParam* DlgSetChParam() { return gDlg.data(); }
void SetChannelParamsSource(std::function<TVAC_Abstract*(int)> source) { gSource = std::move(source); }

// Pages are built before the signals are connected and the event filter is installed last, because
// findChildren reaches just the controls that exist by then. A control added later gets no wheel
// or key handling from eventFilter.
TDlgSetChParam::TDlgSetChParam() : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("DlgSetChParam");
    setWindowTitle("Channel settings");
    setMouseTracking(true);
    // Everything sits on this one panel so that EnterSingleView can clear the dialog with a single
    // hide and leave one slider showing.
    pnlMain = Make<QWidget>(this, "pnlMain", {}, 0, 0, 470, 420);
    pcChannelParam = Make<TPaneTabWidget>(pnlMain, "pcChannelParam", {}, 6, 6, 458, 370);
    tsVideo = Page(pcChannelParam, "tsVideo", "Video");
    tsExtVideo = Page(pcChannelParam, "tsExtVideo", "ExtraVideo");
    tsAudio = Page(pcChannelParam, "tsAudio", "Audio");
    tsMotionSetup = Page(pcChannelParam, "tsMotionSetup", "Motion Setup");
    tsMotion = Page(pcChannelParam, "tsMotion", "Motion actions");
    tsOSD = Page(pcChannelParam, "tsOSD", "OSD");
    tsPrivateZone = Page(pcChannelParam, "tsPrivateZone", "Private zones");
    tsPTZ = Page(pcChannelParam, "tsPTZ", "PTZ");
    btnResetAll = Make<QPushButton>(pnlMain, "btnResetAll", "Reset default", 6, 384, 130, 28);
    btnOk = Make<QPushButton>(pnlMain, "btnOk", "OK", 278, 384, 88, 28);
    btnOk->setDefault(true);
    btnCancel = Make<QPushButton>(pnlMain, "btnCancel", "Cancel", 374, 384, 88, 28);
    tmrEndEdit = new QTimer(this);
    tmrEndEdit->setObjectName("tmrEndEdit");
    tmrEndEdit->setInterval(2000);
    tmrLockPTZ = new QTimer(this);
    tmrLockPTZ->setObjectName("tmrLockPTZ");
    tmrLockPTZ->setInterval(500);
    BuildVideoPages();
    BuildMotionSetupPage();
    BuildMotionPage();
    BuildOSDPage();
    BuildPTZPage();
    resize(pnlMain->size());

    connect(btnOk, &QPushButton::clicked, this, [this] { btnOkClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
    connect(btnResetAll, &QPushButton::clicked, this, [this] { btnResetAllClick(); });
    connect(tmrEndEdit, &QTimer::timeout, this, [this] { tmrEndEditTimer(); });
    connect(tmrLockPTZ, &QTimer::timeout, this, [this] { tmrLockPTZTimer(); });
    // Connected after the pages are in place, so adding the first tab does not run
    // pcChannelParamChange on a half-built form.
    connect(pcChannelParam, &QTabWidget::currentChanged, this, [this](int) { pcChannelParamChange(); });
    // the wheel over any control of the dialog steers the PTZ speed on the "PTZ" page
    for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
}

TDlgSetChParam::~TDlgSetChParam() {
    // The overlay is a child of the main window, not of this dialog, so Qt would not delete it
    // along with the form. The QPointer is already null if the main window went first.
    if (fOverlay) delete fOverlay.data();
}

void TDlgSetChParam::BuildVideoPages() {
    for (int i = 0; i < vpCount; ++i) {
        QWidget* page = i < 4 ? tsVideo : tsExtVideo;
        // Each page stacks four rows 52 pixels apart. Parameter 5, for example, goes to the second
        // page at y = 16 + 1 * 52 = 68.
        const int y = 16 + (i % 4) * 52;
        const TVideoRow& r = kVideoRows[i];
        lblVideo[i] = Make<QLabel>(page, r.label, r.caption, 10, y, 420, 18);
        tbVideo[i] = Make<QSlider>(page, r.track, {}, 10, y + 20, 370, 26);
        tbVideo[i]->setOrientation(Qt::Horizontal);
        // A provisional range; each opening replaces it with the channel's own Min and Max.
        tbVideo[i]->setRange(-127, 128);
        // This property is the link from a control back to its parameter: the shared handlers read
        // it to know which channel value, label and slider they deal with.
        tbVideo[i]->setProperty("paramIndex", i);
        btnDef[i] = Make<QToolButton>(page, r.button, "D", 390, y + 20, 40, 26);
        btnDef[i]->setProperty("paramIndex", i);
        QSlider* tb = tbVideo[i];
        connect(tb, &QSlider::valueChanged, this, [this, tb](int) { tbVideoChange(tb); });
        QToolButton* b = btnDef[i];
        connect(b, &QToolButton::clicked, this, [this, b] { btnDefBrtClick(b); });
    }
    // Named aliases of the array entries; both point to the same sliders.
    tbBrightness = tbVideo[vpBrightness];
    tbContrast = tbVideo[vpContrast];
    tbSaturation = tbVideo[vpSaturation];
    tbHue = tbVideo[vpHue];
    tbGain = tbVideo[vpGain];
    tbWBal = tbVideo[vpWhiteBalance];
    tbSharpH = tbVideo[vpSharpHorizontal];
    tbSharpV = tbVideo[vpSharpVertical];
}

void TDlgSetChParam::BuildOSDPage() {
    Make<QLabel>(tsOSD, "lblChannelSysName", "System name", 10, 14, 200, 18);
    edChannelSysName = Make<QLineEdit>(tsOSD, "edChannelSysName", {}, 10, 34, 420, 24);
    edChannelSysName->setReadOnly(true);
    Make<QLabel>(tsOSD, "lblChannelName", "Channel name", 10, 70, 200, 18);
    edChannelName = Make<QLineEdit>(tsOSD, "edChannelName", {}, 10, 90, 394, 24);
    edChannelName->setMaxLength(32);
    imgName = Make<QLabel>(tsOSD, "imgName", {}, 410, 92, 20, 20);
    imgName->hide();
    lblOnlyASCIIChar =
        Make<QLabel>(tsOSD, "lblOnlyASCIIChar", "Channel name allow to enter ASCII charracters only", 10, 120, 420, 18);
    lblOnlyASCIIChar->setStyleSheet("color: red;");
    lblOnlyASCIIChar->hide();
    connect(edChannelName, &QLineEdit::textChanged, this, [this] { edChannelNameChange(); });
}

void TDlgSetChParam::BuildPTZPage() {
    struct TDir {
        QToolButton** button;
        const char* name;
        const char* text;
        int command, x, y;
    };
    // Each entry holds the address of the member pointer to fill, so one loop can create the
    // button, store it in its member and attach its command.
    const TDir dirs[] = {{&bbtnPTZUp, "bbtnPTZUp", "Up", kPTZUp, 80, 14},
                         {&bbtnPTZLeft, "bbtnPTZLeft", "Left", kPTZLeft, 10, 50},
                         {&bbtnPTZRight, "bbtnPTZRight", "Right", kPTZRight, 150, 50},
                         {&bbtnPTZDown, "bbtnPTZDown", "Down", kPTZDown, 80, 86},
                         {&bbtnPTZZoomIn, "bbtnPTZZoomIn", "Zoom+", kPTZZoomIn, 10, 130},
                         {&bbtnPTZZoomOut, "bbtnPTZZoomOut", "Zoom-", kPTZZoomOut, 150, 130}};
    for (const TDir& d : dirs) {
        QToolButton* b = *d.button = Make<QToolButton>(tsPTZ, d.name, d.text, d.x, d.y, 64, 30);
        b->setProperty("ptzCommand", d.command);
        // Movement starts on press and stops on release, so the camera moves for as long as the
        // button is held.
        connect(b, &QToolButton::pressed, this, [this, b] { bbtnPTZCommandRun(b); });
        connect(b, &QToolButton::released, this, [this, b] { bbtnPTZCommandFinish(b); });
    }
    tbPTZSpeed = Make<QSlider>(tsPTZ, "tbPTZSpeed", {}, 230, 14, 30, 150);
    tbPTZSpeed->setOrientation(Qt::Vertical);
    tbPTZSpeed->setRange(0, 100);
    tbPTZSpeed->setValue(50);
    connect(tbPTZSpeed, &QSlider::valueChanged, this, [this] { tbPTZSpeedChange(); });
    lblPTZLockTime = Make<QLabel>(tsPTZ, "lblPTZLockTime", "A/M", 280, 14, 150, 18);

    Make<QLabel>(tsPTZ, "lblPTZPresets", "Presets", 10, 176, 200, 18);
    for (int i = 0; i < 10; ++i) {
        const std::string name = "bbtnPTZP" + std::to_string(i + 1);
        QToolButton* b = bbtnPTZP[static_cast<size_t>(i)] = Make<QToolButton>(
            tsPTZ, name.c_str(), QString::number(i + 1), 10 + (i % 5) * 56, 198 + (i / 5) * 34, 52, 30);
        // The tag holds the preset number the button calls. Paging rewrites the tags, and they are
        // the sole record of which ten presets are on view.
        b->setProperty("tag", i + 1);
        connect(b, &QToolButton::clicked, this, [this, b] { bbtnPTZPresetClick(b); });
    }
    bbtnPTZPPred = Make<QToolButton>(tsPTZ, "bbtnPTZPPred", "-10", 300, 198, 52, 30);
    bbtnPTZPNext = Make<QToolButton>(tsPTZ, "bbtnPTZPNext", "+10", 300, 232, 52, 30);
    connect(bbtnPTZPPred, &QToolButton::clicked, this, [this] { bbtnPTZPPredClick(bbtnPTZPPred); });
    connect(bbtnPTZPNext, &QToolButton::clicked, this, [this] { bbtnPTZPPredClick(bbtnPTZPNext); });
    cbPTZPresetSetup = Make<QCheckBox>(tsPTZ, "cbPTZPresetSetup", "Setup modet", 10, 272, 200, 22);
    connect(cbPTZPresetSetup, &QCheckBox::clicked, this, [this] { cbPTZPresetSetupClick(); });
    pnlPTZPresetSetup = Make<QWidget>(tsPTZ, "pnlPTZPresetSetup", {}, 10, 196, 420, 70);
    edPTZNum = Make<QLineEdit>(pnlPTZPresetSetup, "edPTZNum", "1", 0, 4, 60, 26);
    edPTZNum->setMaxLength(3);
    // The pattern also accepts an empty field, which is why PresetNumber has to cope with text
    // that gives no number.
    edPTZNum->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edPTZNum));
    edPTZNum->setText("1");
    bbtnPTZPrstSet = Make<QToolButton>(pnlPTZPresetSetup, "bbtnPTZPrstSet", "Set", 70, 2, 64, 30);
    bbtnPTZPrstCall = Make<QToolButton>(pnlPTZPresetSetup, "bbtnPTZPrstCall", "Call", 140, 2, 64, 30);
    bbtnPTZPrstDel = Make<QToolButton>(pnlPTZPresetSetup, "bbtnPTZPrstDel", "Delete", 210, 2, 64, 30);
    bbtnPTZPrstSet->setProperty("ptzCommand", kPTZPresetSet);
    bbtnPTZPrstCall->setProperty("ptzCommand", kPTZPresetCall);
    bbtnPTZPrstDel->setProperty("ptzCommand", kPTZPresetDelete);
    for (QToolButton* b : {bbtnPTZPrstSet, bbtnPTZPrstCall, bbtnPTZPrstDel})
        connect(b, &QToolButton::clicked, this, [this, b] { bbtnPTZPrstOperClick(b); });
    pnlPTZPresetSetup->hide();
    UpdatePresetButtons();
}

void TDlgSetChParam::BuildMotionPage() {
    lblMDSyntax = Make<QLabel>(tsMotion, "lblMDSyntax", "ChName=PresetNum<@Time sec><;ChName=PresetNum<@Time sec>>", 10,
                               8, 430, 18);
    memMDList = Make<QPlainTextEdit>(tsMotion, "memMDList", {}, 10, 30, 430, 260);
    memMDList->setLineWrapMode(QPlainTextEdit::NoWrap);
    lblMDZone = Make<QLabel>(tsMotion, "lblMDZone", {}, 10, 296, 430, 18);
    // The tooltips double as storage for the wording that UpdateMDZoneLabel puts together: the
    // prefix here, and the "not selected" text on the hidden comment label below.
    lblMDZone->setToolTip("Zone:");
    lblMDZoneComment = Make<QLabel>(tsMotion, "lblMDZoneComment", "Channel detector", 10, 316, 430, 18);
    lblMDZoneComment->setToolTip("not selected");
    lblMDZoneComment->hide();
    connect(memMDList, &QPlainTextEdit::textChanged, this, [this] { memMDListChange(); });
    connect(memMDList, &QPlainTextEdit::cursorPositionChanged, this, [this] { memMDListChange(); });
}

// --- opening -------------------------------------------------------------------------------

TDlgSetChParam* PrepareChannelParams(int place, QWidget* mainWindow, QWidget* paintBox) {
    // Must be read before the form is created, since afterwards gDlg is set in either case and the
    // one-time set-up below could not be told apart from a reopening.
    const bool first = !gDlg;
    if (!CreateLocalizedForm(gDlg) && !gDlg) return nullptr;
    TDlgSetChParam* d = gDlg.data();
    // A set fChannel means a session is still open even if the form is invisible, as it is while a
    // mask is drawn, so a second opening is refused.
    if (!d || d->isVisible() || d->fChannel) return nullptr;
    if (first) {
        // Taken once from the fresh form, so that the label's original text and the panel's
        // original x remain known after either is changed.
        d->fDisabledFormat = d->lblMDFunctionDiasbled->text();
        d->pnlmsZoneOper->setProperty("tag", d->pnlmsZoneOper->x());
        if (auto* f = dynamic_cast<TfrmMain*>(mainWindow); f && f->ipSkinManager) f->ipSkinManager->AddForm(d);
    }
    d->pcChannelParam->setCurrentIndex(0);
    // 2. the channel
    TVAC_Abstract* ch = nullptr;
    if (gSource) ch = gSource(place);
    else if (auto* f = dynamic_cast<TfrmMain*>(mainWindow); f && f->System()) ch = f->System()->Channel(place);
    if (!ch) return nullptr;
    if (ch->IsLinked()) {
        auto* ip = dynamic_cast<TVACIP_Abstract*>(ch);
        // Channel numbers count from 0, so a device with 4 video inputs accepts 0 to 3; number 4
        // gets the warning and the dialog stays closed.
        if (ip && ip->fDevice && ip->fChannelNo >= ip->fDevice->fVideoCount) {
            if (gInterface) gInterface->ShowMessageKey("DlgMainChConfigDisableDigi", TMsgDlgType::mtWarning, mbOK);
            return nullptr;
        }
        if (ip) ip->RefreshConfig();
    }
    // Session state is filled in after the last refusal. An opening turned down above leaves
    // fChannel null and the form free for the next attempt.
    d->fPlace = place;
    d->fChannel = ch;
    d->fMainWindow = mainWindow;
    d->fPaintBox = paintBox;
    d->fShown = false;
    // With no user logged on, all rights bits are set, so rights hide no page.
    d->fRights = gUser ? gUser->CurGroup().Rights[2] : 0xFFFFFFFFu;
    if (ch->IsLinked()) {
        // Going to the last page first makes the tab widget report a change even when the
        // remembered page is page 0, which is already current. pcChannelParamChange then runs and
        // fPageIndex is brought up to date.
        d->pcChannelParam->setCurrentIndex(d->pcChannelParam->count() - 1);
        d->pcChannelParam->setCurrentIndex(d->fLastPage);
    }
    // 3. picture parameters
    bool extra = false;
    for (int i = 0; i < vpCount; ++i) {
        const TVideoParam& v = ch->fVideoParams[static_cast<size_t>(i)];
        d->fCopyValues[static_cast<size_t>(i)] = v.Value;
        const bool on = v.Supported != 0;
        QSlider* tb = d->tbVideo[static_cast<size_t>(i)];
        {
            // fChannel is already set, so an unblocked signal would write to the channel. Changing
            // the range alone can move the value: a slider at 0 given the range 10 to 20 jumps to
            // 10, and that would be sent before the true value is loaded.
            QSignalBlocker b(tb);
            tb->setRange(v.Min, v.Max);
            tb->setValue(v.Value);
        }
        d->lblVideo[static_cast<size_t>(i)]->setVisible(on);
        tb->setVisible(on);
        d->btnDef[static_cast<size_t>(i)]->setVisible(on);
        // One supported parameter from gain onwards is enough to show the "ExtraVideo" page,
        // provided the video right is there too.
        if (on && i >= vpGain) extra = true;
    }
    ch->GetCaption(d->fCopyName);
    if (ch->fMotionSoft) d->fCopyMDSoft = ch->fMotionSoft->GetParams();
    const uint32_t rights = d->fRights;
    // Pages are hidden rather than removed, so the tab indexes stay the same for every user and
    // channel and fLastPage keeps its meaning between openings.
    d->pcChannelParam->setTabVisible(d->pcChannelParam->indexOf(d->tsVideo), (rights & CHRIGHT_VIDEO) != 0);
    d->pcChannelParam->setTabVisible(d->pcChannelParam->indexOf(d->tsExtVideo), extra && (rights & CHRIGHT_VIDEO));
    d->pcChannelParam->setTabVisible(d->pcChannelParam->indexOf(d->tsAudio), (rights & CHRIGHT_AUDIO) != 0);
    d->pcChannelParam->setTabVisible(d->pcChannelParam->indexOf(d->tsMotionSetup), (rights & CHRIGHT_MOTION) != 0);
    d->pcChannelParam->setTabVisible(d->pcChannelParam->indexOf(d->tsMotion), (rights & CHRIGHT_MOTION) != 0);
    d->pcChannelParam->setTabVisible(d->pcChannelParam->indexOf(d->tsPrivateZone),
                                     (rights & CHRIGHT_PRIVATE_ZONE) != 0);
    d->pcChannelParam->setTabVisible(d->pcChannelParam->indexOf(d->tsOSD), (rights & CHRIGHT_OSD) != 0);
    // 4. name, presets, reactions, PTZ
    {
        // The field cuts text at 32 characters. Blocking the signal keeps a shortened name from
        // being written back to the channel just by opening the dialog.
        QSignalBlocker b(d->edChannelName);
        d->edChannelName->setText(QString::fromStdString(d->fCopyName));
    }
    d->imgName->hide();
    d->cbPTZPresetSetup->setChecked(false);
    // setChecked does not emit clicked, so the handler is called by hand to bring the preset pad
    // back and hide the setup panel.
    d->cbPTZPresetSetupClick();
    std::string link;
    ch->GetPTZLinkText(link);
    d->memMDList->setPlainText(QString::fromStdString(link));
    d->fPTZCommand = 0;
    // The return value of this call decides whether the channel gets a PTZ page at all.
    d->pcChannelParam->setTabVisible(d->pcChannelParam->indexOf(d->tsPTZ), ch->PTZControl(1, false, 0, 0, 0));
    // 5. motion setup
    d->StartMotionPage();
    // 6. size and place
    d->resize(d->pnlMain->size());
    if (mainWindow && paintBox) {
        const QRect mw = mainWindow->frameGeometry();
        const QPoint pbBottom = paintBox->mapToGlobal(QPoint(0, paintBox->height()));
        // Lines up the right edges: QRect::right() is the last pixel inside, hence the + 1. A main
        // window spanning x 100 to 1099 and a dialog 470 wide give x = 1099 + 1 - 470 = 630.
        QRect r(QPoint(mw.right() + 1 - d->width(), pbBottom.y()), d->size());
        QScreen* screen = mainWindow->screen();
        if (screen) {
            const QRect mon = screen->geometry();
            // Moves the dialog up without resizing it when it would run past the bottom of the
            // screen; it may then cover part of the picture.
            if (r.bottom() > mon.bottom()) r.moveBottom(mon.bottom());
        }
        d->move(r.topLeft());
    }
    // 7.
    d->fShown = true;
    d->fNormalBounds = d->geometry();
    d->fFormCaption = d->windowTitle();
    d->lblOnlyASCIIChar->hide();
    std::string sys;
    ch->GetSysName(sys);
    d->edChannelSysName->setText(QString::fromStdString(sys));
    d->fNormalCaption = QString::fromStdString(rtl::Format("%s [%s]", d->fFormCaption.toStdString(), sys));
    d->setWindowTitle(d->fNormalCaption);
    // 8.
    d->tmrLockPTZ->start();
    d->update();
    d->UpdateMotionPreview(true);
    return d;
}

// Works through gDlg instead of taking the form as an argument, because the form may have been
// destroyed during the modal loop; then there is nothing left to close.
void FinishChannelParams(int r) {
    TDlgSetChParam* d = gDlg.data();
    if (!d || !d->fChannel) return;
    TVAC_Abstract* ch = d->fChannel;
    // 9.
    {
        if (r == mrOk) {
            ch->SaveIniParams(INI_MOTIONSOFT);
        } else {
            // Covers the closings that bypass the Cancel button, such as Escape. After Cancel the
            // values are put back a second time, which changes nothing.
            d->RestoreCopiedValues();
            ch->LoadIniParams(INI_MOTIONSOFT);
        }
    }
    d->tmrLockPTZ->stop();
    // the form's own caption: the next opening adds its channel's name to it again
    d->setWindowTitle(d->fFormCaption);
    d->fLastPage = d->pcChannelParam->currentIndex();
    d->UpdateMotionPreview(false);
    d->fShown = false;
    // Cleared near the end because RestoreCopiedValues returns at once without a channel. From
    // here on the form can be opened again, and late slider or timer signals find no channel and
    // do nothing.
    d->fChannel = nullptr;
    d->fPlace = -1;
}

int ShowChannelParams(int place, QWidget* mainWindow, QWidget* paintBox) {
    TDlgSetChParam* d = PrepareChannelParams(place, mainWindow, paintBox);
    if (!d) return mrCancel;
    // Any result other than mrOk, including the 0 left when the form is hidden without one, counts
    // as Cancel.
    const int r = d->ExecModal() == mrOk ? mrOk : mrCancel;
    FinishChannelParams(r);
    return r;
}

// --- picture parameters ----------------------------------------------------------------------

void TDlgSetChParam::tbVideoChange(QSlider* sender) {
    if (!fChannel || !sender) return;
    // Only a change made while the dialog is open and fShown is true shrinks the dialog; code that
    // sets sliders clears fShown first.
    if (fShown) EnterSingleView(sender);
    fChannel->SetVideoParam(sender->property("paramIndex").toInt(), sender->value());
}

// Shrinks the dialog to the slider being moved so that it covers less of the picture. The slider
// is moved out of its page into the dialog itself, and LeaveSingleView returns it using the parent
// and geometry saved here.
void TDlgSetChParam::EnterSingleView(QSlider* tb) {
    if (fSingle || !fShown) return;
    // Measured before the slider changes parent, since its screen position is lost afterwards.
    const QPoint global = tb->mapToGlobal(QPoint(0, 0));
    fSingle = tb;
    fSingleParent = tb->parentWidget();
    fSingleGeometry = tb->geometry();
    // Read again here because the user may have dragged the dialog since it opened; it returns to
    // this spot.
    fNormalBounds = geometry();
    pnlMain->hide();
    tb->setParent(this);
    tb->move(5, 5);
    tb->show();
    setWindowTitle(lblVideo[static_cast<size_t>(tb->property("paramIndex").toInt())]->text());
    // Keeps the slider where it was on screen. With the slider at (500, 300), the dialog goes to
    // (495, 295) and the slider sits at (5, 5) inside it; a 370 x 26 slider gives a 380 x 36
    // dialog.
    setGeometry(QRect(global - QPoint(5, 5), QSize(tb->width() + 10, tb->height() + 10)));
    tb->setFocus();
    // Five seconds of grace before the first check of the mouse position; the timer handler then
    // shortens the interval.
    tmrEndEdit->start(5000);
}

void TDlgSetChParam::LeaveSingleView() {
    QSlider* tb = fSingle;
    if (!tb) return;
    // Cleared first, so events raised by the moves and resizes below find the single view already
    // over.
    fSingle = nullptr;
    tmrEndEdit->stop();
    tb->setParent(fSingleParent);
    tb->setGeometry(fSingleGeometry);
    tb->show();
    pnlMain->show();
    setGeometry(fNormalBounds);
    setWindowTitle(fNormalCaption);
}

// One timer serves two jobs: watching the mouse in the single view and pacing the detector test.
// In the single view it polls every 200 ms after the first tick and restores the dialog once the
// cursor is outside its frame.
void TDlgSetChParam::tmrEndEditTimer() {
    if (fSingle) {
        tmrEndEdit->setInterval(200);
        if (!frameGeometry().contains(QCursor::pos())) LeaveSingleView();
        return;
    }
    if (fEditMode == TMSEditMode::WorkTest) WorkTestTick();
}

void TDlgSetChParam::FormMouseMove(QPoint pos) {
    // The comparison works because the slider is then a direct child of the dialog, so both are in
    // dialog coordinates. Reaching the 5-pixel margin is enough to end the view.
    if (fSingle && !fSingle->geometry().contains(pos)) LeaveSingleView();
}

void TDlgSetChParam::mouseMoveEvent(QMouseEvent* e) {
    FormMouseMove(e->position().toPoint());
    QDialog::mouseMoveEvent(e);
}

void TDlgSetChParam::btnDefBrtClick(QObject* sender) {
    if (!fChannel || !sender) return;
    const int i = sender->property("paramIndex").toInt();
    if (i < 0 || i >= vpCount) return;
    const bool shown = fShown;
    // Suppresses the single view while the slider is set; its valueChanged signal still carries
    // the default to the channel. The old state is put back rather than set to true, since the
    // dialog may not be shown.
    fShown = false;
    tbVideo[static_cast<size_t>(i)]->setValue(fChannel->fVideoParams[static_cast<size_t>(i)].Default);
    fShown = shown;
}

void TDlgSetChParam::btnResetAllClick() {
    for (QToolButton* b : btnDef) btnDefBrtClick(b);
}

// --- name -------------------------------------------------------------------------------------

void TDlgSetChParam::edChannelNameChange() {
    if (fChannel) fChannel->SetCaption(edChannelName->text().toStdString());
}

// Keys without text, such as the arrows, pass and also clear the warning. "A" (65) is accepted,
// while "é" (233) is refused and shows the red line.
bool TDlgSetChParam::edChannelNameKeyPress(const QString& text) {
    for (QChar c : text)
        if (c.unicode() >= 128) {
            lblOnlyASCIIChar->show();
            return false;
        }
    lblOnlyASCIIChar->hide();
    return true;
}

// --- closing ----------------------------------------------------------------------------------

bool TDlgSetChParam::FormCloseQuery() { return !fSingle && !TestRunning() && !fOverlay; }

void TDlgSetChParam::done(int r) {
    // OK, Cancel, Escape and the close button all end up here, so this one test keeps the dialog
    // open during the single view, the detector test and drawing.
    if (!FormCloseQuery()) return;
    QDialog::done(r);
}

// Replaces QDialog::exec so that hiding the dialog for drawing does not end the session. Deleting
// the form also ends the loop, and the QPointer is checked before any member is touched again.
int TDlgSetChParam::ExecModal() {
    QPointer<TDlgSetChParam> self(this);
    QEventLoop loop;
    connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
    // Wipes the result of the previous session, which the kept form would otherwise still report
    // if it is hidden without a new one.
    setResult(0);
    setWindowModality(Qt::ApplicationModal);
    fHiddenForDrawing = false;
    fModalLoop = &loop;
    show();
    // If the form did not become visible, no hide event would come to end the loop, so it is not
    // started.
    if (isVisible()) loop.exec(QEventLoop::DialogExec);
    if (!self) return mrCancel;
    fModalLoop = nullptr;
    return result();
}

void TDlgSetChParam::hideEvent(QHideEvent* e) {
    // QDialog's own loop would end with any hiding, also the drawing's
    if (fModalLoop && !fHiddenForDrawing && !e->spontaneous()) fModalLoop->exit();
    QDialog::hideEvent(e);
}

void TDlgSetChParam::btnOkClick() {
    if (!fChannel) return;
    // The reaction lines reach the channel here and nowhere else in the session, so Cancel has
    // nothing to undo for them.
    fChannel->SetPTZLinkText(memMDList->toPlainText().toStdString());
    fChannel->SaveIniParams(INI_PICTURE | INI_NAMES | INI_PTZLINK | INI_MOTIONSOFT);
    done(mrOk);
}

void TDlgSetChParam::btnCancelClick() {
    RestoreCopiedValues();
    done(mrCancel);
}

void TDlgSetChParam::RestoreCopiedValues() {
    if (!fChannel) return;
    edChannelName->setText(QString::fromStdString(fCopyName));
    // Setting the field is not enough: it sends nothing if its text is unchanged, and it cuts
    // names over 32 characters. This call puts the exact copied name back.
    fChannel->SetCaption(fCopyName);
    const bool shown = fShown;
    fShown = false;
    for (int i = 0; i < vpCount; ++i) {
        tbVideo[static_cast<size_t>(i)]->setValue(fCopyValues[static_cast<size_t>(i)]);
        // The slider signals just when its position changes, so the value is also written directly
        // to make sure the channel holds the copy.
        fChannel->SetVideoParam(i, fCopyValues[static_cast<size_t>(i)]);
    }
    SetTrackbarQuiet(tbMSBlockCount, fCopyMDSoft.ObjSize);
    fShown = shown;
    SetParams(fCopyMDSoft);
}

// --- pan-tilt-zoom ------------------------------------------------------------------------------

void TDlgSetChParam::SendPTZ(int command, bool stop, int value) {
    if (!fChannel) return;
    fChannel->PTZControl(command, stop, 0, 0, value);
    fChannel->fPTZLock.store(kPTZManualLock);
}

void TDlgSetChParam::bbtnPTZCommandRun(QObject* sender) {
    if (!sender) return;
    // Remembered while the button is down, so that the wheel can resend the movement at a new
    // speed and the lock timer can keep renewing the lock.
    fPTZCommand = sender->property("ptzCommand").toInt();
    // The slider runs opposite to the value sent: position 80 sends 20.
    SendPTZ(fPTZCommand, false, 100 - tbPTZSpeed->value());
}

void TDlgSetChParam::bbtnPTZCommandFinish(QObject* sender) {
    if (!sender) return;
    SendPTZ(sender->property("ptzCommand").toInt(), true, 100 - tbPTZSpeed->value());
    fPTZCommand = 0;
}

void TDlgSetChParam::tbPTZSpeedChange() { tbPTZSpeed->setToolTip(QString::number(100 - tbPTZSpeed->value()) + "%"); }

void TDlgSetChParam::FormMouseWheelDown() {
    // Because of that inversion, wheel down lowers the value sent: from position 50 to 60 it drops
    // from 50 to 40. The slider's range stops it at 100.
    tbPTZSpeed->setValue(tbPTZSpeed->value() + 10);
    if (fPTZCommand) SendPTZ(fPTZCommand, false, 100 - tbPTZSpeed->value());
}

void TDlgSetChParam::FormMouseWheelUp() {
    tbPTZSpeed->setValue(tbPTZSpeed->value() - 10);
    if (fPTZCommand) SendPTZ(fPTZCommand, false, 100 - tbPTZSpeed->value());
}

void TDlgSetChParam::UpdatePresetButtons() {
    const int firstNo = bbtnPTZP[0]->property("tag").toInt();
    const int lastNo = bbtnPTZP[9]->property("tag").toInt();
    // On 231 to 240 the check gives 240 + 10 = 250 and the button stays enabled; on 241 to 250 it
    // gives 260 and is disabled. The back button is disabled on the first page, where 1 - 10 is
    // below 1.
    bbtnPTZPNext->setEnabled(lastNo + 10 <= kPresetCount);
    bbtnPTZPPred->setEnabled(firstNo - 10 >= 1);
}

void TDlgSetChParam::bbtnPTZPPredClick(QObject* sender) {
    const int shift = sender == bbtnPTZPNext ? 10 : -10;
    const int firstNo = bbtnPTZP[0]->property("tag").toInt() + shift;
    // Checked before any button is changed, so a step out of range leaves all ten as they were.
    if (firstNo < 1 || firstNo + 9 > kPresetCount) return;
    for (int i = 0; i < 10; ++i) {
        QToolButton* b = bbtnPTZP[static_cast<size_t>(i)];
        b->setProperty("tag", firstNo + i);
        b->setText(QString::number(firstNo + i));
    }
    UpdatePresetButtons();
}

void TDlgSetChParam::bbtnPTZPresetClick(QObject* sender) {
    if (!sender) return;
    const int n = sender->property("tag").toInt();
    // Copies the number to the setup panel, so switching to setup mode starts at the preset just
    // called.
    edPTZNum->setText(QString::number(n));
    SendPTZ(kPTZPresetCall, true, n);
}

int TDlgSetChParam::PresetNumber() {
    // toInt gives 0 for an empty field, so both "" and "0" become 1, and the field is corrected to
    // show the number that is really sent.
    int n = edPTZNum->text().toInt();
    if (n <= 0) {
        n = 1;
        edPTZNum->setText("1");
    }
    return n;
}

void TDlgSetChParam::bbtnPTZPrstOperClick(QObject* sender) {
    if (!sender) return;
    const int n = PresetNumber();
    SendPTZ(sender->property("ptzCommand").toInt(), true, n);
}

void TDlgSetChParam::cbPTZPresetSetupClick() {
    const bool setup = cbPTZPresetSetup->isChecked();
    // The pad and the setup panel occupy the same area of the page, so exactly one of them is
    // shown.
    for (QToolButton* b : bbtnPTZP) b->setVisible(!setup);
    bbtnPTZPNext->setVisible(!setup);
    bbtnPTZPPred->setVisible(!setup);
    pnlPTZPresetSetup->setVisible(setup);
}

void TDlgSetChParam::tmrLockPTZTimer() {
    if (!fChannel) return;
    // A held button sends its command once on press, so the lock is renewed on each half-second
    // tick; otherwise it could run out during a long movement.
    if (fPTZCommand) fChannel->fPTZLock.store(kPTZManualLock);
    // The sign tells the kind of lock: 20 shows as "M20s", -7 as "A7s" and 0 as "A/M".
    const int lock = fChannel->fPTZLock.load();
    if (lock == 0) lblPTZLockTime->setText("A/M");
    else if (lock > 0) lblPTZLockTime->setText(QString::fromStdString(rtl::Format("M%ds", lock)));
    else lblPTZLockTime->setText(QString::fromStdString(rtl::Format("A%ds", -lock)));
}

// --- motion reactions ---------------------------------------------------------------------------

void TDlgSetChParam::memMDListChange() { UpdateMDZoneLabel(); }

// The line number is the zone number: the cursor on the first line (block 0) means the whole
// channel's detector, and the third line shows "Zone: 2". Without focus the label reads "Zone: not
// selected".
void TDlgSetChParam::UpdateMDZoneLabel() {
    QString zone;
    if (!memMDList->hasFocus()) zone = lblMDZoneComment->toolTip();
    else if (memMDList->textCursor().blockNumber() == 0) zone = lblMDZoneComment->text();
    else zone = QString::number(memMDList->textCursor().blockNumber());
    lblMDZone->setText(lblMDZone->toolTip() + " " + zone);
}

// --- pages --------------------------------------------------------------------------------------

bool TDlgSetChParam::pcChannelParamChanging() { return !TestRunning(); }

void TDlgSetChParam::pcChannelParamChange() {
    // a page change is refused while the detector test runs
    if (!pcChannelParamChanging() && pcChannelParam->currentIndex() != fPageIndex) {
        // The tab widget reports a change after making it, so refusing means switching back. The
        // blocker keeps that switch from calling this handler again.
        QSignalBlocker b(pcChannelParam);
        pcChannelParam->setCurrentIndex(fPageIndex);
        return;
    }
    fPageIndex = pcChannelParam->currentIndex();
    UpdateMotionPreview(fMotionPreviewOn);
}

// Sees the events of the dialog's controls before they do; returning true keeps an event from its
// control.
bool TDlgSetChParam::eventFilter(QObject* watched, QEvent* e) {
    switch (e->type()) {
        case QEvent::Wheel:
            if (pcChannelParam->currentWidget() == tsPTZ && isVisible()) {
                const int dy = static_cast<QWheelEvent*>(e)->angleDelta().y();
                if (dy < 0) FormMouseWheelDown();
                else if (dy > 0) FormMouseWheelUp();
                // Swallowed even for purely sideways scrolling, so that no slider or list under
                // the mouse reacts to the wheel on this page.
                return true;
            }
            break;
        case QEvent::KeyPress:
            if (watched == edChannelName) {
                auto* k = static_cast<QKeyEvent*>(e);
                if (!edChannelNameKeyPress(k->text())) return true;
            } else if (watched == memMDList) {
                // Deferred to the next turn of the event loop, because the key has not reached the
                // editor yet and the cursor is still on its old line.
                QTimer::singleShot(0, this, [this] { UpdateMDZoneLabel(); });
            }
            break;
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            if (watched == memMDList) QTimer::singleShot(0, this, [this] { UpdateMDZoneLabel(); });
            break;
        default:
            break;
    }
    return QDialog::eventFilter(watched, e);
}
