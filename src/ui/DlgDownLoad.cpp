/*
 * Runs the modal dialog that exports the selected archive span of the channels to a folder, with
 * optional joining, format conversion and copying of player packages. ShowDownloadFiles prepares
 * the form and its format list, and btnRunDownloadClick then does the whole job on the GUI thread:
 * sizing, disk space check, player files, then channel by channel and record by record. Long steps
 * call rtl::ProcessMessages, so the break button works mid-run; it sets fStop and the file bar's
 * tag, which the loops and copy calls receive. Conversions are handed to gFileConverter as jobs in
 * its queue. SetDownloadRunning switches the widgets between the idle and running states.
 */
#include "ui/DlgDownLoad.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "channels/TChannelArchive.h"
#include "channels/TVAC_Abstract.h"
#include "core/TInterface.h"
#include "core/TSystemTimer.h"
#include "core/TTrace.h"
#include "engine/TH264FilePocessor.h"
#include "engine/TRecordsView.h"
#include "platform/os/FileCopy.h"
#include "platform/os/ProgramFolder.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"
#include "ui/ArchiveStation.h"
#include "ui/DlgConvertStatus.h"
#include "ui/LocalizedForm.h"

namespace fs = std::filesystem;

namespace {

// The single dialog instance. QPointer turns null by itself when the form is destroyed, so users
// of it test for null instead of keeping a raw pointer.
QPointer<TDlgDownLoadFiles> DlgDownLoadFiles;

// Optional replacements for the view and channel lookups. An unset function falls back to the
// archive station.
TDownloadSources gSources;

// The archive window's station: its archive view and its channel list.
TRecordsView* SourceView() {
    // A set function wins even when it returns null; the station is then not asked.
    if (gSources.View) return gSources.View();
    IArchiveStation* st = ArchiveStation();
    return st ? st->RecordsView() : nullptr;
}

// Returns null for a place outside the station's channel list. That range check covers the station
// path; a replacement function gets the place unchecked.
TVAC_Abstract* SourceChannel(int32_t place) {
    if (gSources.Channel) return gSources.Channel(place);
    IArchiveStation* st = ArchiveStation();
    return st && place >= 0 && place < st->ChannelCount() ? st->Channel(place) : nullptr;
}

// The progress bar a channel's export drives, with the stop request as its Tag.
class TQtProgressBar : public TProgressBarControl {
public:
    // The bar is borrowed: pbFileDownload belongs to the widget tree, and this adapter does not
    // delete it.
    explicit TQtProgressBar(QProgressBar* bar) : fBar(bar) {}
    int32_t Min() const override { return fBar->minimum(); }
    int32_t Max() const override { return fBar->maximum(); }
    int32_t Position() const override { return fBar->value(); }
    void SetMin(int32_t v) override { fBar->setMinimum(v); }
    // QProgressBar lowers its minimum when given a smaller maximum. Raising the value to the
    // current minimum first keeps the range start where it was.
    void SetMax(int32_t v) override { fBar->setMaximum(std::max(v, fBar->minimum())); }
    void SetPosition(int32_t v) override { fBar->setValue(v); }
    int32_t Tag() const override { return fTag.load(); }
    // Not part of the control interface. The dialog sets 1 to ask a running export to stop and
    // puts it back to 0 before each run.
    void SetTag(int32_t v) { fTag.store(v); }

private:
    QProgressBar* fBar;
    // Atomic, so the request can be read from another thread while the GUI thread sets it.
    std::atomic<int32_t> fTag{0};
};

// Uses hyphens because the result becomes part of file names, e.g. 09-05-07 for 09:05:07.
// Milliseconds are dropped.
std::string ClockText(rtl::TDateTime t) {
    int h = 0, n = 0, s = 0, ms = 0;
    rtl::DecodeTime(t, h, n, s, ms);
    return rtl::Format("%.2d-%.2d-%.2d", h, n, s);
}

// The colon form is for labels; ClockText gives the form for file names.
std::string LongTime(rtl::TDateTime t) {
    int h = 0, n = 0, s = 0, ms = 0;
    rtl::DecodeTime(t, h, n, s, ms);
    return rtl::Format("%.2d:%.2d:%.2d", h, n, s);
}

// The error_code overload makes an unreadable or missing path count as "not a folder" instead of
// throwing. An empty path is refused before the disk is asked.
bool IsFolder(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

// The parent owns the label and deletes it.
QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, QRect r) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setObjectName(name);
    l->setGeometry(r);
    return l;
}

// Works for widget classes constructed from a text and a parent, such as QCheckBox or QPushButton.
// QLineEdit and QComboBox are built by hand because a combo box has no such constructor and the
// line edit needs no text.
template <class W>
W* Make(QWidget* parent, const char* name, const char* text, QRect r) {
    auto* w = new W(QString::fromUtf8(text), parent);
    w->setObjectName(name);
    w->setGeometry(r);
    return w;
}

// The records of the selection on one channel place, walked as the download walks them:
// from the record holding the selection's begin (or the next one), each next record that
// begins no later than the selection's end.
template <class F>
void WalkSelection(TRecordsView* View, int32_t Place, rtl::TDateTime SelBegin, rtl::TDateTime SelEnd, F&& Visit) {
    rtl::TDateTime t = SelBegin;
    int32_t dir = 1;
    TRecordEntry e;
    {
        // The search gets a copy of the time, so t keeps the selection's begin whatever the call
        // does to its argument. When a record spans that moment, the walk starts at the record's
        // own begin with direction 0; otherwise it looks forward with direction 1.
        rtl::TDateTime probe = t;
        if (View->FindRecordAt(Place, probe, e, 0) && e.Begin <= t && t <= e.End) {
            t = e.Begin;
            dir = 0;
        }
    }
    // The counter bounds the walk at kDayRecEntries steps, so a search that keeps finding the same
    // record cannot loop forever.
    for (int guard = 0; guard < kDayRecEntries; ++guard) {
        rtl::TDateTime at = t;
        if (!View->FindRecordAt(Place, at, e, dir) || e.Begin > SelEnd) break;
        // The visitor ends the walk by returning false, which is how a break request stops the
        // export between records.
        if (!Visit(e)) break;
        // Moves past the record just visited. A record ending at 10:05:00.000 makes the next
        // search start at 10:05:00.900, and if the selection ends at 10:05:00.500 the walk stops
        // here.
        t = rtl::IncMilliSecond(e.End, 900);
        dir = 1;
        if (t > SelEnd) break;
    }
}

}  // namespace

// Passing a default-constructed value clears the replacements and brings the station lookups back.
void SetDownloadSources(TDownloadSources Sources) { gSources = std::move(Sources); }

// A replaceable function, so the free space query can be swapped. With an empty function the free
// space counts as 0 and a download with a nonzero estimate is refused.
std::function<bool(const std::string&, uint64_t&)> TDlgDownLoadFiles::FolderFreeSpace = os::GetFolderFreeSpace;

// Fixed for one run: the translated line formats and the starting point for the time estimate.
// DoneAtStart holds the bytes already counted for player files, so they do not distort the copying
// speed of the records.
struct TDlgDownLoadFiles::TRunTimes {
    std::string Elapsed, Estimate, Finish, DayWord;
    rtl::TDateTime Start = 0;
    int64_t DoneAtStart = 0;
};

// Builds the widgets first and connects signals last, so adding tabs and combo items does not call
// handlers while members are still unset. Widgets are owned through their Qt parents; the pages
// get theirs from addTab.
TDlgDownLoadFiles::TDlgDownLoadFiles()
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName("DlgDownLoadFiles");
    setWindowTitle("Copy/download files");
    const int w = 500;
    pcDownload = new QTabWidget(this);
    pcDownload->setObjectName("pcDownload");
    pcDownload->setGeometry(8, 8, w - 16, 300);

    tsDownloadSetup = new QWidget;
    tsDownloadSetup->setObjectName("tsDownloadSetup");
    pcDownload->addTab(tsDownloadSetup, "Setup download");
    lblInfoCaption = MakeLabel(tsDownloadSetup, "lblInfoCaption", "Channels count:\nStart time:\nEnd time:",
                               QRect(10, 10, 150, 54));
    lblInfoValue = MakeLabel(tsDownloadSetup, "lblInfoValue", "", QRect(170, 10, 290, 54));
    edSelectSavePath = new QLineEdit(tsDownloadSetup);
    edSelectSavePath->setObjectName("edSelectSavePath");
    edSelectSavePath->setGeometry(10, 76, 420, 24);
    btnSelectSavePath = new QToolButton(tsDownloadSetup);
    btnSelectSavePath->setObjectName("btnSelectSavePath");
    btnSelectSavePath->setText("...");
    btnSelectSavePath->setGeometry(436, 76, 30, 24);
    rgOptions = Make<QGroupBox>(tsDownloadSetup, "rgOptions", "Options", QRect(10, 110, 456, 76));
    rbHighSpeed = Make<QRadioButton>(rgOptions, "rbHighSpeed", "High speed download", QRect(10, 22, 430, 22));
    rbLowSpeed = Make<QRadioButton>(rgOptions, "rbLowSpeed", "Low speed download", QRect(10, 46, 430, 22));
    rbHighSpeed->setChecked(true);
    cbSavePlayer = Make<QCheckBox>(tsDownloadSetup, "cbSavePlayer", "Save file player", QRect(10, 196, 456, 22));

    tsProcessFiles = new QWidget;
    tsProcessFiles->setObjectName("tsProcessFiles");
    pcDownload->addTab(tsProcessFiles, "Process files");
    cbMakeFileConvertion = Make<QCheckBox>(tsProcessFiles, "cbMakeFileConvertion", "Make output file format convertion:",
                                           QRect(10, 10, 456, 22));
    pnlFormat = new QWidget(tsProcessFiles);
    pnlFormat->setObjectName("pnlFormat");
    pnlFormat->setGeometry(10, 36, 456, 150);
    cbxFormatFile = new QComboBox(pnlFormat);
    cbxFormatFile->setObjectName("cbxFormatFile");
    cbxFormatFile->setGeometry(0, 0, 456, 24);
    cbxFormatResolution = new QComboBox(pnlFormat);
    cbxFormatResolution->setObjectName("cbxFormatResolution");
    cbxFormatResolution->setGeometry(0, 32, 456, 24);
    // The order matters: ResolutionText treats items 0 and 1 by position and reads the size from
    // the start of the text of the others.
    for (const char* item : {"Defualt (recording resolution)", "Selected format resolution",
                             "1920:1080 - IP camera Full HD", "1280:720   - IP camera HD Ready",
                             "920:576 - analog camera 960H", "704:576 - analog camera D1",
                             "352:288 - analog camera lo reslution"})
        cbxFormatResolution->addItem(QString::fromUtf8(item));
    cbFormatSharpnes = Make<QCheckBox>(pnlFormat, "cbFormatSharpnes", "Increase sharpnes", QRect(0, 64, 456, 22));
    cbMergeFiles = Make<QCheckBox>(tsProcessFiles, "cbMergeFiles", "Merge each channel records in single file",
                                   QRect(10, 196, 456, 22));
    pnlLockChangeConvPara = new QWidget(tsProcessFiles);
    pnlLockChangeConvPara->setObjectName("pnlLockChangeConvPara");
    pnlLockChangeConvPara->setAutoFillBackground(true);
    lblLockChangeConvPara = MakeLabel(pnlLockChangeConvPara, "lblLockChangeConvPara",
                                      "Parameters change is blocked until complete last transformation task",
                                      QRect(10, 10, 440, 60));
    lblLockChangeConvPara->setWordWrap(true);
    btnShowConvState = Make<QPushButton>(pnlLockChangeConvPara, "btnShowConvState", "Show convertor",
                                         QRect(10, 80, 160, 28));
    pnlLockChangeConvPara->hide();

    tsDownloadMake = new QWidget;
    tsDownloadMake->setObjectName("tsDownloadMake");
    pcDownload->addTab(tsDownloadMake, "Make download");
    lblProgress = MakeLabel(tsDownloadMake, "lblProgress", "Total progress", QRect(10, 8, 456, 18));
    pbDownload = new QProgressBar(tsDownloadMake);
    pbDownload->setObjectName("pbDownload");
    pbDownload->setGeometry(10, 28, 456, 16);
    lblFileProgress = MakeLabel(tsDownloadMake, "lblFileProgress", "File progress", QRect(10, 50, 456, 18));
    pbFileDownload = new QProgressBar(tsDownloadMake);
    pbFileDownload->setObjectName("pbFileDownload");
    pbFileDownload->setGeometry(10, 70, 456, 16);
    lblDownLoadNotReady = MakeLabel(tsDownloadMake, "lblDownLoadNotReady",
                                    "Can't make download!\r\nDestination directory not selected.", QRect(10, 96, 456, 40));
    gbCopyInfo = Make<QGroupBox>(tsDownloadMake, "gbCopyInfo", "Copy info", QRect(10, 140, 456, 104));
    lblEstimateTime = MakeLabel(gbCopyInfo, "lblEstimateTime", "", QRect(10, 20, 436, 18));
    lblLiveTime = MakeLabel(gbCopyInfo, "lblLiveTime", "", QRect(10, 40, 436, 18));
    lblFinishTime = MakeLabel(gbCopyInfo, "lblFinishTime", "", QRect(10, 60, 436, 18));
    lblDataSize = MakeLabel(gbCopyInfo, "lblDataSize", "", QRect(10, 80, 436, 18));
    cbOffPreview = Make<QCheckBox>(tsDownloadMake, "cbOffPreview",
                                   "Stop preview on download time (minimize chanel load)", QRect(10, 140, 456, 22));
    cbConcatFiles = Make<QCheckBox>(tsDownloadMake, "cbConcatFiles",
                                    "Concatanate all downloaded recordsof each camera to single file",
                                    QRect(10, 166, 456, 22));
    // The run and break buttons share one place; SetDownloadRunning shows one and hides the other.
    btnRunDownload = Make<QPushButton>(tsDownloadMake, "btnRunDownload", "Run download", QRect(306, 236, 160, 28));
    btnBreakDownLoad = Make<QPushButton>(tsDownloadMake, "btnBreakDownLoad", "Break download", QRect(306, 236, 160, 28));
    btnClose = Make<QPushButton>(this, "btnClose", "Close", QRect(w - 108, 316, 100, 28));
    setFixedSize(w, 352);
    pnlLockChangeConvPara->setGeometry(0, 0, 480, 270);
    // Needs pbFileDownload to exist already, as the adapter keeps its pointer.
    fFileBar = std::make_unique<TQtProgressBar>(pbFileDownload);

    connect(edSelectSavePath, &QLineEdit::textChanged, this, [this] { edSelectSavePathChange(); });
    connect(btnSelectSavePath, &QToolButton::clicked, this, [this] {
        QString d = QFileDialog::getExistingDirectory(this, windowTitle(), edSelectSavePath->text());
        if (!d.isEmpty()) edSelectSavePath->setText(d);
    });
    // clicked fires on user action and not on setChecked, so the check box handlers can change
    // each other's boxes without calling themselves again.
    connect(cbMergeFiles, &QCheckBox::clicked, this, [this] { cbMergeFilesClick(); });
    connect(cbMakeFileConvertion, &QCheckBox::clicked, this, [this] { cbMakeFileConvertionClick(); });
    connect(cbFormatSharpnes, &QCheckBox::clicked, this, [this] { cbMakeFileConvertionClick(); });
    connect(cbxFormatResolution, &QComboBox::currentIndexChanged, this, [this] { cbxFormatResolutionChange(); });
    connect(pcDownload, &QTabWidget::currentChanged, this, [this] { pcDownloadChange(); });
    connect(btnShowConvState, &QPushButton::clicked, this, [this] { btnShowConvStateClick(); });
    connect(btnRunDownload, &QPushButton::clicked, this, [this] { btnRunDownloadClick(); });
    connect(btnBreakDownLoad, &QPushButton::clicked, this, [this] { btnBreakDownLoadClick(); });
    // Ends exec with result 1, under the same condition that the window's close request has to
    // meet.
    connect(btnClose, &QPushButton::clicked, this, [this] {
        if (FormCloseQuery()) done(1);
    });
    // The hooks look the form up through the QPointer instead of capturing this, and act when it
    // is visible. The first breaks a running download, the second refreshes the lock over the
    // conversion options.
    SetDownloadDialogHooks(
        [] {
            if (TDlgDownLoadFiles* d = DlgDownLoadFiles.data(); d && d->isVisible() && d->Running())
                d->btnBreakDownLoadClick();
        },
        [] {
            if (TDlgDownLoadFiles* d = DlgDownLoadFiles.data(); d && d->isVisible()) d->pcDownloadChange();
        });
}

// Clears the hooks so none stays registered after the form is gone.
TDlgDownLoadFiles::~TDlgDownLoadFiles() { SetDownloadDialogHooks(nullptr, nullptr); }

// Falls back to the built-in text while no interface object exists.
std::string TDlgDownLoadFiles::Text(const char* Key, const char* Default) const {
    return gInterface ? gInterface->ReadMessageTextDef(Key, Default) : std::string(Default);
}

// Turns a combo item into the size string for the converter. Characters up to code 44, such as
// spaces and commas, are skipped, digits and colons are kept, and the first other character ends
// the scan. "920:576 - analog camera 960H" gives "920:576", because the hyphen stops it before
// 960.
std::string TDlgDownLoadFiles::ResolutionText(int Item, const std::string& Text) {
    if (Item == 0) return "0:0";
    if (Item == 1) return {};
    std::string r;
    for (char c : Text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 44) continue;
        if ((c >= '0' && c <= '9') || c == ':') r += c;
        else break;
    }
    return r;
}

// Makes a channel caption usable as one folder name. Runs of dots shrink to a single dot, so
// "a...b" becomes "a.b" and no ".." can remain. A name left with nothing but underscores, dots and
// spaces is replaced by the one-based place, e.g. "ch1" for place 0.
std::string TDlgDownLoadFiles::ChannelFolderName(const std::string& Caption, int32_t Place) {
    std::string name = os::SafeFileNameComponent(Caption);
    for (size_t p; (p = name.find("..")) != std::string::npos;) name.replace(p, 2, ".");
    const bool nothing = name.find_first_not_of("_. ") == std::string::npos;
    return nothing ? rtl::Format("ch%d", Place + 1) : name;
}

// Shows days separately once there is at least one: 93784 seconds are 1 day and 7384 seconds,
// giving "1 days 02:03:04" with the default day word. Negative input counts as zero.
std::string TDlgDownLoadFiles::DurationText(int64_t Seconds, const std::string& DayWord) {
    if (Seconds < 0) Seconds = 0;
    const int64_t days = Seconds / 86400;
    const int64_t rest = Seconds % 86400;
    std::string t = rtl::Format("%.2d:%.2d:%.2d", static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                                static_cast<int>(rest % 60));
    if (days > 0) t = rtl::Format("%d %s %s", static_cast<int>(days), DayWord, t);
    return t;
}

// Switches the whole form between idle and running. The flag is set first because
// edSelectSavePathChange, called below for the idle state, returns early while it is true.
void TDlgDownLoadFiles::SetDownloadRunning(bool Running) {
    fRunning = Running;
    for (QWidget* v : std::initializer_list<QWidget*>{btnBreakDownLoad, pbDownload, lblProgress, pbFileDownload,
                                                      lblFileProgress, gbCopyInfo})
        v->setVisible(Running);
    for (QWidget* v : std::initializer_list<QWidget*>{btnRunDownload, btnClose, cbOffPreview, cbConcatFiles})
        v->setVisible(!Running);
    for (QWidget* v : std::initializer_list<QWidget*>{edSelectSavePath, btnSelectSavePath, cbMergeFiles,
                                                      cbMakeFileConvertion, cbxFormatFile, cbxFormatResolution,
                                                      cbFormatSharpnes, rgOptions})
        v->setEnabled(!Running);
    if (!Running) {
        for (QLabel* l : {lblEstimateTime, lblLiveTime, lblFinishTime, lblDataSize}) l->clear();
        // The loop above has just shown the run button unconditionally; this hides it again when
        // the save path is not an existing folder.
        edSelectSavePathChange();
    }
    // Both boxes are placed from the conversion box's geometry rather than from their own, so
    // repeated calls do not make them drift.
    cbOffPreview->setGeometry(cbMakeFileConvertion->geometry().translated(0, 120));
    cbConcatFiles->setGeometry(cbOffPreview->geometry().translated(0, 2 * cbConcatFiles->height()));
}

// Runs on each edit of the path. It offers the run button for an existing folder and the notice
// otherwise; during a run the buttons belong to SetDownloadRunning.
void TDlgDownLoadFiles::edSelectSavePathChange() {
    const bool ok = IsFolder(edSelectSavePath->text().toStdString());
    if (fRunning) return;
    btnRunDownload->setVisible(ok);
    lblDownLoadNotReady->setVisible(!ok);
}

// Merging is done by the converter, so ticking it turns conversion on too. The reverse rule, no
// merging without conversion, is kept by cbMakeFileConvertionClick.
void TDlgDownLoadFiles::cbMergeFilesClick() {
    if (cbMergeFiles->isChecked()) cbMakeFileConvertion->setChecked(true);
    cbMakeFileConvertionClick();
}

void TDlgDownLoadFiles::cbMakeFileConvertionClick() {
    if (!cbMakeFileConvertion->isChecked()) cbMergeFiles->setChecked(false);
    pnlFormat->setVisible(cbMakeFileConvertion->isChecked());
    // Gives both combo boxes a valid choice before the resolution is read. The format list may be
    // empty, and then its index stays at -1.
    if (cbxFormatFile->isEnabled()) {
        if (cbxFormatFile->currentIndex() < 0 && cbxFormatFile->count() > 0) cbxFormatFile->setCurrentIndex(0);
        if (cbxFormatResolution->currentIndex() < 0) cbxFormatResolution->setCurrentIndex(0);
    }
    cbxFormatResolutionChange();
}

// Keeps fResolution in step with the combo box; the download passes it to the converter's
// SetOptions.
void TDlgDownLoadFiles::cbxFormatResolutionChange() {
    const int i = cbxFormatResolution->currentIndex();
    fResolution = i < 0 ? std::string() : ResolutionText(i, cbxFormatResolution->itemText(i).toStdString());
}

void TDlgDownLoadFiles::pcDownloadChange() {
    // While the converter runs jobs its options cannot change.
    const bool locked = gFileConverter && gFileConverter->GetQueueState() == TQueueState::Running;
    // Hides the panel when the converter is idle. While it is running, the last line of the block
    // below shows the panel on whichever tab is current, because a child of a hidden page appears
    // together with its page.
    pnlLockChangeConvPara->setVisible(locked && pcDownload->currentWidget() == tsProcessFiles);
    if (locked) {
        pnlLockChangeConvPara->setParent(tsProcessFiles);
        pnlLockChangeConvPara->setGeometry(tsProcessFiles->rect());
        btnShowConvState->move(btnRunDownload->x() - 20, btnRunDownload->y() - 20);
        // Puts the panel above the page's other widgets so that it covers them and takes their
        // clicks.
        pnlLockChangeConvPara->raise();
        pnlLockChangeConvPara->setVisible(true);
    }
}

void TDlgDownLoadFiles::btnShowConvStateClick() {
    if (!ConvertStatusForm() || !ConvertStatusForm()->isVisible()) ShowConvertStatus(1);
}

// The close button is hidden during a download, so its visibility tells whether closing is
// allowed.
bool TDlgDownLoadFiles::FormCloseQuery() { return btnClose->isVisible(); }

void TDlgDownLoadFiles::closeEvent(QCloseEvent* e) {
    if (FormCloseQuery()) e->accept();
    else e->ignore();
}

// Both signals are needed: fStop ends the loops and goes to the player file copy, while the tag
// reaches the channel export through its progress bar. Nothing is interrupted here; the run winds
// down when it next looks at them.
void TDlgDownLoadFiles::btnBreakDownLoadClick() {
    fStop.store(true);
    static_cast<TQtProgressBar*>(fFileBar.get())->SetTag(1);
}

// Appends each file of a newline-separated list to Folder/Target and removes the parts. Carriage
// returns and empty lines are dropped, and entries that are not regular files are passed over.
// Copying starts at the offset found by FindH264Start, so bytes before it are left out of the
// joined file. With a negative offset nothing is appended.
void TDlgDownLoadFiles::AppendH264Files(const std::string& Folder, const std::string& List, const std::string& Target) {
    if (List.empty()) return;
    const std::string target = rtl::Format("%s/%s", Folder, Target);
    std::vector<std::string> names;
    size_t p = 0;
    while (p <= List.size()) {
        size_t nl = List.find('\n', p);
        std::string n = List.substr(p, nl == std::string::npos ? std::string::npos : nl - p);
        if (!n.empty() && n.back() == '\r') n.pop_back();
        if (!n.empty()) names.push_back(n);
        if (nl == std::string::npos) break;
        p = nl + 1;
    }
    for (const std::string& name : names) {
        rtl::ProcessMessages();
        struct stat st {};
        if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const int64_t start = FindH264Start(name, 1024);
        bool ok = true;
        if (start >= 0) {
            int pieces = 0;
            pbFileDownload->setRange(0, 25);
            pbFileDownload->setValue(0);
            ok = AppendFrom(target, name, start, [&] {
                // The number of pieces is not known in advance, so the bar counts up to 25 and
                // then stays full.
                pbFileDownload->setValue(std::min(++pieces, 25));
                rtl::ProcessMessages();
            });
        }
        // A file whose copy failed (a full disk) stays; otherwise the part goes.
        if (ok) TH264FilePocessor::DeleteFileWait(name);
        else TraceLine(0, "TDlgDownLoadFiles.AppendH264Files", "copy failed: " + name);
    }
}

// Projects the total run time from the bytes copied so far. With 1000 MB to copy, 250 MB done and
// 60 seconds elapsed it gives 1000 * 60 / 250 = 240 seconds, counted from the start and not from
// now; the finish time is the start plus that. Note that lblEstimateTime carries the elapsed time
// and lblLiveTime the estimate.
void TDlgDownLoadFiles::UpdateTimeLines(const TRunTimes& T, int64_t Total, int64_t Done) {
    const rtl::TDateTime now = GetNow();
    const int64_t elapsedMs = std::max<int64_t>(0, rtl::MilliSecondsBetween(now, T.Start));
    const int64_t copied = Done - T.DoneAtStart;
    lblEstimateTime->setText(QString::fromStdString(
        FormatLangText(T.Elapsed, DurationText(elapsedMs / 1000, T.DayWord))));
    // Also protects the division below from a zero divisor.
    if (copied <= 0) return;  // nothing copied yet: only the elapsed time is known
    const int64_t secs = (Total - T.DoneAtStart) * (elapsedMs / 1000) / copied;
    const rtl::TDateTime finish = rtl::IncSecond(T.Start, secs);
    lblLiveTime->setText(QString::fromStdString(FormatLangText(T.Estimate, DurationText(secs, T.DayWord))));
    int y1, m1, d1, y2, m2, d2;
    rtl::DecodeDate(finish, y1, m1, d1);
    rtl::DecodeDate(now, y2, m2, d2);
    std::string f = LongTime(finish);
    // A finish on another day gets its date in front of the time, in the form 2024-Mar-05
    // 01:02:03.
    if (y1 != y2 || m1 != m2 || d1 != d2) {
        static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        f = rtl::Format("%.4d-%s-%.2d %s", y1, kMonths[(m1 - 1) % 12], d1, f);
    }
    lblFinishTime->setText(QString::fromStdString(FormatLangText(T.Finish, f)));
}

// Runs the complete download and returns when it is finished, broken off or refused for lack of
// space. The fRunning test matters because messages are processed during the run, so another click
// could otherwise start a second one inside the first.
void TDlgDownLoadFiles::btnRunDownloadClick() {
    TRecordsView* view = SourceView();
    if (!view || fRunning) return;
    // Without a converter or an offered format the files are just exported, whatever the boxes
    // say; merging depends on conversion in the same way.
    const bool convert = cbMakeFileConvertion->isChecked() && gFileConverter && gFileConverter->GetFormatCount() > 0;
    const bool merge = convert && cbMergeFiles->isChecked();
    const bool concat = cbConcatFiles->isChecked();
    const int format = std::max(0, cbxFormatFile->currentIndex());
    // 1. a running converter: add to its queue (Yes) or start it again (No)
    int answer = mrNo;
    if (convert && gFileConverter->GetQueueState() == TQueueState::Running) {
        answer = gInterface ? gInterface->ShowMessageKey("DlgRecFileConv_AddNewTask", TMsgDlgType::mtConfirmation,
                                                          mbYes | mbNo | mbCancel)
                            : mrNo;
        // Cancel leaves before any widget or flag has changed, so there is nothing to restore.
        if (answer == mrCancel) return;
    }
    // 2.
    SetDownloadRunning(true);
    // Both stop signals are cleared here, otherwise a break from the previous run would end this
    // one at once.
    fStop.store(false);
    static_cast<TQtProgressBar*>(fFileBar.get())->SetTag(0);
    pbDownload->setRange(0, 0);
    pbDownload->setValue(0);
    pbDownload->setRange(0, 1);
    // The captions are extended during the run and put back from these copies at the end.
    fProgressText = lblProgress->text().toStdString();
    fFileProgressText = lblFileProgress->text().toStdString();
    const rtl::TDateTime selBegin = view->SelectionBegin(), selEnd = view->SelectionEnd();

    // 3. sizing
    struct TPlace {
        int32_t Place;
        bool Records = false;
    };
    std::vector<TPlace> places;
    int64_t total = 0, largest = 0, files = 0;
    std::vector<std::string> players;
    for (int s = 0; s < kRecordsViewSlots; ++s) {
        const TDayRecInfo* slot = view->Slot(s);
        if (!slot || slot->Channel < 0 || view->GetRecordCount(slot->Channel) <= 0) continue;
        TPlace p{slot->Channel};
        // Uses the same walk as the export, so the sizes summed here are those of the records
        // visited later and the progress bar fits them.
        WalkSelection(view, p.Place, selBegin, selEnd, [&](const TRecordEntry& e) {
            p.Records = true;
            total += e.Size;
            largest = std::max<int64_t>(largest, e.Size);
            ++files;
            return true;
        });
        if (cbSavePlayer->isChecked())
            if (TVAC_Abstract* ch = SourceChannel(p.Place)) {
                std::string folder;
                ch->GetPlayerFolder(std::string(), folder);
                // Channels may name the same player folder; it is listed once, so it is counted
                // and copied once.
                if (!folder.empty() && std::find(players.begin(), players.end(), folder) == players.end())
                    players.push_back(folder);
            }
        places.push_back(p);
    }
    std::vector<std::pair<std::string, std::string>> playerFiles;  // folder, file
    for (const std::string& folder : players) {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            if (e.is_regular_file(ec)) {
                playerFiles.emplace_back(folder, e.path().filename().string());
                total += static_cast<int64_t>(e.file_size(ec));
                ++files;
            }
    }
    std::sort(places.begin(), places.end(), [](const TPlace& a, const TPlace& b) { return a.Place < b.Place; });
    // 4. estimate
    int64_t estimate = total + 16384 * files + (merge ? largest : 0);
    if (convert) estimate *= 2;
    if (gInterface && !gInterface->ReadMessageText("DlgDownloadDataSize").empty())
        lblDataSize->setText(QString::fromStdString(FormatLangText(
            gInterface->ReadMessageText("DlgDownloadDataSize"), std::to_string(estimate >> 20))));
    // 5. free space of the folder's file system
    std::string folder = edSelectSavePath->text().toStdString();
    uint64_t freeBytes = 0;
    if (FolderFreeSpace) FolderFreeSpace(folder, freeBytes);
    // The message gives needed and free space in units of 1024 bytes. The captions are still
    // unchanged at this point, so returning to the idle state is enough.
    if (freeBytes < static_cast<uint64_t>(estimate)) {
        const std::string need = rtl::Format("%d / %d", estimate / 1024, static_cast<int64_t>(freeBytes / 1024));
        if (gInterface) gInterface->ShowMessageKeyFmt("DlgDownloadNoDiskSpace", need, TMsgDlgType::mtWarning, mbOK, 0, 0);
        SetDownloadRunning(false);
        return;
    }
    // 6. progress scale
    int shift = 0;
    while ((total >> shift) > 2147483647) shift += 10;
    pbDownload->setRange(0, static_cast<int>(total >> shift));
    int64_t done = 0;
    // The clamp keeps the value inside the range when more bytes are reported than were sized.
    auto showDone = [&] { pbDownload->setValue(static_cast<int>(std::min(done, total) >> shift)); };
    if (folder.empty() || folder.back() != '/') folder += '/';
    // 7. player packages
    for (const std::string& pf : players) {
        const std::string sub = Text("DlgDownloadPlayerFolder", "Player") + "/" + fs::path(pf).filename().string();
        for (const auto& [from, name] : playerFiles) {
            // Files were collected for all packages in one list, so each pass picks out its own.
            // After a break the remaining ones are skipped.
            if (from != pf || fStop.load()) continue;
            const std::string target = rtl::Format("%s%s/%s", folder, sub, name);
            lblProgress->setText(QString::fromStdString(
                FormatLangText(Text("DlgDownloadPlayerCopyFile", "Copy file: %s"), target)));
            int64_t before = done;
            // The callback gets the bytes of the current file, hence the base in before. It also
            // processes messages, which lets the break button set fStop while a file is being
            // copied.
            os::CopyFileWithProgress(from + "/" + name, target, [&](int64_t d, int64_t) {
                done = before + d;
                showDone();
                rtl::ProcessMessages();
            }, &fStop);
        }
        lblProgress->setText(QString::fromStdString(fProgressText));
    }
    // 8. the day folder
    if (pbDownload->maximum() > 0 || !places.empty()) {
        TRunTimes times;
        times.Elapsed = Text("DlgDownloadLiveTime", "Live time    : %s");
        times.Estimate = Text("DlgDownloadEstimateTime", "Estimate time: %s");
        times.Finish = Text("DlgDownloadFinishTime", "Finish time  : %s");
        times.DayWord = Text("MeasurmentDays", "days");
        times.Start = GetNow();
        times.DoneAtStart = done;
        int y, m, d;
        rtl::DecodeDate(selBegin, y, m, d);
        // The folder takes the date of the selection's begin, also when the selection runs past
        // midnight.
        const std::string day = rtl::Format("%s%.4d-%.2d-%.2d", folder, y, m, d);
        std::error_code ec;
        fs::create_directories(day, ec);
        // Creation errors are not thrown; this test decides whether the export goes on.
        if (IsFolder(day)) {
            // 9.
            if (convert && answer == mrNo) {
                gFileConverter->ResetQueue();
                gFileConverter->SetOptions(fResolution, cbFormatSharpnes->isChecked(), merge && !concat);
            }
            // 10. every channel with records in the selection
            for (const TPlace& p : places) {
                if (!p.Records || fStop.load()) continue;
                TRecordsPanel* panel = view->GetRecordsPanel(p.Place);
                TVAC_Abstract* ch = SourceChannel(p.Place);
                if (!panel || !ch) continue;
                const std::string caption = panel->Text();
                lblProgress->setText(QString::fromStdString(rtl::Format("%s (%s)", fProgressText, caption)));
                const std::string chFolder = rtl::Format("%s/%s", day, ChannelFolderName(caption, p.Place));
                // A converter that was stopped counts as a break of the download as well. The test
                // comes before the preview is switched off, so leaving the loop here leaves
                // nothing to undo.
                if (gFileConverter && gFileConverter->IsStopped()) btnBreakDownLoadClick();
                if (fStop.load()) break;
                fs::create_directories(chFolder, ec);
                if (!IsFolder(chFolder)) continue;
                // Remembers the channel whose preview was switched off, so that it is switched on
                // again below. From here to the end of the loop body there is no early exit: a
                // break just ends the record walk.
                std::vector<TVAC_Abstract*> quiet;
                if (cbOffPreview->isChecked() && ch->IsLinked() && ch->fPreviewMode >= PREVIEW_OFF_HIDDEN) {
                    quiet.push_back(ch);
                    ch->SetPreview(PREVIEW_STREAM_OFF);
                }
                const bool mergeHere = merge && !concat;
                // Opens the merge before the channel's file jobs are queued; the closing job after
                // the walk gives the final name. Joining with concat replaces this, as the parts
                // are then put together here and not by the converter.
                if (mergeHere) gFileConverter->AddJob(rtl::Format("%s/~%d~.tmp", chFolder, p.Place), format, kJobMergeOpen);
                // High speed adds 2. The 4 is dropped after the first full export attempt of the
                // channel; records refused by the preliminary call do not use it up.
                int32_t flags = rbHighSpeed->isChecked() ? 6 : 4;
                std::string first, last;
                int64_t seconds = 0;
                WalkSelection(view, p.Place, selBegin, selEnd, [&](const TRecordEntry& e) {
                    rtl::TDateTime from = std::min(e.Begin, selBegin), to = std::max(e.End, selEnd);
                    std::string file = chFolder;
                    // A preliminary call without a progress bar. A negative result skips the
                    // record, but the walk goes on unless a break was asked for. The path starts
                    // as the channel folder and is used afterwards as the file name.
                    if (ch->ExportRecord(e, from, to, file, nullptr, 1) < 0) return !fStop.load();
                    if (first.empty()) first = ClockText(from);
                    last = ClockText(to);
                    // Whole seconds plus 4, so a span of 60.5 seconds gives 64. It goes to the
                    // converter with the file, or into the sum for the joined file.
                    const int32_t duration =
                        static_cast<int32_t>(rtl::MilliSecondsBetween(to, from) / 1000) + 4;
                    lblFileProgress->setText(QString::fromStdString(
                        rtl::Format("%s %s", fFileProgressText, fs::path(file).filename().string())));
                    rtl::ProcessMessages();
                    const int32_t r = ch->ExportRecord(e, from, to, file, fFileBar.get(), flags);
                    if (r >= 0 && !(gFileConverter && gFileConverter->IsStopped())) {
                        if (concat) {
                            seconds += duration;
                            AppendH264Files(chFolder, file,
                                            rtl::Format("AllRec(%s~%s).h264", ClockText(selBegin), ClockText(selEnd)));
                        } else if (convert) {
                            gFileConverter->AddJob(file, format, duration);
                        }
                    }
                    flags = rbHighSpeed->isChecked() ? 2 : 0;
                    // Counts the record's archive size even when its export failed, matching the
                    // way the total was summed.
                    done += e.Size;
                    showDone();
                    UpdateTimeLines(times, total, done);
                    rtl::ProcessMessages();
                    if (gFileConverter && gFileConverter->IsStopped()) btnBreakDownLoadClick();
                    return !fStop.load();
                });
                TRecordEntry none;
                rtl::TDateTime f0 = 0, t0 = 0;
                std::string n0;
                // A closing call with an empty record, made once per channel after its walk, also
                // when the walk was broken off.
                ch->ExportRecord(none, f0, t0, n0, nullptr, 8);
                // One conversion of the joined file replaces the conversions of its parts.
                const std::string joined =
                    rtl::Format("%s/AllRec(%s~%s).h264", chFolder, ClockText(selBegin), ClockText(selEnd));
                if (concat && convert && !(gFileConverter->IsStopped()))
                    gFileConverter->AddJob(joined, format, static_cast<int32_t>(seconds));
                if (mergeHere) gFileConverter->AddJob(rtl::Format("%s/%s_%s", chFolder, first, last), format, kJobMergeClose);
                for (TVAC_Abstract* c : quiet) c->SetPreview(PREVIEW_ON);
            }
        }
    }
    // 11.
    lblProgress->setText(QString::fromStdString(fProgressText));
    lblFileProgress->setText(QString::fromStdString(fFileProgressText));
    // Brings the buttons back and clears the time lines; the broken and the completed run both end
    // here.
    SetDownloadRunning(false);
}

// Null before the form is first created and after it is destroyed.
TDlgDownLoadFiles* DownloadForm() { return DlgDownLoadFiles.data(); }

// Opens the dialog and returns the result of exec, or 2 when there is no archive view to download
// from.
int ShowDownloadFiles() {
    TRecordsView* view = SourceView();
    if (!view) return 2;
    // Has to be worked out before CreateLocalizedForm, since afterwards the form exists and a
    // first creation could no longer be told apart.
    const bool translated = !DlgDownLoadFiles || DlgDownLoadFiles->property(kLangGenerationProperty).toUInt() !=
                                                     (gInterface ? gInterface->Generation() : 0u);
    CreateLocalizedForm(DlgDownLoadFiles);
    TDlgDownLoadFiles* d = DlgDownLoadFiles.data();
    if (translated) {
        if (gInterface && !gInterface->ReadMessageText("DlgDownloadChCount").empty())
            d->lblInfoCaption->setText(LangToQt(gInterface->ReadMessageText("DlgDownloadChCount")));
        // Aligns the break button with the run button whose place it takes, in case localizing the
        // form moved that one.
        d->btnBreakDownLoad->move(d->btnRunDownload->x(), d->btnBreakDownLoad->y());
    }
    {
        // The formats are read on the first opening, and again while none was offered (the
        // converter became ready later).
        if (d->fFirstCreation || d->cbxFormatFile->count() == 0) {
            d->fFirstCreation = false;
            d->cbxFormatFile->clear();
            const int n = gFileConverter ? gFileConverter->GetFormatCount() : 0;
            // Items are added in the converter's own order because the combo index is later passed
            // to AddJob as the format number.
            for (int i = 0; i < n; ++i) {
                std::string cap;
                gFileConverter->GetFormatCaption(i, cap);
                d->cbxFormatFile->addItem(QString::fromStdString(cap));
            }
            d->cbMakeFileConvertion->setChecked(false);
            d->cbMakeFileConvertion->setEnabled(n > 0);
            // Called by hand, since setChecked does not emit clicked; it hides the format panel,
            // clears merging and sets fResolution.
            d->cbMakeFileConvertionClick();
        }
    }
    for (QWidget* w : std::initializer_list<QWidget*>{d->btnBreakDownLoad, d->btnRunDownload, d->lblProgress,
                                                      d->pbDownload})
        w->hide();
    d->pbDownload->setValue(0);
    // Each opening starts on the first page with these three options off. The save path is not
    // touched here.
    d->pcDownload->setCurrentIndex(0);
    d->cbSavePlayer->setChecked(false);
    d->cbOffPreview->setChecked(false);
    d->cbConcatFiles->setChecked(false);
    const std::string channels = gInterface ? gInterface->ReadMessageTextDef("DlgDownloadChannels", "Channel(s)")
                                            : std::string("Channel(s)");
    // Three lines to stand beside the three caption lines: channel count, begin and end. The count
    // is the view's channel count, not the number of channels with records in the selection.
    d->lblInfoValue->setText(QString::fromStdString(rtl::Format("%d %s\n%s\n%s", view->ChannelCount(), channels,
                                                                LongTime(view->SelectionBegin()),
                                                                LongTime(view->SelectionEnd()))));
    // Puts the form in the idle state and decides by the current save path whether the run button
    // is offered.
    d->SetDownloadRunning(false);
    d->edSelectSavePathChange();
    return d->exec();
}
