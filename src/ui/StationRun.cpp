#include "ui/StationRun.h"

#include <QApplication>
#include <QPointer>

#include "core/SysGlobal.h"
#include "core/TInterface.h"
#include "core/TTerMemRegistry.h"
#include "engine/SysMain.h"
#include "engine/TScreenDevision.h"
#include "engine/TSystem.h"
#include "platform/os/CommandLine.h"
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

std::shared_ptr<TSystem> CreateStationSystem() {
    TSystemCreateArgs args;
    args.CommandLine = os::CommandLine();
    args.FullCommandLine = args.CommandLine;
    args.FullCommandLine.insert(args.FullCommandLine.begin(), os::ParamStr0());
    // Queued, so a request made before the message loop runs still ends it at once.
    args.Terminate = [] { QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection); };
    // Until the main window hands over its camera area, the layouts paint on an image.
    auto cameraArea = std::make_shared<TImagePaintBox>(1024, 768);
    args.CameraArea = cameraArea.get();
    auto sys = std::make_shared<TSystem>(args);
    if (!sys->Loaded()) {
        // The station cannot run without its settings: say which file lacks what, and end.
        std::string what = gMemRegistry ? gMemRegistry->FileName() : std::string("Ini\\setup.ini");
        for (const auto& m : sys->MissingSettings()) what += "\n" + m;
        if (gInterface)
            gInterface->ShowMessageKeyFmt("System_SettingsMissing", what, TMsgDlgType::mtError, mbOK, mrNone, 0);
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    }
    gSystem = sys.get();
    return std::shared_ptr<TSystem>(sys.get(), [keep = sys, cameraArea](TSystem*) mutable {
        gSystem = nullptr;
        keep.reset();
        cameraArea.reset();
    });
}

void InstallSystemFactory() {
    SetSystemFactory([]() -> std::shared_ptr<void> { return CreateStationSystem(); });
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
