/*
 * Runs the modal system set-up dialog on a working copy of the parameters, fParams.
 * ShowSystemSetup opens it, the first showEvent runs FormActivate, which loads the copy and the
 * pages, and the page handlers then write edits into fParams. The buttons go through done, which
 * asks FormCloseQuery for permission; on OK that calls ApplySettings, which stores the copy,
 * pauses the archive engine, reconnects changed devices, applies the schedules and restarts the
 * engine. Devices and schedules keep their own modified flags, which ChangesPending reads along
 * with fParams. The skin is the exception to the copy: it is loaded at once and put back on
 * cancel.
 */
#include "ui/DlgSetup.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QStyle>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "archive/TFileStreamSwitch.h"
#include "archive/TStearmSwitch.h"
#include "channels/TDSP_List.h"
#include "core/StartForm.h"
#include "core/TInterface.h"
#include "core/TSkinFace.h"
#include "core/TTerMemRegistry.h"
#include "core/TUser.h"
#include "core/UserCommands.h"
#include "engine/TSystem.h"
#include "ipdevices/TIPDevice_List.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"
#include "platform/rtl/SysUtils.h"
#include "ui/DM.h"
#include "ui/DlgInputStrName.h"
#include "ui/DlgSetupCommon.h"
#include "ui/FrmMain.h"
#include "ui/LocalizedForm.h"
#include "ui/TSkinManager.h"

using namespace setupui;

namespace {

// A guarded pointer: it turns null when the dialog is destroyed, so DlgSysSetup returns null
// afterwards and not a dangling address.
QPointer<TDlgSysSetup> gDlg;

// The apply sequence checks the archive engine's pause every 100 ms.
constexpr int kPauseStepMs = 100;

// The time goes over as milliseconds since midnight: 01:30 becomes 5400000 before the conversion.
rtl::TDateTime TimeOfQ(const QTime& t) { return rtl::MsToDateTime(QTime(0, 0).msecsTo(t)); }
QTime QOfTime(rtl::TDateTime dt) {
    // The remainder keeps the value below one day: a time that rounds up to 86400000 ms becomes
    // 00:00.
    int64_t ms = rtl::DateTimeToMs(rtl::TimeOf(dt)) % 86400000;
    return QTime(0, 0).addMSecs(static_cast<int>(ms));
}

// Without an interface nothing is shown and the result is mrOk. Callers that ask a yes or no
// question therefore get neither mrYes nor mrNo, and their tests have to cope with that.
int ShowKey(const char* key, TMsgDlgType type, TMsgDlgButtons buttons) {
    return gInterface ? gInterface->ShowMessageKey(key, type, buttons) : mrOk;
}
int ShowKeyFmt(const char* key, const std::string& arg, TMsgDlgType type, TMsgDlgButtons buttons) {
    return gInterface ? gInterface->ShowMessageKeyFmt(key, arg, type, buttons, 0, 0) : mrOk;
}
std::string MsgText(const char* key, const char* def) {
    return gInterface ? gInterface->ReadMessageTextDef(key, def) : std::string(def);
}

TFileStreamSwitch* Engine() { return gSystem ? gSystem->StreamSwitch() : nullptr; }

// The camera area paints as its own paint would (a paint without a sender does nothing): the
// channels of devices connected again take their cells.
void RepaintMainWindow() {
    if (TfrmMain* f = MainForm()) f->pbCamWinPaint(f->pbCamWin);
}

}  // namespace

TDlgSysSetup::TDlgSysSetup() : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("DlgSysSetup");
    setWindowTitle("System setup");
    setFixedSize(800, 600);
    // Kept as a replaceable callable and asked each time the main stream mode is set up, so a
    // changed screen size is picked up. 1024 stands in when there is no primary screen.
    WorkAreaWidth = [] {
        QScreen* s = QGuiApplication::primaryScreen();
        return s ? s->availableGeometry().width() : 1024;
    };
    FolderExists = [](const std::string& path) {
        // With the error code argument is_directory returns false for a path it cannot examine,
        // where the other overload would throw out of a text handler.
        std::error_code ec;
        return !path.empty() && std::filesystem::is_directory(path, ec);
    };
    pcMain = Make<QTabWidget>(this, "pcMain", {}, 8, 8, 784, 540);
    tsSystem = Page(pcMain, "tsSystem", "System");
    tsIPDevice = Page(pcMain, "tsIPDevice", "IP Devices");
    tsCameras = Page(pcMain, "tsCameras", "Cameras");
    tsSchedule = Page(pcMain, "tsSchedule", "Schedule");
    tsDIO = Page(pcMain, "tsDIO", "Control");
    tsPTZ = Page(pcMain, "tsPTZ", "PTZ");
    tsMessages = Page(pcMain, "tsMessages", "Messages");
    tsDisplay = Page(pcMain, "tsDisplay", "Display");
    tsUser = Page(pcMain, "tsUser", "User setup");
    BuildSystemPage();
    BuildIPPage();
    BuildSchedulePage();
    BuildDisplayPage();
    BuildUsersPage();

    bbtnOSK = Make<QToolButton>(this, "bbtnOSK", "⌨", 8, 558, 40, 32);
    // Without a focus policy the button leaves the keyboard focus in the field being edited when
    // it is clicked.
    bbtnOSK->setFocusPolicy(Qt::NoFocus);
    btnSaveSetup = Make<QPushButton>(this, "btnSaveSetup", "Backup settings", 56, 558, 140, 32);
    btnLoadSetup = Make<QPushButton>(this, "btnLoadSetup", "Restore settings", 204, 558, 140, 32);
    btnOK = Make<QPushButton>(this, "btnOK", "OK", 606, 558, 88, 32);
    btnOK->setDefault(true);
    btnCancel = Make<QPushButton>(this, "btnCancel", "Cancel", 704, 558, 88, 32);
    // Both buttons end in the overridden done, as does Escape through QDialog::reject, so none of
    // these ways out gets past FormCloseQuery.
    connect(btnOK, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(bbtnOSK, &QToolButton::clicked, this, [] { ShowKeypad(true); });
    connect(btnSaveSetup, &QPushButton::clicked, this, [this] { btnSaveSetupClick(); });
    connect(btnLoadSetup, &QPushButton::clicked, this, [this] { btnLoadSetupClick(); });
    // The filter sees mouse and key presses before the tab bar acts on them, so a page change can
    // still be refused. The currentChanged signal comes too late for that.
    pcMain->tabBar()->installEventFilter(this);
    connect(pcMain, &QTabWidget::currentChanged, this, [this] { pcMainChange(); });
    // Has to come last: it fills and measures controls which the Build methods create.
    FormCreate();
}

TDlgSysSetup::~TDlgSysSetup() { AttachPreviewChannel(nullptr); }

// ---------------------------------------------------------------------------------------
// Pages

void TDlgSysSetup::BuildSystemPage() {
    QWidget* p = tsSystem;
    lblCapturePath = Make<QLabel>(p, "lblCapturePath", "Folder for snapshots", 16, 16, 300, 20);
    edCapturePath = Make<QLineEdit>(p, "edCapturePath", {}, 16, 38, 440, 24);
    auto* browse = Make<QToolButton>(p, "bbtnCapturePath", "...", 460, 38, 30, 24);
    connect(browse, &QToolButton::clicked, this, [this] {
        QString dir = QFileDialog::getExistingDirectory(this, lblCapturePath->text(), edCapturePath->text());
        // A cancelled folder dialog returns an empty string and leaves the field alone. A chosen
        // folder reaches fParams through textChanged, as typed text does.
        if (!dir.isEmpty()) edCapturePath->setText(dir);
    });
    cbRunAutomaticly = Make<QCheckBox>(p, "cbRunAutomaticly", "Run automaticly on system start", 16, 76, 400, 22);
    Make<QLabel>(p, "lblOnExit", "On exit", 16, 108, 120, 22);
    cbxOnExit = Make<QComboBox>(p, "cbxOnExit", {}, 140, 106, 240, 24);
    // The order of the items is part of the data: cbxOnExitChange casts the row number to
    // TShutdownMode.
    cbxOnExit->addItems({"Exit to system", "Restart computer", "Power off computer"});
    auto* gbReboot = Make<QGroupBox>(p, "gbAutoReboot", "Automatic restart", 16, 146, 360, 240);
    chlbAutoRebootDay = Make<QListWidget>(gbReboot, "chlbAutoRebootDay", {}, 10, 24, 200, 200);
    dtAutoReboot = Make<QTimeEdit>(gbReboot, "dtAutoReboot", {}, 220, 24, 120, 24);
    auto* gbOff = Make<QGroupBox>(p, "gbAutoPowerOff", "Automatic power off", 392, 146, 360, 240);
    chlbAutoPowerOffDay = Make<QListWidget>(gbOff, "chlbAutoPowerOffDay", {}, 10, 24, 200, 200);
    dtAutoPowerOff = Make<QTimeEdit>(gbOff, "dtAutoPowerOff", {}, 220, 24, 120, 24);
    for (QListWidget* l : {chlbAutoRebootDay, chlbAutoPowerOffDay}) {
        // The row number is the bit number in the day masks, Sunday being bit 0 and Saturday bit
        // 6, so the order must not change.
        for (const char* d : {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"}) {
            auto* it = new QListWidgetItem(d, l);
            it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
            it->setCheckState(Qt::Unchecked);
        }
        // Connected after the rows are built, because setting their flags and check state also
        // emits itemChanged.
        connect(l, &QListWidget::itemChanged, this, [this, l] { chlbDayClickCheck(l); });
    }
    for (QTimeEdit* t : {dtAutoReboot, dtAutoPowerOff}) {
        t->setDisplayFormat("HH:mm");
        connect(t, &QTimeEdit::timeChanged, this, [this, t] { dtAutoRebootChange(t); });
    }
    connect(edCapturePath, &QLineEdit::textChanged, this, [this] { edCapturePathChange(); });
    connect(cbRunAutomaticly, &QCheckBox::clicked, this, [this] { cbRunAutomaticlyClick(); });
    connect(cbxOnExit, &QComboBox::currentIndexChanged, this, [this] { cbxOnExitChange(); });
}

void TDlgSysSetup::BuildDisplayPage() {
    QWidget* p = tsDisplay;
    Make<QLabel>(p, "lblVideoMode", "Video mode", 16, 12, 130, 22);
    cbVideoMode = Make<QComboBox>(p, "cbVideoMode", {}, 150, 10, 220, 24);
    cbVideoMode->addItems({"use OVERLAY surface", "use Direct Draw surface"});
    cbShowChannelIcon = Make<QCheckBox>(p, "cbShowChannelIcon", "Show channel icons", 16, 40, 300, 22);
    Make<QLabel>(p, "lblScreenPossition", "Main window", 16, 70, 130, 22);
    cbScreenPossition = Make<QComboBox>(p, "cbScreenPossition", {}, 150, 68, 220, 24);
    cbScreenPossition->addItems({"Full screen", "Movable and sizeable", "Fixed"});
    Make<QLabel>(p, "lblSkin", "Skin", 392, 12, 110, 22);
    cbSkin = Make<QComboBox>(p, "cbSkin", {}, 506, 10, 240, 24);
    Make<QLabel>(p, "lblLanguages", "Language", 392, 40, 110, 22);
    cbLanguages = Make<QComboBox>(p, "cbLanguages", {}, 506, 38, 214, 24);
    imgLanguage = Make<QLabel>(p, "imgLanguage", {}, 726, 42, 16, 16);
    Make<QLabel>(p, "lblScrUseMainIPStm", "Main stream of IP channels", 392, 70, 200, 22);
    cbScrUseMainIPStm = Make<QComboBox>(p, "cbScrUseMainIPStm", {}, 392, 94, 240, 24);
    // The row number is cast to TMainStreamMode, so the items have to stay in the order of that
    // enumeration.
    cbScrUseMainIPStm->addItems({"By frame width", "By number of cameras shown", "By CPU load"});
    rxseScreenUseMainStreamIPLimit = Spin(p, "rxseScreenUseMainStreamIPLimit", 640, 94, 0, 100000);
    // Values are reported only once typing is finished. Otherwise typing 800 in the pixel mode
    // would first report 8, which is below the minimum of 160, and the limit rule would replace it
    // at once.
    rxseScreenUseMainStreamIPLimit->setKeyboardTracking(false);
    gbScreen = Make<QGroupBox>(p, "gbScreen", "Screen manager", 8, 126, 764, 380);
    BuildScreensEditor(gbScreen);
    // The activated signal comes only from the user's choice, so setting the combo boxes from code
    // does not run these handlers.
    connect(cbVideoMode, &QComboBox::activated, this, [this] { cbVideoModeChange(); });
    connect(cbShowChannelIcon, &QCheckBox::clicked, this, [this] { cbShowChannelIconClick(); });
    connect(cbScreenPossition, &QComboBox::activated, this, [this] { cbScreenPossitionChange(); });
    connect(cbSkin, &QComboBox::activated, this, [this] { cbSkinChange(cbSkin); });
    connect(cbLanguages, &QComboBox::activated, this, [this] { cbLanguagesChange(); });
    connect(cbScrUseMainIPStm, &QComboBox::activated, this, [this] { cbScrUseMainIPStmChange(cbScrUseMainIPStm); });
    connect(rxseScreenUseMainStreamIPLimit, &QSpinBox::valueChanged, this, [this] { rxseScreenUseMainStreamIPLimitChange(); });
}

// ---------------------------------------------------------------------------------------
// Frame

void TDlgSysSetup::FormCreate() {
    if (gSystem && gSystem->SkinFace())
        for (const auto& s : gSystem->SkinFace()->SkinList()) cbSkin->addItem(QString::fromStdString(s));
    fBevelBounds = bvlScrDiv->geometry();
    TDM* dm = DataModule();
    auto addImage = [&](int index, int number) {
        // Each entry shows a running number but carries the image index as its data. The two
        // differ: images 32 to 39 are shown as 1 to 8, and images 64 to 121 as 9 to 66. Code that
        // reads the choice needs the item data and not the row.
        QIcon icon = dm ? QIcon(dm->imgLstAct.Image(index)) : QIcon();
        cbScrImage->addItem(icon, QString::fromStdString(rtl::Format("№%d", number)), index);
    };
    int number = 1;
    for (int i = 32; i <= 39; ++i) addImage(i, number++);
    for (int i = 64; i <= 121; ++i) addImage(i, number++);
    cbScrImage->setIconSize(QSize(TCommandImageList::kSize, TCommandImageList::kSize));
    lvIPDevice->setProperty("Tag", 0);
    pcIPDevice->setCurrentIndex(0);
    {
        QSignalBlocker b(cbIPDCEnable);
        cbIPDCEnable->setChecked(false);
    }
    // While this flag is set, cbIPDCCheckClick only arranges the controls. Without it the still
    // unloaded boxes would be copied into fParams.
    fLoadingCheck = true;
    cbIPDCCheckClick();
    fLoadingCheck = false;
}

void TDlgSysSetup::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    // The set-up runs on the showing that opens the dialog: the child dialogs and message
    // boxes opened from the pages return to the edits as they left them.
    if (fSetupPending && !fSkinReshow) {
        // Cleared before the call, so a further show event during the set-up does not start it
        // again and overwrite the pages.
        fSetupPending = false;
        FormActivate();
    }
}

// Loads every page from a fresh copy of the parameters. ChangesPending later compares that copy
// with the system's, so a handler that writes a converted or half-loaded value during loading
// would look like an edit by the user. Signal blockers and fLoadingCheck prevent this.
void TDlgSysSetup::FormActivate() {
    // 1.
    pcMain->setCurrentIndex(0);
    if (gSystem) fParams = gSystem->Params();
    if (gSystem && gSystem->IPDevices()) gSystem->IPDevices()->BeginEdit(true);
    fPauseFound.reset();
    fEngineRestarted = false;
    // 2.
    {
        QSignalBlocker b1(edCapturePath), b2(cbRunAutomaticly), b3(cbxOnExit);
        edCapturePath->setText(QString::fromStdString(fParams.RealtimePhoto));
        cbRunAutomaticly->setChecked(fParams.AutoRun);
        const int onExit = static_cast<int>(fParams.OnExitAction);  // the list is in the modes' order
        // A stored mode without a row is shown as the first one, but with the signals blocked
        // fParams keeps the stored value until the user picks another.
        cbxOnExit->setCurrentIndex(onExit < cbxOnExit->count() ? onExit : 0);
    }
    SetDayList(chlbAutoRebootDay, fParams.AutoRebootD);
    SetDayList(chlbAutoPowerOffDay, fParams.AutoPowerOffD);
    {
        // Blocked so that the way to QTime and back cannot alter the stored time by rounding and
        // count as a change.
        QSignalBlocker b1(dtAutoReboot), b2(dtAutoPowerOff);
        dtAutoReboot->setTime(QOfTime(fParams.AutoRebootT));
        dtAutoPowerOff->setTime(QOfTime(fParams.AutoPowerOffT));
    }
    // 3.
    {
        QSignalBlocker b1(seIPReconnectTime), b2(seIPConnectTimeOut), b3(cbIPEnableReconect);
        seIPReconnectTime->setValue(fParams.ReConntectTime);
        // There is no separate parameter for this box: a reconnect time of zero means that
        // reconnecting is off.
        cbIPEnableReconect->setChecked(fParams.ReConntectTime != 0);
        seIPConnectTimeOut->setValue(fParams.ConntectTimeout);
    }
    cbIPEnableReconectClick();
    cbIPShowNonTreeDevices->setChecked(false);
    LoadSaveDeviceTree(true, tvDevTree);
    FillIPDeviceList();
    // 4.
    fLoadingCheck = true;
    {
        QSignalBlocker b1(rxseIPDCDelay), b2(rxseIPDCTimeVal), b3(rxseIPDCArchVal);
        // The check boxes have no blockers. A handler that runs while they are being set returns
        // at fLoadingCheck, before it could copy boxes not yet loaded over the stored parameters.
        cbIPDCEnable->setChecked(fParams.EnAll);
        rxseIPDCDelay->setValue(fParams.ValDelay);
        cbIPDCConEnable->setChecked(fParams.EnCon);
        cbIPDCTimeEnable->setChecked(fParams.EnTime);
        cbIPDCTimeChange->setChecked(fParams.EnTimeOp);
        rxseIPDCTimeVal->setValue(fParams.ValTime);
        cbIPDCHDDEnable->setChecked(fParams.EnHDD);
        cbIPDCArchEnable->setChecked(fParams.EnArch);
        cbIPDCArchNum->setChecked(fParams.EnArchOp);
        rxseIPDCArchVal->setValue(fParams.ValArchNum);
    }
    // One call after all the boxes are set brings the visibility of the dependent controls in line
    // with them.
    cbIPDCCheckClick();
    fLoadingCheck = false;
    // 5.
    if (gSystem && gSystem->Schedule()) gSystem->Schedule()->SnapshotSchedules(0);
    InitScheduleGrid();
    UpdateIPDeviceButtons();
    // 6.
    {
        QSignalBlocker b1(cbVideoMode), b2(cbShowChannelIcon), b3(cbScreenPossition), b4(cbSkin), b5(cbScrUseMainIPStm);
        cbVideoMode->setCurrentIndex(fParams.Overlay ? 0 : 1);
        cbShowChannelIcon->setChecked(fParams.ShowChIcon);
        cbScreenPossition->setCurrentIndex(fParams.ViewRectMode < cbScreenPossition->count() ? fParams.ViewRectMode : 0);
        TSkinFace* skin = gSystem ? gSystem->SkinFace() : nullptr;
        cbSkin->setCurrentIndex(skin ? cbSkin->findText(QString::fromStdString(skin->LoadedSkin())) : -1);
        pgScreen->setCurrentIndex(0);
        if (cbScrDivFormat->count() == 0) RefreshScreenFormats();
        cbScrUseMainIPStm->setCurrentIndex(fParams.UseIPMnSmt < 3 ? fParams.UseIPMnSmt : 0);
    }
    cbScrDivFormat->setCurrentIndex(cbScrDivFormat->count() > 0 ? 0 : -1);
    // Here the displayed row is written back: a stored mode of 3 or more is shown as row 0 and
    // becomes 0 in fParams as well.
    fParams.UseIPMnSmt = static_cast<uint8_t>(std::max(0, cbScrUseMainIPStm->currentIndex()));
    // The null sender sets up the range, step and hint but skips the limit rule. The spin box
    // still holds its former value at this point, and the rule would store that value, or the
    // middle of the range, over the saved limit that is loaded next.
    cbScrUseMainIPStmChange(nullptr);
    {
        QSignalBlocker b(rxseScreenUseMainStreamIPLimit);
        rxseScreenUseMainStreamIPLimit->setValue(fParams.UseIPMnSmtVal);
    }
    // Called directly, because setCurrentIndex emits no change signal when the row was already the
    // current one.
    cbScrDivFormatChange();
    // 7.
    const uint32_t setup = gUser ? gUser->CurGroup().Rights[static_cast<size_t>(UserCommands[kSetupCommandRow + 1].GroupIndex)] : 0;
    // Each of these pages has its own bit in the group's set-up rights. Without a user the mask is
    // 0, so no page is shown and the page control is hidden altogether.
    pcMain->setTabVisible(pcMain->indexOf(tsSystem), setup & SETUP_SYSTEM);
    pcMain->setTabVisible(pcMain->indexOf(tsUser), setup & SETUP_USER);
    pcMain->setTabVisible(pcMain->indexOf(tsIPDevice), setup & SETUP_IPDEVICE);
    pcMain->setTabVisible(pcMain->indexOf(tsSchedule), setup & SETUP_SCHEDULE);
    pcMain->setTabVisible(pcMain->indexOf(tsDisplay), setup & SETUP_DISPLAY);
    for (QWidget* hidden : {tsCameras, tsDIO, tsPTZ, tsMessages}) pcMain->setTabVisible(pcMain->indexOf(hidden), false);
    bool any = false;
    for (int i = 0; i < pcMain->count(); ++i) any = any || pcMain->isTabVisible(i);
    pcMain->setVisible(any);
    for (int i = 0; i < pcMain->count(); ++i)
        if (pcMain->isTabVisible(i)) {
            // Row 0, selected at the start, may have just been hidden, so the first page still
            // visible is selected.
            pcMain->setCurrentIndex(i);
            break;
        }
    // If this page is already the current one, currentChanged is not emitted and pcMainChange does
    // not load it.
    if (pcMain->currentWidget() == tsUser) tsUserShow();
}

void TDlgSysSetup::SetDayList(QListWidget* list, uint32_t bits) {
    {
        QSignalBlocker b(list);
        // Row i takes bit i: 65 is 1 + 64 and checks Sunday and Saturday. The signals are blocked
        // because each changed row would otherwise run chlbDayClickCheck, which would store a mask
        // made of new and old rows. It runs once, after the loop.
        for (int i = 0; i < list->count(); ++i) list->item(i)->setCheckState((bits >> i) & 1 ? Qt::Checked : Qt::Unchecked);
    }
    chlbDayClickCheck(list);
}

bool TDlgSysSetup::eventFilter(QObject* o, QEvent* e) {
    // Leaving a page is refused while a layout edit is in progress.
    if (o == pcMain->tabBar() && (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::KeyPress) &&
        !pcMainChanging())
        return true;
    return QDialog::eventFilter(o, e);
}

// Besides answering whether the page may be left, this hides the new-device warning. It runs on
// each mouse or key press on the tab bar, even when the page then stays the same.
bool TDlgSysSetup::pcMainChanging() {
    lblSchRecWarningNewCh->hide();
    return fScreenEdit == TScreenEdit::None;
}

void TDlgSysSetup::pcMainChange() {
    QWidget* page = pcMain->currentWidget();
    // Device edits are stored only when the dialog is applied, so the schedule page may not match
    // them yet. The label shown here stays until the next press on the tab bar.
    if (page == tsSchedule && gSystem && gSystem->IPDevices() && gSystem->IPDevices()->IsModified()) {
        ShowKey("DlgSysSetSch_OnNewDev", TMsgDlgType::mtWarning, mbOK);
        lblSchRecWarningNewCh->show();
    }
    if (page == tsUser) tsUserShow();
}

// ---------------------------------------------------------------------------------------
// System page

void TDlgSysSetup::edCapturePathChange() {
    std::string path = edCapturePath->text().toStdString();
    // Runs on each change of the text and takes only folders that exist, so fParams may differ
    // from the field. If /tmp exists but /tmp/shots does not, typing the latter stores "/", "/tmp"
    // and finally "/tmp/", which then stays.
    if (FolderExists && FolderExists(path)) fParams.RealtimePhoto = rtl::Utf8Truncate(path, 255);
}

void TDlgSysSetup::cbRunAutomaticlyClick() { fParams.AutoRun = cbRunAutomaticly->isChecked(); }

void TDlgSysSetup::cbxOnExitChange() {
    fParams.OnExitAction = static_cast<TShutdownMode>(static_cast<uint8_t>(std::max(0, cbxOnExit->currentIndex())));
}

// Rebuilds the whole mask from the rows: Monday and Friday, rows 1 and 5, give 2 + 32 = 34. The
// time field is usable only while at least one day is checked. SetDayList relies on this for
// loading too.
void TDlgSysSetup::chlbDayClickCheck(QListWidget* list) {
    uint32_t bits = 0;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked) bits |= 1u << i;
    if (list == chlbAutoRebootDay) {
        fParams.AutoRebootD = bits;
        dtAutoReboot->setEnabled(bits != 0);
    } else {
        fParams.AutoPowerOffD = bits;
        dtAutoPowerOff->setEnabled(bits != 0);
    }
}

void TDlgSysSetup::dtAutoRebootChange(QTimeEdit* picker) {
    if (picker == dtAutoReboot) fParams.AutoRebootT = TimeOfQ(picker->time());
    else fParams.AutoPowerOffT = TimeOfQ(picker->time());
}

// ---------------------------------------------------------------------------------------
// Display page

void TDlgSysSetup::cbVideoModeChange() {
    bool overlay = cbVideoMode->currentIndex() == 0;
    // Compared before the new value is stored. The activated signal also comes when the same row
    // is picked again, and the message would then appear without a change.
    bool changed = overlay != fParams.Overlay;
    fParams.Overlay = overlay;
    if (changed) ShowKey("DlgSysSetup_OnOverlay", TMsgDlgType::mtInformation, mbOK);
}

void TDlgSysSetup::cbShowChannelIconClick() { fParams.ShowChIcon = cbShowChannelIcon->isChecked(); }

void TDlgSysSetup::cbScreenPossitionChange() {
    fParams.ViewRectMode = static_cast<uint8_t>(std::max(0, cbScreenPossition->currentIndex()));
}

// The skin is loaded immediately, without waiting for OK, so FormCloseQuery has to load the old
// one again on cancel. A null sender marks that call from code, for which the window is not
// brought to the front.
void TDlgSysSetup::cbSkinChange(QObject* sender) {
    TSkinFace* skin = gSystem ? gSystem->SkinFace() : nullptr;
    if (!skin || cbSkin->currentIndex() < 0) return;
    skin->LoadSkin(cbSkin->currentText().toStdString());
    fParams.Default = cbSkin->currentIndex();
    if (sender && isVisible()) {
        // Tells showEvent that a showing caused by raising the window is not a new opening, so the
        // pages are not loaded again over the user's edits.
        fSkinReshow = true;
        raise();
        activateWindow();
        fSkinReshow = false;
    }
}

void TDlgSysSetup::cbLanguagesChange() {
    int index = cbLanguages->currentIndex();
    if (index < 0) return;
    std::string code;
    // The list is handed to FillLanguageList again, so it is blocked and the chosen row is taken
    // beforehand and set back afterwards. An empty code leaves the language as it was. The
    // interface itself switches only in ApplySettings.
    QSignalBlocker b(cbLanguages);
    FillLanguageList(cbLanguages, imgLanguage, code, index);
    if (!code.empty()) {
        cbLanguages->setCurrentIndex(index);
        fParams.Language = code;
    }
}

void TDlgSysSetup::cbScrUseMainIPStmChange(QObject* sender) {
    int mode = std::max(0, cbScrUseMainIPStm->currentIndex());
    fParams.UseIPMnSmt = static_cast<uint8_t>(mode);
    int lo = 0, hi = 0, step = 1;
    std::string unit;
    switch (static_cast<TMainStreamMode>(mode)) {
        case TMainStreamMode::FrameWidth: {
            const int w = WorkAreaWidth ? WorkAreaWidth() : 1024;
            lo = 160;
            hi = w;
            // A fifteenth of the range, rounded down to a multiple of 8 and at least 8. For a
            // width of 1920 that is 1760 / 15 = 117, which gives 112. For 240 it is 80 / 15 = 5,
            // which rounds to 0 and so becomes 8.
            step = std::max(8, ((w - 160) / 15) & ~7);
            unit = MsgText("MeasurmentPix", "pix");
            break;
        }
        case TMainStreamMode::CamerasShown:
            lo = 1;
            hi = 64;
            step = 1;
            unit = MsgText("MeasurmentCamera", "cam");
            break;
        default:
            lo = 10;
            hi = 90;
            step = 10;
            unit = MsgText("MeasurmentPresent", "%");
            break;
    }
    {
        QSignalBlocker b(rxseScreenUseMainStreamIPLimit);
        // the spin box keeps any value while the range is set, so the limit rule sees it
        rxseScreenUseMainStreamIPLimit->setRange(std::min(lo, -1000000), std::max(hi, 1000000));
        // The limits that count are kept in these two properties, where
        // rxseScreenUseMainStreamIPLimitChange reads them. The spin box's own range is wider and
        // would not reveal them.
        rxseScreenUseMainStreamIPLimit->setProperty("MinValue", lo);
        rxseScreenUseMainStreamIPLimit->setProperty("MaxValue", hi);
        rxseScreenUseMainStreamIPLimit->setSingleStep(step);
        rxseScreenUseMainStreamIPLimit->setSuffix(QString::fromStdString(" " + unit));
    }
    std::string hintText = gInterface ? gInterface->ReadLangText(objectName().toStdString(), "cbScrUseMainIPStm.Hint") : "";
    if (hintText.empty()) hintText = "From %d to %d %s";
    std::string hint;
    try {
        // The pattern may come from a language text and is parsed at run time. If it does not suit
        // the two numbers and the unit, the exception is caught and the raw text becomes the hint.
        hint = rtl::Format(rtl::RuntimeFormat(LangLineBreaks(hintText)), lo, hi, unit);
    } catch (const std::exception&) {
        hint = hintText;
    }
    cbScrUseMainIPStm->setToolTip(LangToQt(hint));
    rxseScreenUseMainStreamIPLimit->setToolTip(LangToQt(hint));
    // After a change of mode by the user, the old number is checked against the new range: 800
    // pixels is no camera count from 1 to 64, so it becomes 32.
    if (sender) rxseScreenUseMainStreamIPLimitChange();
}

void TDlgSysSetup::rxseScreenUseMainStreamIPLimitChange() {
    const int lo = rxseScreenUseMainStreamIPLimit->property("MinValue").toInt();
    const int hi = rxseScreenUseMainStreamIPLimit->property("MaxValue").toInt();
    int v = rxseScreenUseMainStreamIPLimit->value();
    if (v < lo || v > hi) {
        // A value outside the range goes to the middle and not to the nearer limit: 10 to 90 gives
        // 50. Since lround rounds halves upwards here, an odd result is lowered by one: 1 to 64
        // gives 32.5, then 33, then 32.
        v = static_cast<int>(std::lround((lo + hi) / 2.0));
        if ((lo + hi) % 2 != 0 && (v % 2) != 0) v -= 1;  // half to even
        QSignalBlocker b(rxseScreenUseMainStreamIPLimit);
        rxseScreenUseMainStreamIPLimit->setValue(v);
    }
    fParams.UseIPMnSmtVal = v;
}

// ---------------------------------------------------------------------------------------
// Device check page

void TDlgSysSetup::cbIPDCCheckClick() {
    // The visibility follows from the boxes above: the page needs the main box, the three groups
    // need the connection box, and a value field needs both its own box and the one before it.
    // Hidden boxes keep their state and are still stored below, so unchecking a parent does not
    // lose the settings under it.
    pnlIPDevChk->setVisible(cbIPDCEnable->isChecked());
    cbIPDCTimeChange->setVisible(cbIPDCTimeEnable->isChecked());
    const int mark = style()->pixelMetric(QStyle::PM_IndicatorWidth);
    auto place = [&](QSpinBox* spin, QCheckBox* box) {
        // The field is placed by the measured caption, because its width depends on the language
        // and font. With a 16 pixel mark, a box at 10 and a caption of 100, the field starts at 16
        // + 10 + 100 + 24 = 150.
        int caption = box->fontMetrics().horizontalAdvance(box->text());
        spin->move(mark + box->x() + caption + 24, spin->y());
    };
    rxseIPDCTimeVal->setVisible(cbIPDCTimeEnable->isChecked() && cbIPDCTimeChange->isChecked());
    place(rxseIPDCTimeVal, cbIPDCTimeChange);
    cbIPDCArchNum->setVisible(cbIPDCArchEnable->isChecked());
    rxseIPDCArchVal->setVisible(cbIPDCArchEnable->isChecked() && cbIPDCArchNum->isChecked());
    place(rxseIPDCArchVal, cbIPDCArchNum);
    const bool con = cbIPDCConEnable->isChecked();
    gbIPDCTime->setVisible(con);
    gbIPDCHDD->setVisible(con);
    gbIPDCArch->setVisible(con);
    if (fLoadingCheck) return;
    fParams.EnAll = cbIPDCEnable->isChecked();
    fParams.EnCon = cbIPDCConEnable->isChecked();
    fParams.EnTime = cbIPDCTimeEnable->isChecked();
    fParams.EnTimeOp = cbIPDCTimeChange->isChecked();
    fParams.EnHDD = cbIPDCHDDEnable->isChecked();
    fParams.EnArch = cbIPDCArchEnable->isChecked();
    fParams.EnArchOp = cbIPDCArchNum->isChecked();
}

// The three value fields share this handler, which copies them all. During loading it must not run
// through, because the fields not yet set would overwrite their parameters.
void TDlgSysSetup::rxseIPDCValChange() {
    if (fLoadingCheck) return;
    fParams.ValDelay = rxseIPDCDelay->value();
    fParams.ValTime = rxseIPDCTimeVal->value();
    fParams.ValArchNum = rxseIPDCArchVal->value();
}

// ---------------------------------------------------------------------------------------
// Backup and restore

void TDlgSysSetup::btnSaveSetupClick() {
    setResult(0);
    bool pending = ChangesPending();
    // The result 0 is neither mrOk nor mrCancel, so FormCloseQuery may ask its question but
    // applies nothing and does not touch the skin. The edits stay pending whatever the answer.
    if (pending) {
        // the check may first ask whether to apply; a backup never follows pending changes
        FormCloseQuery(0);
        ShowKey("DlgSysSetup_IsModifing", TMsgDlgType::mtWarning, mbOK);
        return;
    }
    std::string name;
    // The name goes in empty and comes back filled by the call for the message. The second
    // argument selects backup with true and restore with false.
    if (gMemRegistry && gMemRegistry->BackupRestoreSettings(name, true))
        ShowKeyFmt("DlgSysSetup_OnBackup", name, TMsgDlgType::mtInformation, mbOK);
}

// Replaceable, so the restore can run without a file dialog. An empty string means that the choice
// was cancelled.
std::function<std::string(QWidget*, const std::string&)> TDlgSysSetup::ChooseRestoreFile =
    [](QWidget* owner, const std::string& start) {
        return QFileDialog::getOpenFileName(owner, QString(), QString::fromStdString(start), "Setup backup file (*.ibk)")
            .toStdString();
    };
std::function<void()> TDlgSysSetup::TerminateApplication = [] { QCoreApplication::quit(); };

void TDlgSysSetup::btnLoadSetupClick() {
    // No separator is inserted, so the program folder has to end with its own.
    const std::string start = rtl::Format("%sini", os::GetProgramFolder());
    const std::string file = ChooseRestoreFile ? ChooseRestoreFile(this, start) : std::string();
    if (file.empty() || !gMemRegistry) return;
    std::string name = file;
    if (!gMemRegistry->BackupRestoreSettings(name, false)) return;
    ShowKeyFmt("DlgSysSetup_OnBackupRestore", name, TMsgDlgType::mtInformation, mbOK);
    // This has to come before done. A hidden OK button makes FormCloseQuery agree at once, so
    // pending edits are neither asked about nor applied over the restored settings, and FormClose
    // leaves the device edit alone. PrepareSystemSetup shows the button again.
    btnOK->hide();
    if (TfrmMain* f = MainForm(); f && f->ipSkinManager) f->ipSkinManager->SetActive(false);
    done(QDialog::Rejected);
    if (TerminateApplication) TerminateApplication();
}

// ---------------------------------------------------------------------------------------
// Closing

bool TDlgSysSetup::ChangesPending() const {
    if (!gSystem) return false;
    // The parameters are compared by value, so an edit that the user has set back by hand does not
    // count as a change.
    if (!(fParams == gSystem->Params())) return true;
    if (gSystem->IPDevices() && gSystem->IPDevices()->IsModified()) return true;
    if (gSystem->Schedule() && gSystem->Schedule()->IsModified()) return true;
    return false;
}

void TDlgSysSetup::done(int r) {
    const int result = r == QDialog::Accepted ? mrOk : mrCancel;
    // A refusal returns before anything is released: the preview, the device edit and the
    // remembered pause state remain for the dialog, which stays open.
    if (!FormCloseQuery(result)) return;
    FormClose();
    QDialog::done(r);
}

void TDlgSysSetup::FormClose() {
    ShowKeypad(false);
    AttachPreviewChannel(nullptr);
    if (btnOK->isVisible() && gSystem && gSystem->IPDevices()) gSystem->IPDevices()->BeginEdit(false);
    // Every final close that did not restart the engine puts back the pause state found
    // when the first apply asked for a pause: recording never stays paused by the dialog.
    if (!fEngineRestarted) RestorePauseState();
    fPauseFound.reset();
}

void TDlgSysSetup::RestorePauseState() {
    TFileStreamSwitch* e = Engine();
    // Without a remembered state no apply has asked for a pause, and the engine is left alone.
    if (e && fPauseFound.has_value()) e->SetPaused(*fPauseFound);
}

// The order of the tests matters. A hidden OK button passes at once, an unfinished layout edit or
// a repeated name refuses without a question, and only then is the user asked about pending
// changes. Cancelling puts the skin back, and OK hands over to ApplySettings, whose result decides
// whether the dialog closes.
bool TDlgSysSetup::FormCloseQuery(int modalResult) {
    // 1.
    if (btnOK->isHidden()) return true;
    // 2.
    if (fScreenEdit != TScreenEdit::None) return false;
    // 3.
    std::vector<QTreeWidgetItem*> nodes = TreeNodes(tvDevTree);
    if (lvIPDevice->topLevelItemCount() > 0 || !nodes.empty()) {
        for (int i = 0; i < lvIPDevice->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = lvIPDevice->topLevelItem(i);
            if (!IsIPDevNameUnique(row->text(0).toStdString(), row->data(0, Qt::UserRole).toInt(), false, -1,
                                   lvIPDevice, tvDevTree))
                return false;
        }
        for (int n = 0; n < static_cast<int>(nodes.size()); ++n) {
            QTreeWidgetItem* node = nodes[static_cast<size_t>(n)];
            // Device nodes are skipped inside the loop and not removed beforehand, so that n,
            // which goes to IsIPDevNameUnique, remains the position among all tree nodes.
            if (TreeNodeImage(node) == kTreeDeviceImage) continue;
            if (!IsIPDevNameUnique(node->text(0).toStdString(), -2, false, n, lvIPDevice, tvDevTree)) return false;
        }
    }
    // 4.
    bool close = true;
    if (ChangesPending()) {
        int answer = ShowKey("DlgSysSetup_OnExit", TMsgDlgType::mtConfirmation, mbYesNo);
        // The dialog may close on OK with Yes and on Cancel with No, which drops the edits. OK
        // with No and Cancel with Yes give false, as does a closed message box with any other
        // answer.
        close = (answer == mrYes && modalResult == mrOk) || (answer == mrNo && modalResult == mrCancel);
    }
    // 5.
    if (modalResult != mrOk) {
        if (gSystem && modalResult == mrCancel) {
            QSignalBlocker b(cbSkin);
            cbSkin->setCurrentIndex(gSystem->Params().Default);
            // The call below stores the row of the old skin in fParams. The user's choice is put
            // back afterwards, so it is still pending if the dialog stays open.
            int keep = fParams.Default;
            cbSkinChange(nullptr);
            fParams.Default = keep;
        }
        return close && modalResult == mrCancel;
    }
    // 6.
    return ApplySettings(close);
}

// Stores and applies the settings, and returns whether the dialog may close. With toClose false
// the work is still done, but the window stays and the engine is not restarted. A pause timeout or
// a declined start error can also turn the result to false.
bool TDlgSysSetup::ApplySettings(bool toClose) {
    if (!gSystem) return toClose;
    bool close = toClose;
    // 1., 2.
    gSystem->SetParams(fParams);
    if (!fParams.Language.empty() && gInterface && fParams.Language != gInterface->LangCode())
        gInterface->SetLanguage(fParams.Language);
    // 3.
    TIPDevice_List* devices = gSystem->IPDevices();
    // Taken before LoadSave stores the devices, because the reconnection further down depends on
    // whether they had been edited when the apply began.
    const bool devicesModified = devices && devices->IsModified();
    if (devices) devices->LoadSave(false);
    // 4. a pause that does not come within the limit is withdrawn and nothing is re-applied
    TFileStreamSwitch* engine = Engine();
    bool paused = true;
    if (engine && engine->HasStatus(SW_RUNNING)) {
        // Only the first apply notes the state. If the dialog stays open and is applied again, the
        // engine may still be paused by the first round, and that would be mistaken for the state
        // the user had.
        if (!fPauseFound.has_value()) fPauseFound = engine->PauseState() != TPauseState::Running;
        engine->SetPaused(true);
        int waited = 0;
        // The count adds up the requested sleeps and does not read a clock: a limit of 1000 ms
        // allows at most ten rounds. SleepServing is used because this waits on the dialog's own
        // thread.
        while (!engine->IsPaused() && waited < fPauseWaitMs) {
            rtl::SleepServing(kPauseStepMs);
            waited += kPauseStepMs;
        }
        paused = engine->IsPaused();
        if (!paused) {
            engine->SetPaused(*fPauseFound);
            ShowKeyFmt("DlgSysSetup_OnPauseTimeout", engine->StatusText(), TMsgDlgType::mtError, mbOK);
            close = false;
        }
    }
    // 5.
    ShowStartForm("StartForm_ReadConfig", "", 0);
    // 6.
    if (close) {
        // The window goes away before the slow part, and the messages are processed so that this
        // becomes visible before the reconnection begins.
        RepaintMainWindow();
        hide();
        rtl::ProcessMessages();
    }
    if (paused) {
        // 7.
        if (devicesModified) {
            // Only edited devices justify this, as it disconnects all of them and connects them
            // again.
            devices->DisconnectDevices(nullptr);
            devices->ConnectAll();
        }
        // 8.
        TSchedule* sch = gSystem->Schedule();
        if (sch && sch->IsModified()) {
            sch->SnapshotSchedules(1);
            sch->SaveSchedules();
        }
        // 9.
        if (TDSP_List* list = gSystem->Channels())
            for (int i = 0; i < list->GetCount(); ++i)
                if (TVAC_Abstract* ch = list->GetChannel(i)) gSystem->ChannelAdd(ch);
        // 10.
        const int n = gSystem->ApplySchedules(SCHEDULE_RECORDING);
        gSystem->ApplySchedules(SCHEDULE_PRESENTATION);
        // 11.
        if (close && engine) {
            const int channels = gSystem->Channels() ? gSystem->Channels()->GetCount() : 0;
            if (!engine->HasStatus(SW_RUNNING)) engine->Activate(false);
            // The engine needs two data files for each of the n from the recording schedules: with
            // n = 4 it starts with 8 files, and with 7 the message asks for 8. In that case
            // fEngineRestarted stays false, so FormClose puts back the pause state found earlier.
            if (channels > 0 && n > 0 && engine->GetDataFileCount() >= 2 * n) {
                engine->SetPaused(false);
                engine->Activate(true);
                fEngineRestarted = true;
                // After a failed start only Yes lets the dialog close. Any other answer brings the
                // hidden window back at the end of this method, and since fSetupPending is false
                // by then, the pages are not loaded again.
                if (!engine->HasStatus(SW_RUNNING) || engine->HasStatus(SW_ERROR)) {
                    if (ShowKey("DlgDBManager_OnDBRunError", TMsgDlgType::mtWarning, mbYesNo) != mrYes) close = false;
                }
            } else if (channels > 0 && n > 0) {
                ShowKeyFmt("DlgDBManager_OnNeedFiles", std::to_string(2 * n), TMsgDlgType::mtInformation, mbOK);
            }
        }
    }
    // 12.
    if (close) gSystem->SetParams(fParams);
    // 13.
    LoadSaveDeviceTree(false, tvDevTree);
    RepaintMainWindow();
    ShowStartForm(nullptr);
    // 14.
    if (!close && isHidden() && fSetupPending == false) show();
    return close;
}

// ---------------------------------------------------------------------------------------

TDlgSysSetup* PrepareSystemSetup() {
    CreateLocalizedForm(gDlg);
    TDlgSysSetup* d = gDlg.data();
    std::string code;
    // The index -1 stands for no choice by the user; cbLanguagesChange passes the chosen row
    // instead.
    FillLanguageList(d->cbLanguages, d->imgLanguage, code, -1);
    d->fDivInfoPattern = d->stxtDivInfo->text().toStdString();
    if (TfrmMain* f = MainForm(); f && f->ipSkinManager) f->ipSkinManager->AddForm(d);
    // A restore leaves this button hidden. If it stayed so, FormCloseQuery would agree to each
    // close without applying anything.
    d->btnOK->show();
    return d;
}

int ShowSystemSetup() {
    TDlgSysSetup* d = PrepareSystemSetup();
    if (gSystem) gSystem->SetJoystickEnabled(false);
    // Set just before exec, so the showing it causes runs FormActivate. It is cleared afterwards
    // as well, in case the dialog was never shown. The joystick is off for as long as the dialog
    // is open.
    d->fSetupPending = true;
    int r = d->exec() == QDialog::Accepted ? mrOk : mrCancel;
    d->fSetupPending = false;
    if (gSystem) gSystem->SetJoystickEnabled(true);
    return r;
}

TDlgSysSetup* DlgSysSetup() { return gDlg.data(); }
