#include "ui/FrmMain.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <mutex>

#include "ui/DlgStartForm.h"

namespace {
std::mutex gMutex;
TSystemFactory gFactory;
}  // namespace

void SetSystemFactory(TSystemFactory factory) {
    std::lock_guard<std::mutex> l(gMutex);
    gFactory = std::move(factory);
}

TfrmMain::TfrmMain() {
    setObjectName("frmMain");
    // the start window's caption, so that a running station is found by its main window
    setWindowTitle(StartWindow() ? StartWindow()->windowTitle() : QString("Tervolanix"));
    resize(1024, 768);
    TSystemFactory f;
    {
        std::lock_guard<std::mutex> l(gMutex);
        f = gFactory;
    }
    if (f) fSystem = f();
}

TfrmMain::~TfrmMain() { fSystem.reset(); }

void TfrmMain::closeEvent(QCloseEvent* e) {
    QMainWindow::closeEvent(e);
    // closing the main window ends the program
    QCoreApplication::quit();
}
