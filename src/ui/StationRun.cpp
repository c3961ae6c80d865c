#include "ui/StationRun.h"

#include <QApplication>
#include <QPointer>

#include "core/SysGlobal.h"
#include "core/TTrace.h"
#include "core/TerClasses.h"
#include "platform/os/Power.h"
#include "platform/rtl/MainThread.h"
#include "ui/DM.h"
#include "ui/DlgHardwareError.h"
#include "ui/DlgStartForm.h"
#include "ui/FrmMain.h"
#include "ui/LocalizedForm.h"
#include "ui/MessageBoxes.h"

namespace {
QPointer<TDM> DM;
QPointer<TfrmMain> frmMain;
}  // namespace

void InstallUserInterface() {
    InstallHardwareErrorDialog();
    InstallMessageBoxes();
    InstallStartForm();
}

void UninstallUserInterface() {
    SetHardwareErrorDialog(nullptr);
    SetMessageBoxFactory(nullptr);
    SetStartFormHandler(nullptr);
}

bool StartSingleInstance() {
    if (ShowStartForm("StartForm_Init", std::string(), nullptr, 0)) return true;
    ShowStartForm("StartForm_AlreadyRuning", std::string(), nullptr, INFINITE);
    ShowStartForm(nullptr, std::string(), nullptr, 0);
    return false;
}

int RunStation(bool runLoop) {
    if (!StartSingleInstance()) return 0;
    DM = new TDM();
    RegisterApplicationForm(DM.data());
    CreateLocalizedForm(frmMain);
    ShowStartForm(nullptr, std::string(), nullptr, 0);
    int rc = 0;
    if (runLoop) {
        frmMain->show();
        rc = QApplication::exec();
    }
    // No callback reaches a form from here on.
    rtl::MainLoopEnded();
    uint8_t mode = gShutdownMode;
    // Dialogs first, then the main window with the system object (archive files, devices),
    // then the command set: nothing is left open when the machine goes down.
    DestroyApplicationForms();
    if (mode == 1 || mode == 2) {
        TraceLine(0, mode == 1 ? "After exit: restart" : "After exit: power off");
        os::PowerControl().Request(mode == 1 ? os::TPowerAction::Restart : os::TPowerAction::PowerOff);
    }
    return rc;
}
