/*
 * Shows the drives that hold or could hold the recording database and runs the disk commands of
 * the recording engine on them. ShowDataBaseManager binds the engine, the rights and the system to
 * one dialog; the first show then takes a copy of the system parameters and fills the drive list.
 * A click on a row asks the engine which commands it would accept, a button runs one while the
 * dialog's events are still served, and a timer follows the progress and reads the new disk lists
 * into the copy. The second page uses the same timer to redraw the file map of one disk. Closing
 * passes through FormCloseQuery, which writes the copy back and sets the engine going again.
 */
#include "ui/DlgHDDManager.h"

#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>

#include "archive/TArchiveProgressUi.h"
#include "archive/TStearmSwitch.h"
#include "core/TInterface.h"
#include "core/TSchedule.h"
#include "core/TSkinFace.h"
#include "platform/os/DriveTable.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"
#include "platform/rtl/SysUtils.h"
#include "ui/LocalizedForm.h"
#include "ui/MainSystem.h"
#include "ui/TStringGrid.h"

namespace {

// A QPointer turns null by itself when the dialog is destroyed, so this can't be left dangling.
QPointer<TDlgManagerHDD> gDlg;

// The letter and the drive type are stored on colName and the state image on colStatus; a reader
// must ask the same column for them.
constexpr int kLetterRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kStateImageRole = Qt::UserRole + 2;

// Columns of the drive list.
constexpr int colName = 0, colStatus = 1, colState = 2, colInfo = 3, colFree = 4;

// The engine's sizes are divided by this for display, so numbers in the list and in the reserve
// editor are in units of 1048576 bytes.
constexpr int64_t kMiB = 0x100000;
// Lowest reserve the editor offers, and also the value used when the reserve column holds no
// number, as with the "-" of drives that are not fixed.
constexpr int kMinReserve = 256;
constexpr int kOperationInterval = 500;
constexpr int kBlinkShown = 2000, kBlinkHidden = 250;

// Without an interface object the built-in default text is used, so callers need no check of their
// own.
std::string Msg(const char* key, const char* def) {
    return gInterface ? gInterface->ReadMessageTextDef(key, def) : std::string(def);
}

// A language text with two arguments; a text that does not take them gets them in place of
// its first two "%s" (it is never handed on as a format).
std::string Format2(const std::string& text, const std::string& a, const std::string& b) {
    try {
        return rtl::Format(rtl::RuntimeFormat(text), a, b);
    } catch (const rtl::Exception&) {
        std::string r = text;
        // Reached only when the text was rejected as a format. A text with a single "%s" gets the
        // first argument and the second is dropped; with none it stays as it is.
        for (const std::string* arg : {&a, &b}) {
            size_t p = r.find("%s");
            if (p == std::string::npos) break;
            r.replace(p, 2, *arg);
        }
        return r;
    }
}

std::string FormatNumber(const std::string& text, int64_t n) {
    try {
        return rtl::Format(rtl::RuntimeFormat(text), n);
    } catch (const rtl::Exception&) {
        std::string r = text;
        // Only one placeholder is filled: "%d" is looked for first, then "%s". A text with neither
        // comes back unchanged.
        for (const char* c : {"%d", "%s"}) {
            size_t p = r.find(c);
            if (p != std::string::npos) return r.replace(p, 2, std::to_string(n));
        }
        return r;
    }
}

// The leading number of a text with its blanks removed; Def when it has none.
int64_t FirstNumber(const std::string& text, int64_t def) {
    // Removing the blanks first undoes the padding of PadToSample: "   1234 / 5678" becomes
    // "1234/5678" and yields 1234.
    std::string s;
    for (char c : text)
        if (c != ' ') s += c;
    size_t n = 0;
    uint64_t v = 0;
    // Eighteen digits always fit a signed 64-bit number and nineteen may not, so a longer run of
    // digits counts as no number.
    if (rtl::ScanDigits(s, n, 19, v) == 0 || n > 18) return def;
    return static_cast<int64_t>(v);
}

// Red sits in the lowest byte and blue in the third: 65535 is 0x00FFFF, which gives red 255, green
// 255, blue 0, a yellow.
QColor SkinColor(int32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The drive-type and archive-state images: index = drive type, or kStateImages + archive
// state (kUnknownArchiveState for a state the list does not know).
constexpr int kStateImages = 9;
// One past the last known state. FillDiskList cuts higher values down to it, which keeps the index
// inside the colour table of ListImage.
constexpr int kUnknownArchiveState = static_cast<int>(TArchiveState::Available) + 1;

// Both kinds of image share one number range: plain drive types, and states shifted up by
// kStateImages. A drive type that reached into the shifted range would collide with a state here.
QIcon ListImage(QWidget* w, int index) {
    QStyle* s = w->style();
    switch (index) {
        case static_cast<int>(os::DRIVE_REMOVABLE):
        case kDriveTypeFloppy: return s->standardIcon(QStyle::SP_DriveFDIcon);
        case static_cast<int>(os::DRIVE_FIXED):
        case static_cast<int>(os::DRIVE_RAMDISK): return s->standardIcon(QStyle::SP_DriveHDIcon);
        case static_cast<int>(os::DRIVE_REMOTE): return s->standardIcon(QStyle::SP_DriveNetIcon);
        case static_cast<int>(os::DRIVE_CDROM): return s->standardIcon(QStyle::SP_DriveCDIcon);
        case kStateImages + static_cast<int>(TArchiveState::NotUsed):
        case kStateImages + static_cast<int>(TArchiveState::Active):
        case kStateImages + static_cast<int>(TArchiveState::Available):
        case kStateImages + kUnknownArchiveState: {
            // Indexed by archive state, so the colours must stay in the order of TArchiveState,
            // with the one for unknown states last.
            static const QColor kState[] = {QColor(150, 150, 150), QColor(0, 170, 0), QColor(30, 110, 220),
                                            QColor(200, 60, 40)};
            QPixmap p(16, 16);
            // A new pixmap has undefined content; without this fill the corners around the disc
            // would show it.
            p.fill(Qt::transparent);
            QPainter g(&p);
            g.setRenderHint(QPainter::Antialiasing);
            g.setPen(Qt::black);
            g.setBrush(kState[index - kStateImages]);
            g.drawEllipse(QRectF(2.5, 2.5, 11, 11));
            return QIcon(p);
        }
        default: return s->standardIcon(QStyle::SP_DirIcon);
    }
}

// Creates a child widget that its parent owns, with the geometry in the parent's coordinates. The
// text is applied to labels and push buttons only; for other types it is ignored and callers pass
// "".
template <class W>
W* Make(QWidget* parent, const char* name, const char* text, int x, int y, int w, int h) {
    auto* c = new W(parent);
    c->setObjectName(name);
    // Decided at compile time, because types such as QSlider or QTabWidget have no setText and an
    // ordinary if would not compile for them.
    if constexpr (std::is_same_v<W, QLabel> || std::is_same_v<W, QPushButton>) c->setText(text);
    c->setGeometry(x, y, w, h);
    return c;
}

// While a disk command runs, the archive serves the dialog's events between its steps.
class TManagerPump final : public TArchiveProgressUi {
public:
    // The former handler is saved before this one takes its place, and the destructor puts it
    // back, so the exchange lasts exactly as long as the scope of the object.
    TManagerPump() : fPrevious(CurrentArchiveProgressUi()) { SetArchiveProgressUi(this); }
    ~TManagerPump() override { SetArchiveProgressUi(fPrevious); }
    bool StartFormShown() override { return fPrevious->StartFormShown(); }
    void ShowStartFormText(const std::string& key, const std::string& detail) override {
        fPrevious->ShowStartFormText(key, detail);
    }
    // Timer ticks, repaints and clicks are delivered from inside a running disk command, so slots
    // of the dialog can be entered before that command has returned. fOperating guards against
    // this.
    void ProcessMessages() override { rtl::ProcessMessages(); }

private:
    TArchiveProgressUi* fPrevious;
};

}  // namespace

// Null as long as no dialog has been created, or once it has been destroyed.
TDlgManagerHDD* DlgManagerHDD() { return gDlg.data(); }

// Builds the widgets with fixed geometry and connects them; no drive is read here. The engine, the
// system and the rights are set afterwards by ShowDataBaseManager, and the lists are filled by
// FormActivate.
TDlgManagerHDD::TDlgManagerHDD() : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName("DlgManagerHDD");
    setWindowTitle("Data base manager");
    setFixedSize(780, 480);

    pcManagerHDD = Make<QTabWidget>(this, "pcManagerHDD", "", 8, 8, 764, 410);
    // The pages are made without a parent; addTab hands them over to the tab widget, which owns
    // them from then on.
    tsHDDList = new QWidget();
    tsHDDList->setObjectName("tsHDDList");
    tsRecFileList = new QWidget();
    tsRecFileList->setObjectName("tsRecFileList");
    pcManagerHDD->addTab(tsHDDList, "Driver list");
    pcManagerHDD->addTab(tsRecFileList, "Record file list");

    // --- the drive page ----------------------------------------------------------------
    lvHddInfo = Make<QTreeWidget>(tsHDDList, "lvHddInfo", "", 8, 8, 620, 260);
    lvHddInfo->setColumnCount(5);
    lvHddInfo->setHeaderLabels({"Name", "DB Status", "DB State", "HDD info", "HDD Free (Mb)"});
    lvHddInfo->setRootIsDecorated(false);
    lvHddInfo->setUniformRowHeights(true);
    lvHddInfo->setAllColumnsShowFocus(true);
    lvHddInfo->header()->setStretchLastSection(false);
    lvHddInfo->header()->setSectionsMovable(false);
    const int widths[] = {170, 110, 120, 130, 86};
    for (int i = 0; i < 5; ++i) lvHddInfo->setColumnWidth(i, widths[i]);
    bbtnAddDB = Make<QPushButton>(tsHDDList, "bbtnAddDB", "Add", 636, 8, 114, 28);
    bbtnChangeDB = Make<QPushButton>(tsHDDList, "bbtnChangeDB", "Edit", 636, 42, 114, 28);
    bbtnRemoveDB = Make<QPushButton>(tsHDDList, "bbtnRemoveDB", "Remove", 636, 76, 114, 28);
    bbtnRestoerDB = Make<QPushButton>(tsHDDList, "bbtnRestoerDB", "Restore", 636, 110, 114, 28);
    // A child of the viewport rather than of the list, so the rectangle from visualItemRect can be
    // used for it without conversion.
    rxseFreeSize = new QSpinBox(lvHddInfo->viewport());
    rxseFreeSize->setObjectName("rxseFreeSize");
    rxseFreeSize->setRange(kMinReserve, kMinReserve);
    rxseFreeSize->hide();

    pnlDBWorking = Make<QWidget>(tsHDDList, "pnlDBWorking", "", 8, 276, 740, 96);
    lblDBWorking = Make<QLabel>(pnlDBWorking, "lblDBWorking",
                                "ATTENTION! Records Database is working now. Its settings is not possibly change now.\n"
                                "If you want to change Database settings please stop it.",
                                6, 6, 590, 84);
    bbtnDBStopToChange = Make<QPushButton>(pnlDBWorking, "bbtnDBStopToChange", "Stop DB to change", 604, 34, 130, 28);
    pnlDBStoped = Make<QWidget>(tsHDDList, "pnlDBStoped", "", 8, 276, 740, 96);
    lblDBStoped = Make<QLabel>(pnlDBStoped, "lblDBStoped",
                               "ATTENTION! Records Database is stoped. System don't save video and audio. Please make\n"
                               "chenges you need and close this windows. After closing this form system will continue "
                               "recording.",
                               6, 6, 728, 84);
    for (QLabel* l : {lblDBWorking, lblDBStoped}) {
        l->setWordWrap(true);
        l->setStyleSheet("color: #b00000; font-weight: bold;");
    }
    for (QWidget* p : {pnlDBWorking, pnlDBStoped}) p->setAutoFillBackground(true);

    // --- the record file page ----------------------------------------------------------
    lblDiskName = Make<QLabel>(tsRecFileList, "lblDiskName", "Disk", 8, 12, 40, 20);
    cbDiskName = Make<QComboBox>(tsRecFileList, "cbDiskName", "", 58, 8, 80, 26);
    lblScale = Make<QLabel>(tsRecFileList, "lblScale", "Scale", 250, 12, 50, 20);
    tbScale = Make<QSlider>(tsRecFileList, "tbScale", "", 304, 10, 200, 22);
    tbScale->setOrientation(Qt::Horizontal);
    // The slider value is used directly as a column width, so these are the narrowest and widest
    // columns of the file map.
    tbScale->setRange(2, 87);
    sgRecFileList = Make<TStringGrid>(tsRecFileList, "sgRecFileList", "", 8, 40, 470, 228);
    sgRecFileList->hide();
    ImageRecFileList = Make<QLabel>(tsRecFileList, "ImageRecFileList", "", 10, 42, 466, 224);
    ImageRecFileList->hide();
    gbFileInfo = Make<QGroupBox>(tsRecFileList, "gbFileInfo", "", 486, 34, 262, 236);
    gbFileInfo->setTitle("File info");
    // The four arrays below run in parallel: entry k of each belongs to the same line of the box,
    // so a new line needs an entry in all four and a higher loop count. Line k sits at 22 + 26 *
    // k, the last one (k = 7) at 204.
    const std::pair<const char*, const char*> captions[] = {
        {"lblFileName", "File"},     {"lblBeginDT", "Begin"},     {"lblEndDT", "End"},
        {"lblPrevFile", "Previous"}, {"lblNextFile", "Next"},     {"lblFileUsed", "Used"},
        {"lblGroupCount", "Groups"}, {"lblFileUndeleted", "Locked"}};
    const char* values[] = {"lblValFileName", "lblValBeginDT", "lblValEndDT",     "lblValPrevFile",
                            "lblValNextFile", "lblValFileUsed", "lblValGroupCount", "lblValFileUndeleted"};
    QLabel** capLabels[] = {&lblFileName, &lblBeginDT, &lblEndDT, &lblPrevFile,
                            &lblNextFile, &lblFileUsed, &lblGroupCount, &lblFileUndeleted};
    QLabel** valLabels[] = {&lblValFileName, &lblValBeginDT, &lblValEndDT, &lblValPrevFile,
                            &lblValNextFile, &lblValFileUsed, &lblValGroupCount, &lblValFileUndeleted};
    for (int k = 0; k < 8; ++k) {
        const int y = 22 + k * 26;
        *capLabels[k] = Make<QLabel>(gbFileInfo, captions[k].first, captions[k].second, 8, y, 76, 20);
        *valLabels[k] = Make<QLabel>(gbFileInfo, values[k], "", 86, y, 170, 20);
    }
    gbFileInfo->hide();
    // Never displayed: the label only carries the text that FillRecordFileGrid puts in place of
    // "free".
    lblFreeFileList = Make<QLabel>(tsRecFileList, "lblFreeFileList", "Free file list", 0, 0, 10, 10);
    lblFreeFileList->hide();

    // --- below the pages ---------------------------------------------------------------
    lblOperProgress = Make<QLabel>(this, "lblOperProgress", "Operation progress:", 8, 428, 130, 20);
    pbOperation = new TFileMapProgressBar(this);
    pbOperation->setObjectName("pbOperation");
    pbOperation->setGeometry(140, 428, 300, 20);
    pbOperation->setRange(0, 100);
    lblOperRecListUpdate = Make<QLabel>(this, "lblOperRecListUpdate", "Record list updating ...", 450, 428, 200, 20);
    btnClose = Make<QPushButton>(this, "btnClose", "Close", 676, 440, 96, 30);
    for (QWidget* w : {static_cast<QWidget*>(lblOperProgress), static_cast<QWidget*>(pbOperation),
                       static_cast<QWidget*>(lblOperRecListUpdate)})
        w->hide();

    tmrOperation = new QTimer(this);
    tmrOperation->setObjectName("tmrOperation");
    tmrOperation->setInterval(kOperationInterval);
    tmrDBStoped = new QTimer(this);
    tmrDBStoped->setObjectName("tmrDBStoped");
    // Single shot because the shown and hidden phases differ in length; each tick starts the timer
    // anew with the length of the next phase.
    tmrDBStoped->setSingleShot(true);

    // --- events ------------------------------------------------------------------------
    connect(lvHddInfo, &QTreeWidget::itemClicked, this, [this] { lvHddInfoClick(lvHddInfo); });
    connect(lvHddInfo, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* item) { lvHddInfoSelectItem(item, item != nullptr); });
    connect(lvHddInfo->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int top) {
        // scrolling: the editor no longer sits over its row
        if (top == fTopRow) return;
        // Clearing the current item also reaches lvHddInfoSelectItem with a null item, so the
        // editor stays hidden until a row is picked again.
        fTopRow = top;
        rxseFreeSize->hide();
        lvHddInfo->setCurrentItem(nullptr);
        lvHddInfo->clearSelection();
    });
    for (QPushButton* b : {bbtnAddDB, bbtnChangeDB, bbtnRemoveDB, bbtnRestoerDB, bbtnDBStopToChange})
        connect(b, &QPushButton::clicked, this, [this, b] { bbtnDBOperationClick(b); });
    connect(rxseFreeSize, &QSpinBox::valueChanged, this, [this] { rxseFreeSizeChange(); });
    connect(tmrOperation, &QTimer::timeout, this, [this] { tmrOperationTimer(); });
    connect(tmrDBStoped, &QTimer::timeout, this, [this] { tmrDBStopedTimer(); });
    // The activated signal comes from a user's choice only, so clearing and refilling the box in
    // FillDiskList does not start a map update.
    connect(cbDiskName, &QComboBox::activated, this, [this] { cbDiskNameChange(); });
    connect(pcManagerHDD, &QTabWidget::currentChanged, this, [this](int index) {
        // fPage is the last page accepted and fChangingPage marks a change made by the code
        // itself. Without the flag, setting the old page back would run this handler again.
        if (fChangingPage || index == fPage) return;
        if (!pcManagerHDDChanging()) {
            // refused: the page shown stays
            fChangingPage = true;
            pcManagerHDD->setCurrentIndex(fPage);
            fChangingPage = false;
            return;
        }
        fPage = index;
        pcManagerHDDChange();
    });
    connect(tbScale, &QSlider::valueChanged, this, [this] { tbScaleChange(); });
    connect(btnClose, &QPushButton::clicked, this, [this] { done(QDialog::Accepted); });
    sgRecFileList->OnClick = [this] { sgRecFileListClick(); };
    sgRecFileList->OnDrawCell = [this](QPainter& g, int c, int r, const QRect& rect, bool sel) {
        sgRecFileListDrawCell(g, c, r, rect, sel);
    };
    pcManagerHDD->tabBar()->installEventFilter(this);
}

TDlgManagerHDD::~TDlgManagerHDD() = default;

// Swallows mouse presses and keys on the tab bar while pages are locked. The currentChanged
// handler still catches a page change that comes another way.
bool TDlgManagerHDD::eventFilter(QObject* o, QEvent* e) {
    // a page change that would be refused does not even start
    if (o == pcManagerHDD->tabBar() && (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::KeyPress) &&
        !pcManagerHDDChanging())
        return true;
    return QDialog::eventFilter(o, e);
}

// True only while the engine runs and is not paused. The disk buttons and the reserve editor are
// offered only when this is false.
bool TDlgManagerHDD::Working() const {
    return fEngine && fEngine->HasStatus(SW_RUNNING) && !fEngine->IsPaused();
}

char TDlgManagerHDD::RowLetter(const QTreeWidgetItem* Item) {
    return Item ? static_cast<char>(Item->data(colName, kLetterRole).toInt()) : 0;
}

// The -1 for a missing row equals no drive type, so a comparison with DRIVE_FIXED simply fails.
int TDlgManagerHDD::RowImage(const QTreeWidgetItem* Item) { return Item ? Item->data(colName, kImageRole).toInt() : -1; }

// Pads by pixel width instead of character count, since the list font may be proportional. The
// blank in the sample picks the side: " 000000" puts the blanks in front and so aligns to the
// right, "000000 " puts them behind. An empty sample leaves the text alone.
std::string TDlgManagerHDD::PadToSample(const std::string& Text, const std::string& Sample) const {
    const QFontMetrics fm(lvHddInfo->font());
    const int want = fm.horizontalAdvance(QString::fromStdString(Sample));
    const bool front = !Sample.empty() && Sample[0] == ' ';
    QString t = QString::fromStdString(Text);
    // a blank is never wider than the sample, so this ends
    while (fm.horizontalAdvance(t) < want) t = front ? QChar(' ') + t : t + QChar(' ');
    return t.toStdString();
}

// ---- opening and set-up ----------------------------------------------------------------

int ShowDataBaseManager(TFileStreamSwitch* Engine, uint32_t Rights, IMainSystem* System) {
    // Answers 0 without opening anything when the engine or the system is missing. Otherwise the
    // fields must be set before exec, because the set-up runs from the show event and reads them.
    if (!Engine || !System) return 0;
    CreateLocalizedForm(gDlg);
    TDlgManagerHDD* d = gDlg.data();
    d->fRights = Rights;
    d->fEngine = Engine;
    d->fSystem = System;
    d->fShown = false;
    d->UpdateDBStatePanels();
    const int n = System->ApplySchedules(SCHEDULE_RECORDING);
    // At least two data files are wanted for each one counted by ApplySchedules: with a result of
    // 3 the message appears below 6 files. It only informs here; FormCloseQuery tests the same
    // limit again.
    if (Engine->GetDataFileCount() < 2 * n && gInterface)
        gInterface->ShowMessageKeyFmt("DlgDBManager_OnNeedFiles", std::to_string(2 * n), TMsgDlgType::mtInformation,
                                      mbOK, 0, 0);
    const int r = d->exec();
    // Keeps a later show of the same dialog from running the set-up until the next opening clears
    // the flag.
    d->fShown = true;
    return r;
}

void TDlgManagerHDD::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    FormActivate();
}

void TDlgManagerHDD::FormActivate() {
    // Once per opening: a message box closing activates the dialog again, and a second
    // set-up would take the settings copy afresh and forget the disk changes made so far.
    if (fShown || !fEngine || !fSystem) return;
    fShown = true;
    // Working copy for this opening. Finished disk commands are recorded in it, and FormCloseQuery
    // compares it with the system's parameters to find out whether anything changed.
    fParams = fSystem->Params();
    // Undoes the lock that a disk command of an earlier opening left on the file page.
    pcManagerHDD->setTabEnabled(1, true);
    // The signal is suppressed and the page change is run by hand below, so the set-up also
    // happens when page 0 was already the current one.
    fChangingPage = true;
    pcManagerHDD->setCurrentIndex(0);
    fChangingPage = false;
    fPage = 0;
    pcManagerHDDChange();
    lblDBWorking->show();
    lblDBStoped->show();
    tmrDBStoped->start(kBlinkShown);
    tbScale->setValue(sgRecFileList->DefaultColWidth());
    cbDiskName->move(lblDiskName->x() + lblDiskName->width() + 10, cbDiskName->y());
    FillDiskList();
}

// ---- state panels ------------------------------------------------------------------------

void TDlgManagerHDD::PlaceStatePanels() {
    // The stopped panel moves between the two pages, but the working panel stays on the drive page
    // and serves as the pattern for its place.
    pnlDBStoped->setGeometry(pnlDBWorking->geometry());
    lblDBStoped->setGeometry(6, 6, pnlDBStoped->width() - 12, pnlDBStoped->height() - 12);
}

// Brings panels, buttons and list width in line with Working(). It has to be called again after
// anything that may have started or stopped the engine.
void TDlgManagerHDD::UpdateDBStatePanels() {
    const bool working = Working();
    pnlDBWorking->setVisible(working);
    pnlDBStoped->setVisible(!working);
    PlaceStatePanels();
    // With the buttons hidden the list extends to the panel's right edge, 8 + 740 = 748; with them
    // shown it ends 8 before the buttons, at 636 - 8 = 628.
    const int right = working ? pnlDBWorking->x() + pnlDBWorking->width() : bbtnAddDB->x() - 8;
    lvHddInfo->setGeometry(lvHddInfo->x(), lvHddInfo->y(), right - lvHddInfo->x(), lvHddInfo->height());
    for (QPushButton* b : {bbtnAddDB, bbtnChangeDB, bbtnRemoveDB, bbtnRestoerDB}) b->setVisible(!working);
    // Any one of the three rights is enough to stop the database, since each of the commands they
    // permit needs it stopped first.
    bbtnDBStopToChange->setEnabled(working && (fRights & (DBRIGHT_CREATE | DBRIGHT_CHANGE | DBRIGHT_REMOVE)) != 0 &&
                                   !fOperating);
    lvHddInfo->setSelectionBehavior(working ? QAbstractItemView::SelectItems : QAbstractItemView::SelectRows);
}

void TDlgManagerHDD::tmrDBStopedTimer() {
    // isHidden reads the widget's own flag, whereas isVisible would also be false when the panel's
    // page is not in front, and the label would then be taken for hidden.
    QLabel* l = pnlDBWorking->isHidden() ? lblDBStoped : lblDBWorking;
    l->setVisible(l->isHidden());
    tmrDBStoped->start(l->isHidden() ? kBlinkHidden : kBlinkShown);
}

// ---- drive list --------------------------------------------------------------------------

void TDlgManagerHDD::FillDiskList() {
    // Rebuilds both the drive list and the disk box, which deletes the old rows: no
    // QTreeWidgetItem pointer may be kept across this call. Letters for which the engine gives no
    // information are left out.
    lvHddInfo->clear();
    cbDiskName->clear();
    rxseFreeSize->hide();
    if (!fEngine) return;
    const std::string freeFromTotal = Msg("DlgHddFreeFromTotal", "%s / %s");
    for (char d = 'A'; d <= 'Z'; ++d) {
        TDiskInfo info;
        if (!fEngine->GetDiskInfo(d, info)) continue;
        std::string caption;
        // Root and file system are padded to the widest expected text, so the volume labels of
        // different drives begin at the same place.
        if (!info.VolumeLabel.empty())
            caption = PadToSample(info.Root, "Zz:\\") + " [" + PadToSample(info.FileSystem + "]", "FAT32]") + " \"" +
                      info.VolumeLabel + "\"";
        else
            caption = rtl::Format("%s [%s", info.Root, info.FileSystem);
        auto* it = new QTreeWidgetItem(lvHddInfo);
        it->setText(colName, QString::fromStdString(caption));
        // Type and letter are kept as data, so RowImage and RowLetter need not take the caption
        // apart.
        it->setData(colName, kImageRole, info.DriveType);
        it->setData(colName, kLetterRole, static_cast<int>(d));
        it->setIcon(colName, ListImage(this, info.DriveType));
        const char* key = "DlhHddUnknown";
        const char* def = "Unknown";
        switch (info.ArchiveState) {
            case TArchiveState::NotUsed: key = "DlgHddNotUsed", def = "Not used"; break;
            case TArchiveState::Active: key = "DlgHddActive", def = "Active"; break;
            case TArchiveState::Available: key = "DlgHddAvailable", def = "Available"; break;
            default: break;
        }
        it->setText(colStatus, QString::fromStdString(Msg(key, def)));
        // A state above Available is cut to the unknown image, matching the "Unknown" text chosen
        // by the default branch.
        const int stateImage = std::min(static_cast<int>(info.ArchiveState), kUnknownArchiveState) + kStateImages;
        it->setData(colStatus, kStateImageRole, stateImage);
        it->setIcon(colStatus, ListImage(this, stateImage));
        // Only disks with an archive enter the box, so a file map can't be requested for the
        // others. The entry is the bare letter, which tmrOperationTimer reads back.
        if (info.ArchiveState == TArchiveState::Active || info.ArchiveState == TArchiveState::Available) {
            cbDiskName->addItem(QString(QChar(d)));
            it->setText(colState, QString::fromStdString(Format2(
                                      freeFromTotal, PadToSample(std::to_string(info.FreeDataFiles), " 000000"),
                                      PadToSample(std::to_string(info.DataFiles), "000000 "))));
        }
        // lvHddInfoSelectItem reads the free space back out of this text, so a translation must
        // keep it as the first thing in the text. A size of 0 leaves the column empty.
        if (info.DiskSize != 0)
            it->setText(colInfo, QString::fromStdString(Format2(
                                     freeFromTotal, PadToSample(std::to_string(info.FreeSpace / kMiB), " 000000000"),
                                     PadToSample(std::to_string(info.DiskSize / kMiB), "000000000 "))));
        // The cell doubles as storage for the reserve being edited: rxseFreeSizeChange writes it
        // and lvHddInfoClick reads it.
        it->setText(colFree, info.DriveType == static_cast<int32_t>(os::DRIVE_FIXED)
                                 ? QString::number(info.Reserve / kMiB)
                                 : QString("-"));
    }
    // Adding the first entry to an empty box selects it; this takes the choice back, so no map is
    // loaded before the user picks a disk.
    cbDiskName->setCurrentIndex(-1);
    lvHddInfoClick(nullptr);
    FillRecordFileGrid(0);
}

// Called with null it only disables the buttons. With a sender it asks the engine about each
// command for the current row and enables those that are both permitted and possible.
void TDlgManagerHDD::lvHddInfoClick(QObject* Sender) {
    for (QPushButton* b : {bbtnAddDB, bbtnChangeDB, bbtnRemoveDB, bbtnRestoerDB}) b->setEnabled(false);
    btnClose->setEnabled(!fEngine || fEngine->DiskOperation() == TDiskCommand::None);
    QTreeWidgetItem* row = lvHddInfo->currentItem();
    if (!Sender || !row || !fEngine) return;
    const char d = RowLetter(row);
    fEngine->DiskCommand(d, TDiskCommand::Clear, false, 0);
    const int value = static_cast<int>(rtl::StrToIntDef(row->text(colFree).toStdString(), kMinReserve));
    // The false asks for a check without running the command; bbtnDBOperationClick passes true.
    // The right is tested first, so the engine is not asked about a command the user may not use.
    // The reserve is passed to Create only.
    bbtnAddDB->setEnabled((fRights & DBRIGHT_CREATE) && fEngine->DiskCommand(d, TDiskCommand::Create, false, value));
    bbtnChangeDB->setEnabled((fRights & DBRIGHT_CHANGE) &&
                             fEngine->DiskCommand(d, TDiskCommand::Change, false, 0));
    bbtnRemoveDB->setEnabled((fRights & DBRIGHT_REMOVE) &&
                             fEngine->DiskCommand(d, TDiskCommand::Remove, false, 0));
    bbtnRestoerDB->setEnabled((fRights & DBRIGHT_CHANGE) &&
                              fEngine->DiskCommand(d, TDiskCommand::Rebuild, false, 0));
    if (fEngine->HasStatus(SW_ERROR)) ShowOperationResult(false);
}

// Lays the reserve editor over the last column of the selected row. It is offered for fixed drives
// only, and not while the database is working.
void TDlgManagerHDD::lvHddInfoSelectItem(QTreeWidgetItem* Item, bool Selected) {
    if (!Item || !Selected || RowImage(Item) != static_cast<int>(os::DRIVE_FIXED) || Working()) {
        rxseFreeSize->hide();
        return;
    }
    const QRect r = lvHddInfo->visualItemRect(Item);
    // The editor's left edge is the sum of the columns before it, less the horizontal scroll. With
    // the initial widths, unscrolled, that is 5 + 170 + 110 + 120 + 130 = 535.
    int left = 5 - lvHddInfo->horizontalScrollBar()->value();
    for (int c = 0; c < colFree; ++c) left += lvHddInfo->columnWidth(c);
    rxseFreeSize->setGeometry(left, r.top(), lvHddInfo->columnWidth(colFree), std::max(r.height(), 22));
    const int min = kMinReserve;
    // The upper limit is the free space shown in the row, held within the int range. When no
    // number can be read the minimum is used.
    int max = static_cast<int>(std::clamp<int64_t>(FirstNumber(Item->text(colInfo).toStdString(), min), 0, INT32_MAX));
    if (max < min) max = min;
    // Keeps 512 back when there is room for it. With 10000 free the limit becomes 9488, with 600
    // free it stays 600, and with 100 free it was raised to 256, leaving a single value.
    if (max - min > 512) max -= 512;
    const int value = static_cast<int>(rtl::StrToIntDef(Item->text(colFree).toStdString(), kMinReserve));
    {
        // setRange may move the old value and would signal the change, writing the number of the
        // previous row into this one. The update is therefore made once by hand after the block.
        const QSignalBlocker block(rxseFreeSize);
        rxseFreeSize->setRange(min, max);
        rxseFreeSize->setSingleStep(max != min ? 256 : 1);
        rxseFreeSize->setValue(value);
    }
    // Also writes the value back as the editor accepted it, so a reserve below 256 shows as 256 in
    // the row.
    rxseFreeSizeChange();
    rxseFreeSize->setVisible((fRights & (DBRIGHT_CREATE | DBRIGHT_CHANGE)) != 0 && !fOperating);
}

void TDlgManagerHDD::rxseFreeSizeChange() {
    QTreeWidgetItem* row = lvHddInfo->currentItem();
    if (row) row->setText(colFree, QString::number(rxseFreeSize->value()));
    const int step = std::max(rxseFreeSize->singleStep(), 1);
    // The 2 returns the two steps of 256 held back from the limit: with 10000 free and a reserve
    // of 256 this is (9488 - 256) / 256 + 2 = 36 + 2 = 38.
    const int blocks = (rxseFreeSize->maximum() - rxseFreeSize->value()) / step + 2;
    rxseFreeSize->setToolTip(
        QString::fromStdString(FormatNumber(Msg("DlgHddCanCreateBlocks", "%d data blocks can be created"), blocks)));
}

// ---- operations --------------------------------------------------------------------------

void TDlgManagerHDD::bbtnDBOperationClick(QPushButton* Sender) {
    // Events are served while a command runs, so a second click could arrive here in the middle of
    // the first.
    if (!fEngine || fOperating) return;
    const bool stop = Sender == bbtnDBStopToChange;
    QTreeWidgetItem* row = lvHddInfo->currentItem();
    if (!stop && !row) return;
    const char d = stop ? 0 : RowLetter(row);
    // Copied now because the row may be deleted: a timer tick during the command can rebuild the
    // list. The row pointer is not used beyond this point.
    const std::string caption = row ? row->text(colName).toStdString() : std::string();
    // 1. nothing else can start while the command runs
    fOperating = true;
    lvHddInfoClick(nullptr);
    bbtnDBStopToChange->setEnabled(false);
    lblOperProgress->show();
    pbOperation->setRange(0, 100);
    pbOperation->setValue(0);
    pbOperation->show();
    // The hidden button is also a state: pcManagerHDDChanging and FormCloseQuery refuse as long as
    // it is hidden.
    btnClose->hide();
    rxseFreeSize->hide();
    // Stays disabled until tmrOperationTimer finds the command finished, or until the refusal
    // branch below enables it.
    lvHddInfo->setEnabled(false);
    // 2.
    bool refused = false;
    {
        // The block ends the pump before the panels are updated and the result is shown, so it
        // covers the question and the command only.
        TManagerPump pump;
        if (Sender == bbtnAddDB) {
            // Started before the command, as DiskCommand keeps control while it works and the
            // progress bar is moved by ticks served in between.
            tmrOperation->start();
            fEngine->DiskCommand(d, TDiskCommand::Create, true, rxseFreeSize->value());
        } else if (Sender == bbtnChangeDB) {
            tmrOperation->start();
            fEngine->DiskCommand(d, TDiskCommand::Change, true, 0);
        } else if (Sender == bbtnRemoveDB) {
            // Without an interface nobody can confirm, so the answer counts as No and nothing is
            // removed.
            const int answer = gInterface ? gInterface->ShowMessageKeyFmt("DlgDBManager_OnRemove", caption,
                                                                          TMsgDlgType::mtConfirmation, mbYesNo, 0, 0)
                                          : static_cast<int>(mrNo);
            if (answer == mrYes) {
                tmrOperation->start();
                fEngine->DiskCommand(d, TDiskCommand::Remove, true, 0);
            } else {
                refused = true;
            }
        } else if (Sender == bbtnRestoerDB) {
            tmrOperation->start();
            fEngine->DiskCommand(d, TDiskCommand::Rebuild, true, 0);
        } else if (stop) {
            tmrOperation->start();
            // Once stopped, the disk list and active disk are stored in the system at once rather
            // than at closing. A copy of the current parameters is changed, so all other settings
            // keep their values.
            if (fEngine->DiskCommand(0, TDiskCommand::Stop, true, 0) && fSystem) {
                TSystemParam p = fSystem->Params();
                p.DiskList = fEngine->DiskList();
                p.DiskActive = fEngine->ActiveDisk();
                fSystem->SetParams(p);
            }
        }
    }
    // Must be cleared before the panels are updated, because the state of the stop button depends
    // on it.
    fOperating = false;
    UpdateDBStatePanels();
    if (refused) {
        // No: nothing was done, so the dialog is as it was before the button
        lblOperProgress->hide();
        pbOperation->hide();
        btnClose->show();
        lvHddInfo->setEnabled(true);
        // Both the buttons and the editor were switched off at the start, so the checks for the
        // current row are run again and the editor is placed anew.
        lvHddInfoClick(lvHddInfo);
        lvHddInfoSelectItem(lvHddInfo->currentItem(), lvHddInfo->currentItem() != nullptr);
        return;
    }
    // 3.
    ShowOperationResult(true);
    // Only after the result message has been answered, so the dialog can't be closed while that
    // message is open.
    btnClose->show();
    // The file page stays locked after a command until the dialog is opened again, when
    // FormActivate unlocks it.
    pcManagerHDD->setTabEnabled(1, false);
}

// Shows the engine's status text, as the outcome of a command or of the checks made on a click.
// Nothing appears when no text is left after trimming.
void TDlgManagerHDD::ShowOperationResult(bool AfterOperation) {
    if (!fEngine) return;
    std::string t = fEngine->StatusText();
    const size_t cr = t.find('\r');
    // Drops the first line and then each run of three blanks with its line end: "head\r   \rdisk"
    // becomes "   \rdisk" and then "disk". Each pass shortens the text, so the loop ends.
    if (cr != std::string::npos) t.erase(0, cr + 1);
    for (size_t p; (p = t.find("   \r")) != std::string::npos;) t.erase(p, 4);
    if (t.empty() || !gInterface) return;
    const TMsgDlgType type = fEngine->HasStatus(SW_ERROR) ? TMsgDlgType::mtError : TMsgDlgType::mtInformation;
    gInterface->ShowMessageKeyFmt(AfterOperation ? "DlgDBManager_OnFinishOper" : "DlgDBManager_OnFinishCheck", t,
                                  type, mbOK, 0, 0);
}

// Does a different job on each page: on the file page it reloads the map of the chosen disk, on
// the drive page it follows a disk command and finishes up after it.
void TDlgManagerHDD::tmrOperationTimer() {
    if (!fEngine) return;
    if (fPage == 1) {
        if (cbDiskName->currentIndex() >= 0) {
            // Stopped during the load and started after it, so the full interval, which the load
            // itself may have changed, is counted from its end.
            tmrOperation->stop();
            const std::string d = cbDiskName->currentText().toStdString();
            FillRecordFileGrid(d.empty() ? 0 : d[0]);
            tmrOperation->start();
        }
        return;
    }
    if (fEngine->DiskOperation() != TDiskCommand::None) {
        pbOperation->setValue(std::clamp(fEngine->DiskProgress(), 0, 100));
        return;
    }
    // The command is over. The progress display goes away, the engine's lists are taken over and
    // the rows are rebuilt from fresh data.
    tmrOperation->stop();
    lvHddInfo->setEnabled(true);
    lblOperProgress->hide();
    pbOperation->hide();
    // Without these three assignments FormCloseQuery would compare against the old lists and hand
    // those back to the engine.
    fParams.DiskList = fEngine->DiskList();
    fParams.DiskActive = fEngine->ActiveDisk();
    fParams.DiskRemaindSpace = fEngine->ReserveList();
    FillDiskList();
}

// ---- pages -------------------------------------------------------------------------------

bool TDlgManagerHDD::pcManagerHDDChanging() { return !btnClose->isHidden() && !fOperating; }

void TDlgManagerHDD::pcManagerHDDChange() {
    // Remembered because setParent hides a widget and moves it to the corner of its new parent;
    // place and visibility are both restored at the end.
    const bool visible = !pnlDBStoped->isHidden();
    if (fPage == 0) {
        // Returns to the short interval, as the file page may have set a longer one. On this page
        // the timer runs only while a command is under way.
        tmrOperation->setInterval(kOperationInterval);
        tmrOperation->stop();
        pnlDBStoped->setParent(tsHDDList);
    } else {
        tmrOperation->start();
        gbFileInfo->hide();
        pnlDBStoped->setParent(tsRecFileList);
    }
    PlaceStatePanels();
    pnlDBStoped->setVisible(visible);
}

// Runs the timer's work at once instead of waiting for the next tick; the box is on the file page,
// so that branch is the one taken.
void TDlgManagerHDD::cbDiskNameChange() { tmrOperationTimer(); }

void TDlgManagerHDD::sgRecFileListClick() {
    // The box comes back only if the reload delivers details for the clicked cell; otherwise it
    // stays hidden.
    gbFileInfo->hide();
    tmrOperationTimer();
}

// ---- file map ----------------------------------------------------------------------------

void TDlgManagerHDD::FillRecordFileGrid(char Disk) {
    // Tag serves as a lock against a second fill that starts while the first is still running. It
    // is set after the early exit below and released on the last line, so any new exit in between
    // must release it too.
    if (sgRecFileList->Tag != 0) return;
    // A disk of 0 is the way to hide the map, used by FillDiskList when no disk is chosen.
    if (Disk < 'A' || Disk > 'Z' || !fEngine) {
        sgRecFileList->hide();
        ImageRecFileList->hide();
        return;
    }
    sgRecFileList->Tag = 1;
    lblOperRecListUpdate->show();
    // the busy picture: the grid as it was, under a net of small frames
    const QRect area = sgRecFileList->geometry().adjusted(2, 2, -2, -2);
    QPixmap busy(area.size());
    busy.fill(palette().window().color());
    // Before the first load the grid is hidden and there is nothing to copy, so the picture is the
    // plain background.
    if (!sgRecFileList->isHidden()) {
        QPixmap shot = sgRecFileList->grab(QRect(2, 2, area.width(), area.height()));
        QPainter g(&busy);
        g.drawPixmap(0, 0, shot);
    }
    {
        QPainter g(&busy);
        g.setPen(palette().window().color());
        for (int y = 0; y < area.height(); y += 6)
            for (int x = 0; x < area.width(); x += 6) g.drawRect(x, y, 1, 1);
    }
    ImageRecFileList->setGeometry(area);
    ImageRecFileList->setPixmap(busy);
    ImageRecFileList->show();
    ImageRecFileList->raise();
    // Painted immediately; a queued update would have to wait until the load returns control, when
    // the picture is no longer needed.
    ImageRecFileList->repaint();
    // Emptied first so that details of an earlier file can't appear if this load delivers none.
    fFileInfo.Clear();
    const bool ok = fEngine->FillFileMap(Disk, sgRecFileList, pbOperation, &fFileInfo);
    sgRecFileList->setVisible(ok);
    ImageRecFileList->hide();
    const std::string freeCaption = lblFreeFileList->text().toStdString();
    // The marker is replaced by the caption on the form. The object is passed along again because
    // the cell's number controls how it is drawn.
    for (int r = 0; r < sgRecFileList->RowCount(); ++r)
        if (sgRecFileList->Cell(0, r) == "free") sgRecFileList->SetCell(0, r, freeCaption, sgRecFileList->Object(0, r));
    const std::vector<std::string>& lines = fFileInfo.Lines;
    // Seven lines are the least that fills the box. The sixth (k = 5) is a percentage and gets its
    // sign here; an eighth line is optional, and without it the file is shown as not locked.
    if (lines.size() > 6) {
        QLabel* values[] = {lblValFileName, lblValBeginDT,   lblValEndDT, lblValPrevFile,
                            lblValNextFile, lblValFileUsed, lblValGroupCount};
        for (size_t k = 0; k < 7; ++k) {
            std::string v = k < lines.size() ? lines[k] : std::string();
            if (k == 5) v += " %";
            values[k]->setText(QString::fromStdString(v));
            values[k]->setToolTip(values[k]->text());
        }
        const bool locked = lines.size() > 7 && lines[7] == "L";
        lblValFileUndeleted->setText(
            QString::fromStdString(locked ? Msg("MsgButton_Yes", "Yes") : Msg("MsgButton_No", "No")));
        gbFileInfo->show();
    }
    lblOperRecListUpdate->hide();
    // The pause grows with the length of the progress range but is never under two seconds: a
    // maximum of 100 gives 2000, one of 500 gives 5000.
    tmrOperation->setInterval(std::max(2000, 10 * pbOperation->maximum()));
    sgRecFileList->Tag = 0;
}

// Draws a cell from its text and its number: the background comes from row and column, the share
// from the number, and a mark inside the text turns it red.
void TDlgManagerHDD::sgRecFileListDrawCell(QPainter& Canvas, int Col, int Row, const QRect& Rect, bool Selected) {
    const std::string text = sgRecFileList->Cell(Col, Row);
    if (text.empty()) {
        Canvas.fillRect(Rect, sgRecFileList->Color);
        return;
    }
    const TSkinFace* skin = fSystem ? fSystem->SkinFace() : nullptr;
    // the defaults of the standard skin
    const int32_t even = skin ? skin->PlayClrEvenLine : 15790320, odd = skin ? skin->PlayClrOddLine : 14737632;
    const int32_t fillColor = skin ? skin->CamWindowBAColor : 65535, textColor = skin ? skin->CamWindowBColor : 8421504;
    // An odd index takes the even colour because rows are counted from zero here: index 1 is the
    // second line.
    int32_t rowColor = (Row % 2 == 1) ? even : odd;
    // Flips the two lowest bits of each colour part, so neighbouring columns differ slightly:
    // 0xF0F0F0 becomes 0xF3F3F3.
    if (Col % 2 == 1) rowColor ^= 0x030303;
    QColor back = SkinColor(rowColor);
    // The character 1 in the text only asks for red; it is removed before the text is drawn.
    QColor fore = text.find('\x01') != std::string::npos ? QColor(Qt::red) : SkinColor(textColor);
    QColor rest = SkinColor(fillColor);
    if (Selected) {
        // A selected cell is drawn in reverse: text and background trade colours and the share
        // colour is inverted, so the three stay distinct from the normal look.
        std::swap(back, fore);
        rest = QColor(255 - rest.red(), 255 - rest.green(), 255 - rest.blue());
    }
    Canvas.fillRect(Rect, back);
    const int share = sgRecFileList->Object(Col, Row);
    // The number is the percentage of the width that keeps the row colour. At 25 in a cell 40
    // wide, 10 stay and the 30 on the right are filled; at 100 nothing is filled. Numbers outside
    // 1 to 100 leave the cell plain.
    if (share >= 1 && share <= 100) {
        const int kept = Rect.width() * share / 100;
        if (kept < Rect.width()) Canvas.fillRect(QRect(Rect.left() + kept, Rect.top(), Rect.width() - kept, Rect.height()), rest);
    }
    QString shown = QString::fromStdString(text);
    shown.remove(QChar(1));
    Canvas.setPen(fore);
    const QRect r = Rect.adjusted(2, 2, -2, 0);
    Canvas.drawText(r, (Col == 0 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop, shown);
}

void TDlgManagerHDD::tbScaleChange() {
    // The first two widths are saved and set again, so the slider scales only the columns after
    // them.
    const int w0 = sgRecFileList->ColWidth(0), w1 = sgRecFileList->ColWidth(1);
    sgRecFileList->SetDefaultColWidth(tbScale->value());
    sgRecFileList->SetColWidth(0, w0);
    sgRecFileList->SetColWidth(1, w1);
}

// ---- closing -----------------------------------------------------------------------------

void TDlgManagerHDD::done(int r) {
    (void)r;
    // The Close button, Escape and the window frame all end up here, so none of them gets round
    // the check. A refusal keeps the dialog open, and the code passed in is replaced by Accepted.
    if (!FormCloseQuery()) return;
    FormClose();
    QDialog::done(QDialog::Accepted);
}

// Hands the settings over and restarts the engine; false keeps the dialog open. The steps must
// stay in this order, since the file count is only meaningful after the engine has its new disks.
bool TDlgManagerHDD::FormCloseQuery() {
    // 1. not while a command runs
    if (btnClose->isHidden() || !btnClose->isEnabled() || fOperating) return false;
    if (!fEngine || !fSystem) return true;
    // 2.
    bool reinit = false;
    // With nothing changed no question is asked, and the engine is set up again only if it is
    // paused or not running.
    if (fParams == fSystem->Params()) {
        reinit = fEngine->IsPaused() || !fEngine->HasStatus(SW_RUNNING);
    } else {
        const int answer = gInterface ? gInterface->ShowMessageKey("DlgDBManager_OnExit", TMsgDlgType::mtConfirmation,
                                                                   mbYesNo)
                                      : static_cast<int>(mrYes);
        // No leaves the dialog open with the changes still in fParams, so it does not discard
        // them.
        if (answer != mrYes) return false;
        reinit = true;
    }
    // 3.
    fSystem->SetParams(fParams);
    if (reinit) {
        const TSystemParam& p = fSystem->Params();
        // The engine takes the active disk as a string: 'D' becomes "D", and 0, no active disk,
        // becomes an empty string.
        fEngine->SetDisks(p.DiskList, p.DiskActive ? std::string(1, p.DiskActive) : std::string(), p.DiskRemaindSpace);
        fEngine->Activate(false);
    }
    // 4.
    const int n = fSystem->ApplySchedules(SCHEDULE_RECORDING);
    // The same limit as at opening, tested again because the disk commands may have changed the
    // number of files.
    if (fEngine->GetDataFileCount() < 2 * n) {
        const int answer = gInterface ? gInterface->ShowMessageKeyFmt("DlgDBManager_OnNeedFiles", std::to_string(2 * n),
                                                                      TMsgDlgType::mtInformation, mbAbort | mbRetry, 0, 0)
                                      : static_cast<int>(mrAbort);
        // Retry keeps the dialog open, Abort lets it close. Either way the lines below are
        // skipped, so the engine is neither released from its pause nor started here.
        return answer != mrRetry;
    }
    fEngine->SetPaused(false);
    // A paused engine that is still running only needs the pause lifted; it is activated only when
    // it does not run.
    if (!fEngine->HasStatus(SW_RUNNING)) fEngine->Activate(true);
    return true;
}

// Leaves the dialog on the drive page for the next opening and stops both timers, which would
// otherwise go on ticking behind a closed dialog.
void TDlgManagerHDD::FormClose() {
    fChangingPage = true;
    pcManagerHDD->setCurrentIndex(0);
    fChangingPage = false;
    // The page signal is suppressed above, so the change is run by hand; it brings the stopped
    // panel back to the drive page.
    if (fPage != 0) {
        fPage = 0;
        pcManagerHDDChange();
    }
    tmrDBStoped->stop();
    tmrOperation->stop();
}
