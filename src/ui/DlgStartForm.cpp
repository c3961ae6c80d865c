/*
 * Runs the start window, which serves as splash screen, as the place where the instance lock is
 * taken and as a message window over the main form. ShowStartForm creates the window on demand,
 * places it, fits the message and its font, and then returns, sleeps or waits for Close. The
 * window remembers its last message in fMessage, so a repeated text is not drawn again.
 * InstallStartForm hands the same function to the rest of the program as a callback.
 */
#include "ui/DlgStartForm.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <chrono>
#include <thread>

#include "core/TInterface.h"
#include "platform/os/SingleInstance.h"
#include "platform/rtl/MainThread.h"
#include "ui/LocalizedForm.h"

namespace {

QPointer<TDlgStart> DlgStart;

constexpr int kSplashWidth = 512;
constexpr int kSplashHeight = 420;

QPixmap SplashPicture() {
    QPixmap pm(kSplashWidth, kSplashHeight);
    QPainter p(&pm);
    QLinearGradient g(0, 0, 0, kSplashHeight);
    g.setColorAt(0, QColor(24, 40, 72));
    g.setColorAt(1, QColor(6, 10, 20));
    p.fillRect(pm.rect(), g);
    p.setPen(QColor(220, 230, 255));
    QFont f = p.font();
    f.setPointSize(28);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 90, kSplashWidth, 60), Qt::AlignCenter, "Tervolanix");
    return pm;
}

// Every third pixel row, from row 0, painted black.
void DimPicture(QPixmap& pm) {
    QPainter p(&pm);
    for (int y = 0; y < pm.height(); y += 3) p.fillRect(0, y, pm.width(), 1, Qt::black);
}

void CentreOnScreen(QWidget* w) {
    if (QScreen* s = QGuiApplication::primaryScreen()) w->move(s->availableGeometry().center() - w->rect().center());
}

}  // namespace

TDlgStart::TDlgStart() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName("DlgStart");
    setWindowTitle("Tervolanix start form");
    imgBackgroud = new QLabel(this);
    imgBackgroud->setObjectName("imgBackgroud");
    pnlStart = new QWidget(this);
    pnlStart->setObjectName("pnlStart");
    imgStart = new QLabel(pnlStart);
    imgStart->setObjectName("imgStart");
    imgStart->setPixmap(SplashPicture());
    imgStart->setGeometry(0, 0, kSplashWidth, kSplashHeight);
    lblMessage = new QLabel(pnlStart);
    lblMessage->setObjectName("lblMessage");
    lblMessage->setGeometry(16, 170, 390, 240);
    lblMessage->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    lblMessage->setWordWrap(true);
    lblMessage->setStyleSheet("color: #e0e8ff;");
    lblVersion = new QLabel("Version 2.60", pnlStart);
    lblVersion->setObjectName("lblVersion");
    lblVersion->setGeometry(300, 8, 204, 20);
    lblVersion->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblVersion->setStyleSheet("color: #e0e8ff;");
    lblVersionInfo = new QLabel(QString("Linux, Qt ") + QT_VERSION_STR, pnlStart);
    lblVersionInfo->setObjectName("lblVersionInfo");
    lblVersionInfo->setGeometry(300, 28, 204, 20);
    lblVersionInfo->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lblVersionInfo->setStyleSheet("color: #a0b0d0;");
    btnClose = new QPushButton("Close", pnlStart);
    btnClose->setObjectName("btnClose");
    btnClose->setGeometry(414, 378, 88, 30);
    btnClose->hide();
    // Close only hides itself; the wait in ShowStartForm ends when it finds the button hidden.
    connect(btnClose, &QPushButton::clicked, btnClose, &QWidget::hide);
    // the panel and the window take the splash picture's size
    pnlStart->setGeometry(0, 0, kSplashWidth, kSplashHeight);
    resize(kSplashWidth, kSplashHeight);
    CentreOnScreen(this);
}

void TDlgStart::closeEvent(QCloseEvent* e) {
    btnClose->hide();  // ends a wait
    QWidget::closeEvent(e);
}

TDlgStart* StartWindow() { return DlgStart.data(); }

// Cuts long text from the front. Ten lines hold nine line feeds, and the eighth from the end is
// the second one: the result is "..." for the first break, followed by the second break and lines
// three to ten. The text of the first two lines is dropped.
std::string LimitStartArgument(const std::string& arg, int& lineFeeds) {
    lineFeeds = static_cast<int>(std::count(arg.begin(), arg.end(), '\n'));
    // the 8th line feed from the end (with its CR) begins what is kept
    int seen = 0;
    size_t cut = std::string::npos;
    // Testing before decrementing lets the unsigned index reach 0 without wrapping round.
    for (size_t i = arg.size(); i-- > 0;) {
        if (arg[i] == '\n' && ++seen == 8) {
            cut = i > 0 && arg[i - 1] == '\r' ? i - 1 : i;
            break;
        }
    }
    if (cut == std::string::npos) return arg;
    std::string r;
    for (size_t i = 0; i < cut; ++i)
        if (arg[i] == '\r' || arg[i] == '\n') r += "...";
    return r + arg.substr(cut);
}

bool ShowStartForm(const char* key, const std::string& arg, QWidget* mainForm, int ms) {
    bool result = false;
    if (!DlgStart) {
        std::string caption = gInterface ? gInterface->ReadLangText("DlgStart", "self") : std::string();
        // The instance lock, taken before the window exists and held to the end of the process.
        result = os::AcquireInstanceLock();
        CreateLocalizedForm(DlgStart);
        if (!caption.empty()) DlgStart->setWindowTitle(LangToQt(caption));
        rtl::ProcessMessages();
    }
    TDlgStart* w = DlgStart.data();
    // A null key on the very first call still takes the lock above and returns its result, without
    // the window ever being shown.
    if (!key) {
        w->hide();
        delete w;
        return result;
    }
    if (mainForm) {
        QRect geo = mainForm->frameGeometry();
        QPixmap pm;
        if (QScreen* s = mainForm->screen()) pm = s->grabWindow(0, geo.x(), geo.y(), geo.width(), geo.height());
        // Some platforms give no picture of the screen; the form then draws itself into one.
        if (pm.isNull()) pm = mainForm->grab();
        if (!pm.isNull() && pm.width() > 0 && pm.height() > 0) {
            DimPicture(pm);
            w->imgBackgroud->setPixmap(pm);
            w->imgBackgroud->setGeometry(0, 0, pm.width(), pm.height());
        }
        w->setGeometry(geo);
    } else if (w->size() != w->pnlStart->size()) {
        w->resize(w->pnlStart->size());
        CentreOnScreen(w);
    }
    int n = 0;
    std::string shortened = LimitStartArgument(arg, n);
    std::string text = gInterface ? gInterface->ReadMessageText(key) : std::string(key);
    std::string msg = FormatLangText(text, shortened);
    if (msg != w->fMessage) {
        QFont f = w->lblMessage->font();
        f.setBold(n == 0);
        // More lines get a smaller font: no line feed gives bold 10 points, one gives 10, two give
        // 9, and three or more stay at 8.
        f.setPointSize(n == 0 ? 10 : std::max(8, 11 - n));
        w->lblMessage->setFont(f);
        w->lblVersionInfo->setVisible(n < 7);
        w->fMessage = msg;
        w->lblMessage->setText(LangToQt(msg));
        // Centres the panel in a larger window: in one of 1024 by 768 the 512 by 420 panel goes to
        // 256, 174. If the window is no wider than the panel, the panel sits at the corner.
        int x = w->pnlStart->width() >= w->width() ? 0 : (w->width() - w->pnlStart->width()) / 2;
        int y = w->pnlStart->width() >= w->width() ? 0 : (w->height() - w->pnlStart->height()) / 2;
        w->pnlStart->move(x, y);
        w->pnlStart->raise();
        // The window is on screen before any wait, also on the first call.
        if (w->isHidden()) w->show();
        w->raise();
        w->repaint();
        rtl::ProcessMessages();
        if (ms == INFINITE) {
            w->btnClose->show();
            // The pointer is tested on each round because handling messages may destroy the window
            // during the wait.
            while (DlgStart && !DlgStart->btnClose->isHidden()) {
                rtl::ProcessMessages();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
    if (ms > 0) rtl::SleepServing(static_cast<unsigned>(ms));
    return result;
}

void InstallStartForm() {
    SetStartFormHandler([](const char* key, const std::string& arg, int ms) { return ShowStartForm(key, arg, nullptr, ms); });
}
