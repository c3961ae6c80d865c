/*
 * Shows the state of the file conversion queue in a single window that changes its shape with that
 * state. RefreshConvertStatus does the work: it asks the converter for its status, fills the
 * controls, shows either the action panel or one of three status labels, and resizes the window to
 * match. ShowConvertStatus creates the window, measures it once, refreshes it and then shows it
 * modeless or modally. The queue reaches the window through a link object, and the download dialog
 * supplies two callbacks that may be empty.
 */
#include "ui/DlgConvertStatus.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "engine/TH264FilePocessor.h"
#include "ui/FrmMain.h"
#include "ui/LocalizedForm.h"

namespace {

QPointer<TDlgConvertStatus> DlgConvertStatus;
std::function<void()> gBreakDownload;
std::function<void()> gRefreshDownloadPage;

QLabel* MakeLabel(QWidget* parent, const char* name, const char* text, QRect r) {
    auto* l = new QLabel(QString::fromUtf8(text), parent);
    l->setObjectName(name);
    l->setGeometry(r);
    return l;
}

// The queue's view of the window and of the download dialog.
class TStatusWindowLink : public IConvertStatusWindow {
public:
    // The leading :: is needed here and in SyncRefreshStatus: the methods hide the free functions
    // of the same name, and without it each would call itself without end.
    int ShowConvertStatus(int Mode) override { return ::ShowConvertStatus(Mode); }
    void SyncRefreshStatus() override { ::SyncRefreshStatus(); }
    void BreakDownload() override {
        // Calling an empty std::function throws, so a hook that was not set is passed over.
        if (gBreakDownload) gBreakDownload();
    }
};
// Static, so the pointer given to the queue stays valid until UninstallConvertStatusWindow takes
// it back.
TStatusWindowLink gLink;

}  // namespace

TDlgConvertStatus::TDlgConvertStatus()
    : QDialog(nullptr, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint) {
    setObjectName("DlgConvertStatus");
    setWindowTitle("Stream file convertion status");
    const int w = 470;
    Image = new QLabel(this);
    Image->setObjectName("Image");
    Image->setGeometry(10, 10, 48, 48);
    Image->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(48, 48));
    lblDlgInfo = MakeLabel(this, "lblDlgInfo",
                           "This window show and allow control file convertion operation during archive file saving",
                           QRect(68, 10, w - 78, 48));
    lblDlgInfo->setWordWrap(true);

    pnlAction = new QWidget(this);
    pnlAction->setObjectName("pnlAction");
    pnlAction->setGeometry(10, 66, w - 20, 250);
    const int pw = pnlAction->width();
    cbMessageOnFinish = new QCheckBox("Announce the completion of the process", pnlAction);
    cbMessageOnFinish->setObjectName("cbMessageOnFinish");
    cbMessageOnFinish->setGeometry(0, 0, pw, 22);
    gbInfoTotal = new QGroupBox("Total convertion info", pnlAction);
    gbInfoTotal->setObjectName("gbInfoTotal");
    gbInfoTotal->setGeometry(0, 26, pw, 88);
    lblFileWaiting = MakeLabel(gbInfoTotal, "lblFileWaiting", "Wating on convertion:", QRect(10, 22, 200, 18));
    lblFileWaitingCount = MakeLabel(gbInfoTotal, "lblFileWaitingCount", "-", QRect(220, 22, pw - 230, 18));
    lblFileReady = MakeLabel(gbInfoTotal, "lblFileReady", "Converted file count:", QRect(10, 42, 200, 18));
    lblFileReadyCount = MakeLabel(gbInfoTotal, "lblFileReadyCount", "-", QRect(220, 42, pw - 230, 18));
    pbTotal = new QProgressBar(gbInfoTotal);
    pbTotal->setObjectName("pbTotal");
    pbTotal->setGeometry(10, 64, pw - 20, 16);
    gbInfoFile = new QGroupBox("File convertion status", pnlAction);
    gbInfoFile->setObjectName("gbInfoFile");
    gbInfoFile->setGeometry(0, 120, pw, 128);
    lblProcFileInfo = MakeLabel(gbInfoFile, "lblProcFileInfo", "File processing now:", QRect(10, 22, 150, 18));
    lblFileName = MakeLabel(gbInfoFile, "lblFileName", "-", QRect(160, 22, pw - 170, 18));
    pbFile = new QProgressBar(gbInfoFile);
    pbFile->setObjectName("pbFile");
    pbFile->setGeometry(10, 44, pw - 20, 16);
    lblCommand = MakeLabel(gbInfoFile, "lblCommand", "", QRect(10, 64, pw - 20, 58));
    lblCommand->setWordWrap(true);
    lblCommand->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // The three labels share one rectangle over the panel's top edge. That works because
    // RefreshConvertStatus shows at most one of them, and none while the panel is visible.
    lblStatusReady = MakeLabel(this, "lblStatusReady", "File convertor READY!", QRect(10, 66, w - 20, 36));
    lblStatusNotReady = MakeLabel(this, "lblStatusNotReady",
                                  "File convertor not READY. Not find convertion tools or format description",
                                  QRect(10, 66, w - 20, 36));
    lblStatusFinished =
        MakeLabel(this, "lblStatusFinished", "Last file convertor process is finished", QRect(10, 66, w - 20, 36));
    for (QLabel* l : {lblStatusReady, lblStatusNotReady, lblStatusFinished}) l->setWordWrap(true);

    btnHide = new QPushButton("Hide", this);
    btnHide->setObjectName("btnHide");
    btnHide->setDefault(true);
    btnHide->setGeometry(w - 110, 326, 100, 28);
    btnTerminate = new QPushButton("Terminate and remove files", this);
    btnTerminate->setObjectName("btnTerminate");
    btnTerminate->setGeometry(10, 326, 220, 28);
    connect(btnHide, &QPushButton::clicked, this, [this] { btnHideClick(); });
    connect(btnTerminate, &QPushButton::clicked, this, [this] { btnTerminateClick(); });
    setFixedSize(w, 364);
}

// Tries the screen under the centre of the main window, then the screen Qt assigns to that window
// (the centre may lie outside every screen), then the primary one. The fixed rectangle serves only
// when Qt reports no screen at all.
QRect TDlgConvertStatus::MainMonitor() {
    QScreen* s = nullptr;
    if (TfrmMain* f = MainForm()) {
        s = QGuiApplication::screenAt(f->frameGeometry().center());
        if (!s) s = f->screen();
    }
    if (!s) s = QGuiApplication::primaryScreen();
    return s ? s->geometry() : QRect(0, 0, 1024, 768);
}

// Needs fFullHeight and fHideTop, which ShowConvertStatus sets before its first call. Without a
// converter the status is NotReady and the texts come from an untouched info record.
void TDlgConvertStatus::RefreshConvertStatus() {
    TConvertStatusInfo info;
    const TConvertStatus st = gFileConverter ? gFileConverter->UpdateStatusControls(info) : TConvertStatus::NotReady;
    lblFileName->setText(QString::fromStdString(info.FileName));
    lblFileWaitingCount->setText(QString::fromStdString(info.Queued));
    lblFileReadyCount->setText(QString::fromStdString(info.Done));
    // The range goes before the value, since QProgressBar ignores a value outside its range. A
    // negative maximum is raised to 0; a bar with the range 0 to 0 is drawn by Qt as a busy
    // indicator.
    pbTotal->setRange(0, std::max(0, info.TotalMax));
    pbTotal->setValue(info.TotalPos);
    pbTotal->setVisible(info.TotalVisible);
    pbFile->setRange(0, std::max(0, info.FileMax));
    pbFile->setValue(info.FilePos);
    pbFile->setVisible(info.FileVisible);

    lblStatusNotReady->setVisible(st == TConvertStatus::NotReady);
    lblStatusReady->setVisible(st == TConvertStatus::Ready);
    lblStatusFinished->setVisible(st == TConvertStatus::Finished);
    pnlAction->setVisible(st == TConvertStatus::Running);
    lblCommand->setVisible(st == TConvertStatus::Running);
    if (st == TConvertStatus::Running) lblCommand->setText(LangToQt(info.StatusLine).replace('\r', '\n'));

    // The end of the queue is announced once: the box is unchecked as the window shows.
    if (st == TConvertStatus::Finished && !isVisible() && cbMessageOnFinish->isChecked()) {
        // Unchecked before the window shows, so that SyncRefreshStatus leaves it alone again once
        // it is hidden. fModal is cleared because show() starts no modal loop, and "Hide" must
        // then close the window.
        cbMessageOnFinish->setChecked(false);
        fModal = false;
        show();
    }
    // The window loses the difference in height between the panel and the label that replaces it.
    // With the constructor's sizes that is 250 - 36 = 214, so the window goes from 364 to 150 and
    // the buttons from 326 to 112. Both are worked out from the stored full values, so repeated
    // refreshes do not shrink it further.
    const int shrink = pnlAction->height() - lblStatusReady->height();
    const bool full = st == TConvertStatus::Running;
    setFixedHeight(full ? fFullHeight : fFullHeight - shrink);
    btnHide->move(btnHide->x(), full ? fHideTop : fHideTop - shrink);
    btnTerminate->move(btnTerminate->x(), btnHide->y());

    // Repeated at each refresh, so the window follows when the right edge of the main window's
    // monitor changes. It is left where it is while its left edge already fits.
    const QRect mon = MainMonitor();
    const QPoint place = PlaceOnMonitor(mon, frameGeometry().width());
    if (frameGeometry().left() != place.x()) move(place.x(), mon.top());
}

// Ends a modal window with the result 1, which ShowConvertStatus passes on. A modeless window has
// no waiting caller and is just closed.
void TDlgConvertStatus::btnHideClick() {
    if (fModal) done(1);
    else close();
}

void TDlgConvertStatus::btnTerminateClick() {
    if (gFileConverter) gFileConverter->CancelAll();
    // Shows the state after the cancelling at once, without waiting for the queue's next refresh.
    RefreshConvertStatus();
}

TDlgConvertStatus* ConvertStatusForm() { return DlgConvertStatus.data(); }

int ShowConvertStatus(int /*Mode*/) {
    CreateLocalizedForm(DlgConvertStatus);
    TDlgConvertStatus* d = DlgConvertStatus.data();
    // Done once, while the window still has its full size. Measuring again after a refresh had
    // shrunk it would take the small height for the full one.
    if (!d->fPlaced) {
        // The status labels take the place of the action panel.
        const QRect p = d->pnlAction->geometry();
        d->lblStatusReady->setGeometry(p.left(), p.top(), p.width(), d->lblStatusReady->height());
        d->lblStatusNotReady->setGeometry(d->lblStatusReady->geometry());
        d->lblStatusFinished->setGeometry(d->lblStatusReady->geometry());
        d->fFullHeight = d->height();
        d->fHideTop = d->btnHide->y();
        d->fPlaced = true;
    }
    // Comes before the choice below, because the refresh decides whether the panel is shown.
    d->RefreshConvertStatus();
    int result = 0;
    // isVisible would be false for any child of a window not yet on screen; isVisibleTo tells
    // whether the panel will appear once the window does.
    if (d->pnlAction->isVisibleTo(d)) {
        d->fModal = false;
        if (!d->isVisible()) d->show();
        // Placed after show(), when the frame's real width is known; the right edge is reckoned
        // from it.
        const QRect mon = TDlgConvertStatus::MainMonitor();
        d->move(TDlgConvertStatus::PlaceOnMonitor(mon, d->frameGeometry().width()).x(), mon.top());
        // A window that is already open while no conversion runs has only been refreshed above,
        // and 0 is answered.
        d->raise();
    } else if (!d->isVisible()) {
        if (TfrmMain* f = MainForm()) {
            const QRect g = f->frameGeometry();
            // Overrides the corner position that the refresh may have set. Without a main window
            // that position stays.
            d->move(g.center() - QPoint(d->width() / 2, d->height() / 2));
        }
        d->fModal = true;
        result = d->exec();
        d->fModal = false;
    }
    // Reached only after a modal window has been closed, but straight away for a modeless one.
    if (gRefreshDownloadPage) gRefreshDownloadPage();
    return result;
}

// Never creates the window. A hidden one is refreshed only while its box is checked, as that
// refresh is what can bring it up at the end of the queue.
void SyncRefreshStatus() {
    TDlgConvertStatus* d = DlgConvertStatus.data();
    if (!d) return;
    if (d->isVisible() || d->cbMessageOnFinish->isChecked()) d->RefreshConvertStatus();
}

void InstallConvertStatusWindow() { SetConvertStatusWindow(&gLink); }
void UninstallConvertStatusWindow() { SetConvertStatusWindow(nullptr); }

// Replaces both hooks together. Empty functions detach the download dialog, as each hook is tested
// before it is called.
void SetDownloadDialogHooks(std::function<void()> BreakDownload, std::function<void()> RefreshPage) {
    gBreakDownload = std::move(BreakDownload);
    gRefreshDownloadPage = std::move(RefreshPage);
}
