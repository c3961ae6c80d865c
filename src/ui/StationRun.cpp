#include "ui/StationRun.h"

#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>

#include <memory>

#include "archive/TDataFileStream.h"
#include "core/SysGlobal.h"
#include "core/TInterface.h"
#include "core/TTerMemRegistry.h"
#include "engine/SysMain.h"
#include "engine/TScreenDevision.h"
#include "channels/TDSP_List.h"
#include "engine/TPresentationControl.h"
#include "engine/TRecordsView.h"
#include "engine/TSystem.h"
#include "ipdevices/TZozuIPDevCheck.h"
#include "platform/os/CommandLine.h"
#include "core/TTrace.h"
#include "core/TerClasses.h"
#include "platform/os/PlatformConfig.h"
#include "platform/os/Power.h"
#include "platform/os/StopSignals.h"
#include "platform/rtl/MainThread.h"
#include "ui/DM.h"
#include "ui/DlgConvertStatus.h"
#include "ui/DlgHardwareError.h"
#include "ui/DlgSetup.h"
#include "ui/DlgStartForm.h"
#include "ui/FormArchView.h"
#include "ui/FrmMain.h"
#include "ui/LocalizedForm.h"
#include "ui/MessageBoxes.h"
#include "ui/RecordsPanels.h"
#include "ui/TSkinManager.h"

namespace {
QPointer<TDM> DM;
QPointer<TfrmMain> frmMain;
}  // namespace

void InstallUserInterface() {
    InstallHardwareErrorDialog();
    InstallMessageBoxes();
    InstallStartForm();
    InstallConvertStatusWindow();
}

void UninstallUserInterface() {
    SetHardwareErrorDialog(nullptr);
    SetMessageBoxFactory(nullptr);
    SetStartFormHandler(nullptr);
    UninstallConvertStatusWindow();
}

namespace {

// What the presentation engine asks of the main window.
class TPresentationWindow : public IPresentationWindow {
public:
    explicit TPresentationWindow(TfrmMain* owner) : fOwner(owner) {}
    void Maximize() override {
        if (fOwner) fOwner->setWindowState((fOwner->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    }
    void FormKeyUp(int key, bool ctrl) override {
        if (!fOwner || key != kVK_ADD) return;
        Qt::KeyboardModifiers m = Qt::KeypadModifier;
        if (ctrl) m |= Qt::ControlModifier;
        fOwner->FormKeyUp(Qt::Key_Plus, m);
    }
    bool SetupVisible() const override { return DlgSysSetup() && DlgSysSetup()->isVisible(); }
    bool ArchiveVisible() const override { return FrmArchiveControl() && FrmArchiveControl()->isVisible(); }

private:
    QPointer<TfrmMain> fOwner;
};

// The main window's view of the station's system object.
class TStationMainSystem : public IMainSystem {
public:
    TStationMainSystem(std::shared_ptr<TSystem> sys, TfrmMain* owner) : fSys(std::move(sys)), fWindow(owner) {
        if (fSys->Presentation()) fSys->Presentation()->SetWindow(&fWindow);
    }
    ~TStationMainSystem() override {
        if (fSys->Presentation()) fSys->Presentation()->SetWindow(nullptr);
        fSys.reset();
    }
    int ChannelCount() const override { return fSys->Channels() ? fSys->Channels()->GetCount() : 0; }
    TVAC_Abstract* Channel(int place) const override {
        return place >= 0 && place < ChannelCount() ? fSys->Channels()->GetChannel(place) : nullptr;
    }
    void SetPreviewRange(uint8_t Mode, const std::vector<uint8_t>& States, int First, int Last, int Monitor) override {
        if (!fSys->Channels()) return;
        TPreviewModeSet set;
        for (uint8_t m : States)
            if (m < set.size()) set.set(m);
        fSys->Channels()->SetPreviewRange(Mode, set, First, Last, Monitor);
    }
    bool FirstBoardFamily() const override {
        return fSys->Channels() && (fSys->Channels()->FamiliesUp() & DSP_HIGHEASY);
    }
    TScreenDevision* ScreenDevision() const override { return fSys->ScreenDevision(); }
    TSkinFace* SkinFace() const override { return fSys->SkinFace(); }
    const TSystemParam& Params() const override { return fSys->Params(); }
    void SetParams(const TSystemParam& p) override { fSys->SetParams(p); }
    bool SoundOn() const override { return fSys->SoundOn(); }
    void SetSoundOn(bool on) override { fSys->SetSoundOn(on); }
    TVAC_Abstract* AudioChannel() const override { return fSys->AudioChannel(); }
    uint8_t AudioKind() const override { return fSys->AudioKind(); }
    void SetAudioChannel(TVAC_Abstract* c, uint8_t kind) override { fSys->SetAudioChannel(c, kind); }
    TFileStreamSwitch* StreamSwitch() const override { return fSys->StreamSwitch(); }
    int ApplySchedules(int kind) override { return fSys->ApplySchedules(kind); }
    bool ManualRecord() const override { return fSys->ManualRecord(); }
    void SetManualRecord(bool on) override { fSys->SetManualRecord(on); }
    bool HasPresentation() const override { return fSys->Presentation() != nullptr; }
    bool PresentationTick(int mode) override {
        TPresentationControl* p = fSys->Presentation();
        return p && p->Tick(mode);
    }
    int PresentationCell() const override { return fSys->Presentation() ? fSys->Presentation()->fCell : -1; }
    bool PresentationActive() const override { return fSys->Presentation() && fSys->Presentation()->fActive; }
    void SetPresentationActive(bool on) override {
        if (fSys->Presentation()) fSys->Presentation()->fActive = on;
    }
    void ProcessPresetRequests() override { fSys->ProcessPresetRequests(); }
    int PollJoystick(int& place) override {
        int request = 0;
        return fSys->PollJoystick(place, request) ? request : JOY_REQUEST_NONE;
    }
    void ReleaseJoystickChannel() override { fSys->ReleaseJoystickChannel(); }
    int BalanceIPStreams(bool apply) override { return fSys->BalanceIPStreams(apply); }
    void SelectChannelStream(int place) override { fSys->SelectChannelStream(place); }
    void CheckTick(int seconds) override {
        if (fSys->IPDevCheck()) fSys->IPDevCheck()->CheckTick(seconds);
    }
    void TickPlaybackChannels(int step) override {
        if (fSys->RecordsView()) fSys->RecordsView()->TickPlaybackChannels(step);
    }
    void RemoveArchiveChannel(int place) override {
        if (fSys->RecordsView()) fSys->RecordsView()->RemoveChannel(place);
    }

private:
    std::shared_ptr<TSystem> fSys;
    TPresentationWindow fWindow;
};

}  // namespace

std::shared_ptr<TSystem> CreateStationSystem() { return CreateStationSystem(nullptr); }

std::shared_ptr<TSystem> CreateStationSystem(TfrmMain* owner) {
    // New data files take their whole size on the disk when they are made, so the reserve
    // the operator leaves free stays free ("[Archive] Preallocate=0" keeps them sparse).
    TDataFileStream::SetPreallocate(os::ReadPlatformFlag("Archive", "Preallocate", true));
    if (gMemRegistry && !gMemRegistry->DamagedCopy().empty()) {
        // The operator's settings file cannot be read as settings: it was copied aside and
        // nothing saves over it; the box names both and the station ends.
        const std::string what = gMemRegistry->FileName() + "\n" + gMemRegistry->DamagedCopy();
        if (gInterface)
            gInterface->ShowMessageKeyFmt("System_SettingsDamaged", what, TMsgDlgType::mtError, mbOK, mrOk, 30);
        QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
        return nullptr;
    }
    TSystemCreateArgs args;
    args.CommandLine = os::CommandLine();
    args.FullCommandLine = args.CommandLine;
    args.FullCommandLine.insert(args.FullCommandLine.begin(), os::ParamStr0());
    // Queued, so a request made before the message loop runs still ends it at once.
    args.Terminate = [] { QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection); };
    // Without a main window the layouts paint on an image.
    std::shared_ptr<TImagePaintBox> cameraArea;
    if (owner) {
        args.Owner = owner;
        args.SkinManager = owner->ipSkinManager.get();
        args.CameraArea = owner->pbCamWin;
        args.ScreenMenu = owner->pmScreen;
        // The archive view's video panels (the factory keeps no state).
        static TRecordsPanelFactory recordsPanels;
        args.RecordsPanels = &recordsPanels;
        args.OnLayoutCommand = [](int tag) {
            if (TDM* dm = DataModule()) {
                QObject sender;
                sender.setProperty("Tag", tag);
                dm->actDivisionExecute(&sender);
            }
        };
    } else {
        cameraArea = std::make_shared<TImagePaintBox>(1024, 768);
        args.CameraArea = cameraArea.get();
    }
    auto sys = std::make_shared<TSystem>(args);
    if (!sys->Loaded()) {
        // The station cannot run without its settings: say which file lacks what, and end.
        std::string what = gMemRegistry ? gMemRegistry->FileName() : std::string("Ini\\setup.ini");
        for (const auto& m : sys->MissingSettings()) what += "\n" + m;
        if (gInterface)
            // The box closes itself after a while, so an unattended start cannot hang on it.
            gInterface->ShowMessageKeyFmt("System_SettingsMissing", what, TMsgDlgType::mtError, mbOK, mrOk, 30);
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
    SetMainSystemFactory([](TfrmMain& owner) -> std::shared_ptr<IMainSystem> {
        std::shared_ptr<TSystem> sys = CreateStationSystem(&owner);
        if (!sys) return nullptr;
        return std::make_shared<TStationMainSystem>(std::move(sys), &owner);
    });
}

bool StartSingleInstance() {
    if (ShowStartForm("StartForm_Init", std::string(), nullptr, 0)) return true;
    ShowStartForm("StartForm_AlreadyRuning", std::string(), nullptr, INFINITE);
    ShowStartForm(nullptr, std::string(), nullptr, 0);
    return false;
}

namespace {

// A stop signal ends the station as the Exit command does, without its after-exit action: the
// loop ends, and the forms and the system object (recording, archive files) close cleanly. A
// teardown that outlasts the limit ends the process.
constexpr unsigned kStopSignalLimitSeconds = 30;

void StopOnSignal() {
    int sig = os::TakeStopSignal();
    while (os::TakeStopSignal() != 0) {
    }
    if (sig == 0 || rtl::HasMainLoopEnded()) return;
    TraceLine(0, "Stop signal: the station ends", std::to_string(sig));
    gShutdownMode = TShutdownMode::None;
    os::LimitStopTime(kStopSignalLimitSeconds);
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != frmMain.data() && w->isVisible()) w->hide();
    if (frmMain) frmMain->fTerminating = true;
    QCoreApplication::exit(0);
}

}  // namespace

int RunStation(bool runLoop) {
    if (!StartSingleInstance()) return 0;
    DM = new TDM();
    RegisterApplicationForm(DM.data());
    CreateLocalizedForm(frmMain);
    ShowStartForm(nullptr, std::string(), nullptr, 0);
    int rc = 0;
    if (runLoop) {
        std::unique_ptr<QSocketNotifier> stopSignals;
        if (int fd = os::InstallStopSignals(); fd >= 0) {
            stopSignals = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
            QObject::connect(stopSignals.get(), &QSocketNotifier::activated, [] { StopOnSignal(); });
        }
        frmMain->show();
        rc = QApplication::exec();
    }
    // No callback reaches a form from here on.
    rtl::MainLoopEnded();
    const TShutdownMode mode = gShutdownMode;
    // Dialogs first, then the main window with the system object (archive files, devices),
    // then the command set: nothing is left open when the machine goes down.
    DestroyApplicationForms();
    os::LimitStopTime(0);
    if (mode == TShutdownMode::Restart || mode == TShutdownMode::PowerOff) {
        const bool restart = mode == TShutdownMode::Restart;
        TraceLine(0, restart ? "After exit: restart" : "After exit: power off");
        os::PowerControl().Request(restart ? os::TPowerAction::Restart : os::TPowerAction::PowerOff);
    }
    return rc;
}
