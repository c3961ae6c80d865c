#include "engine/TSystem.h"

#include "archive/TFileStreamSwitch.h"
#include "channels/TChannelArchive.h"
#include "archive/TRecordChannel.h"
#include "channels/TDSP_List.h"
#include "channels/TFrameBuffer.h"
#include "channels/TFrameBufferList.h"
#include "channels/TVAC_Abstract.h"
#include "core/StartForm.h"
#include "core/TInterface.h"
#include "core/TSchedule.h"
#include "core/TSkinFace.h"
#include "core/TSystemTimer.h"
#include "core/TTerMemRegistry.h"
#include "core/TTrace.h"
#include "core/TUser.h"
#include "engine/SysCpuUsage.h"
#include "engine/TPresentationControl.h"
#include "engine/TRecordsView.h"
#include "engine/TScreenDevision.h"
#include "ipdevices/TIPChannelClasses.h"
#include "ipdevices/TIPDevice_List.h"
#include "ipdevices/TVACIP_Brimholt.h"
#include "ipdevices/TVACIP_Dahua.h"
#include "ipdevices/TVACIP_HikVision.h"
#include "ipdevices/TIPEnvironment.h"
#include "ipdevices/TZozuIPDevCheck.h"
#include "platform/os/AutoStart.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {

std::string MessageTextDef(const char* key, const char* def) {
    const std::string d = LangLineBreaks(def);
    return gInterface ? gInterface->ReadMessageTextDef(key, d) : d;
}

// The board families of the "-DSP=" switches, with their board types.
struct TFamilySwitch {
    const char* text;
    uint8_t family;
};
const TFamilySwitch kFamilies[] = {{"-DSP=PLE", 1}, {"-DSP=JP", 2}, {"-DSP=PLN", 4}, {"-DSP=PLQ", 8}};

}  // namespace

// The channel list as the screen layouts see it.
// What the IP devices read of the system: the stream-choice settings, the camera window's
// layout and the device table.
class TSystem::TIPSystemAdapter : public IIPSystem {
public:
    explicit TIPSystemAdapter(TSystem& s) : fSystem(s) {}
    ~TIPSystemAdapter() override {
        if (IPSystem() == this) SetIPSystem(nullptr);
    }
    uint8_t UseIPMnSmt() const override { return fSystem.fParams.UseIPMnSmt; }
    int32_t UseIPMnSmtVal() const override { return fSystem.fParams.UseIPMnSmtVal; }
    bool CellEnlarged() const override { return fSystem.fScreenDevision && fSystem.fScreenDevision->Enlarged(); }
    int32_t LayoutCellCount() const override {
        return fSystem.fScreenDevision ? fSystem.fScreenDevision->CellCount() : 0;
    }
    TIPDevice_List* DeviceTable() const override { return fSystem.fIPDevices.get(); }
    int32_t ConnectTimeout() const override {
        return fSystem.fParams.ConntectTimeout > 0 ? fSystem.fParams.ConntectTimeout : 5000;
    }
    TIPDevCheckParams DeviceCheckParams() const override {
        const TSystemParam& p = fSystem.fParams;
        return {p.EnAll, p.ValDelay, p.EnCon, p.EnTime, p.EnTimeOp, p.ValTime, p.EnHDD, p.EnArch, p.EnArchOp, p.ValArchNum};
    }
    void QueuePresetRequest(const std::string& request) override { fSystem.QueuePresetRequest(request); }
    void IncompatibleLibrary(const std::string& text) override {
        ShowPlainMessage(text);
        if (fSystem.fArgs.Terminate) fSystem.fArgs.Terminate();
    }
    TDSP_List* ChannelList() const override { return fSystem.fChannels.get(); }
    bool ArchiveExists() const override { return fSystem.fStreamSwitch != nullptr; }
    // The device keeps its channel; before the archive engine exists the channel only takes
    // its place in the list, and the engine's start-up registers it with the others.
    int ChannelAdd(TVAC_Abstract* channel) override {
        if (!channel || !fSystem.fChannels) return -1;
        if (fSystem.fStreamSwitch) return fSystem.ChannelAdd(channel);
        if (fSystem.IndexOfChannel(channel) < 0) fSystem.fChannels->AddBorrowedChannel(channel);
        return fSystem.IndexOfChannel(channel);
    }
    bool ChannelRemove(TVAC_Abstract* channel) override { return fSystem.fChannels && fSystem.ChannelRemove(channel); }

private:
    TSystem& fSystem;
};

class TSystem::TScreenChannels : public IScreenChannels {
public:
    explicit TScreenChannels(TSystem& s) : fSys(s) {}
    int ChannelCount() const override { return fSys.fChannels ? fSys.fChannels->GetCount() : 0; }
    TVAC_Abstract* Channel(int place) const override {
        return place >= 0 && place < ChannelCount() ? fSys.fChannels->GetChannel(place) : nullptr;
    }

private:
    TSystem& fSys;
};

// The channel list and the sound routing as the archive view sees them.
class TSystem::TRecordsSystem : public IRecordsViewSystem {
public:
    explicit TRecordsSystem(TSystem& s) : fSys(s) {}
    int ChannelCount() const override { return fSys.fChannels ? fSys.fChannels->GetCount() : 0; }
    TVAC_Abstract* Channel(int place) const override {
        return place >= 0 && place < ChannelCount() ? fSys.fChannels->GetChannel(place) : nullptr;
    }
    bool SoundOn() const override { return fSys.SoundOn(); }
    TVAC_Abstract* AudioChannel() const override { return fSys.AudioChannel(); }
    uint8_t AudioKind() const override { return fSys.AudioKind(); }
    void SetAudioChannel(TVAC_Abstract* channel, uint8_t kind) override { fSys.SetAudioChannel(channel, kind); }

private:
    TSystem& fSys;
};

// The current screen layout as the channel list's live-view range sees it.
class TSystem::TPreviewLayout : public IDSPScreenLayout {
public:
    explicit TPreviewLayout(TSystem& s) : fSys(s) {}
    int32_t MonitorCount() const override { return fSys.fScreenDevision ? fSys.fScreenDevision->MonitorCount() : 1; }
    int32_t CellOfChannel(const TVAC_Abstract* channel) const override {
        return fSys.fScreenDevision && channel ? fSys.fScreenDevision->CellOfChannel(channel->fIndex) : -1;
    }
    int32_t MonitorOfCell(int32_t cell) const override {
        return fSys.fScreenDevision ? fSys.fScreenDevision->MonitorOfCell(cell) : 0;
    }

private:
    TSystem& fSys;
};

// The station as the presentation engine reads it.
class TSystem::TPresentationSystem : public IPresentationOwner {
public:
    explicit TPresentationSystem(TSystem& s) : fSys(s) {}
    int ChannelCount() const override { return fSys.fChannels ? fSys.fChannels->GetCount() : 0; }
    TVAC_Abstract* Channel(int place) const override {
        return place >= 0 && place < ChannelCount() ? fSys.fChannels->GetChannel(place) : nullptr;
    }
    TScreenDevision* Screens() const override { return fSys.fScreenDevision.get(); }
    TSchedule* Schedules() const override { return fSys.fSchedule.get(); }
    const TPresentation& Presentation() const override { return fSys.fParams.Presentation; }
    rtl::TDateTime Now() const override { return GetNow(); }

private:
    TSystem& fSys;
};

namespace {

// A family whose class a test or an earlier start installed keeps it.
void InstallIPChannelClasses() {
    if (!IPChannelClass(TIPDeviceFamily::Brimholt)) SetIPChannelClass(TIPDeviceFamily::Brimholt, BrimholtChannels());
    if (!IPChannelClass(TIPDeviceFamily::Dahua))
        SetIPChannelClass(TIPDeviceFamily::Dahua, [](TIPD_Abstract& d) -> std::unique_ptr<TVACIP_Abstract> {
            return TVAC_Abstract::Create<TVACIP_Dahua>(&d, uint8_t{0});
        });
    if (!IPChannelClass(TIPDeviceFamily::HikVision))
        SetIPChannelClass(TIPDeviceFamily::HikVision, [](TIPD_Abstract& d) -> std::unique_ptr<TVACIP_Abstract> {
            return TVAC_Abstract::Create<TVACIP_HikVision>(&d, uint8_t{0});
        });
}

}  // namespace

TSystem::TSystem(const TSystemCreateArgs& args) : fArgs(args) {
    // 2. the joystick; a failure leaves it out and start-up goes on
    try {
        fJoystick = os::MakeJoystick();
        if (fJoystick) fJoystick->SetActive(true);
    } catch (...) {
        fJoystick.reset();
    }
    fJoyOSDInfo = MessageTextDef("JoyPTZOSDInfo",
                                 "X: Left/Right\\nY: Top/Bottom\\nZ: Speed (%d#)\\nR: Zoom\\nBnt1+R: Focus\\nBnt2: Next PTZ\\nBtn3: Full screen");
    fJoyOSDMove = MessageTextDef("JoyPTZOSDMoveLRTB", "Move: X=%d, Y=%d, Z(Speed)=%d");
    fJoyOSDZoom = MessageTextDef("JoyPTZOSDCmdZoom", "Zoom: R=%d");
    fJoyOSDFocus = MessageTextDef("JoyPTZOSDCmdFocus", "Focus: R=%d");
    fJoystickEnabled = true;

    // 3., 4. the settings
    ShowStartForm("StartForm_ReadConfig", "", 500);
    if (!LoadParams()) return;
    fLoaded = true;

    // 5. device check and presentation engine
    fIPDevCheck = std::make_unique<TZozuIPDevCheck>();
    fPresentationSystem = std::make_unique<TPresentationSystem>(*this);
    fPresentation = std::make_unique<TPresentationControl>(fPresentationSystem.get());

    // 6., 7. the interface and its skin
    ShowStartForm("StartForm_ReadInterface", "", 500);
    fSkinFace = std::make_unique<TSkinFace>(*gMemRegistry, fArgs.SkinManager);
    fSkinFace->LoadSkin("");

    // 8., 9. the channel list and the device table
    fChannels = std::make_unique<TDSP_List>();
    fRecordChannels = std::make_unique<TRecordChannelTable>();
    fIPDevices = std::make_unique<TIPDevice_List>();
    fIPSystem = std::make_unique<TIPSystemAdapter>(*this);
    SetIPSystem(fIPSystem.get());
    // Temporary connections make devices also without "-net".
    InstallIPChannelClasses();
    fIPDevices->LoadSave(true);

    // 10. the screen layouts over the camera area
    fScreenChannels = std::make_unique<TScreenChannels>(*this);
    fScreenDevision = std::make_unique<TScreenDevision>(fScreenChannels.get(), fSkinFace.get(), fArgs.CameraArea);
    if (fArgs.ScreenMenu) fScreenDevision->FillLayoutMenu(fArgs.ScreenMenu, nullptr, fArgs.OnLayoutCommand);
    fPreviewLayout = std::make_unique<TPreviewLayout>(*this);
    fChannels->SetScreenLayout(fPreviewLayout.get());

    // 11. the capture-board families of the command line
    BringUpBoards(fArgs.CommandLine);

    // 12. "-net" connects the IP devices, each family making its channels with its own class
    for (const auto& a : fArgs.CommandLine) {
        if (rtl::LowerCase(a) == "-net") {
            InstallIPChannelClasses();
            fIPDevices->ConnectAll();
            fIPDevices->SetCheckInterval(fParams.ReConntectTime);
            break;
        }
    }

    // 13. nothing to watch: the message loop ends as soon as it runs
    if (fChannels->GetCount() == 0 && !fIPDevices->NetMode() && fArgs.Terminate) fArgs.Terminate();

    // 14. the archive engine, initialized on the disks of the settings
    fStreamSwitch = std::make_unique<TFileStreamSwitch>(fParams.DiskList, fParams.DiskRemaindSpace,
                                                        fParams.DiskActive ? std::string(1, fParams.DiskActive) : std::string());
    fStreamSwitch->SetChannels(fRecordChannels.get());
    SetChannelArchive(fStreamSwitch.get());
    const bool disksOpened = fStreamSwitch->Activate(false);

    // 15. every channel registered with the engine
    for (int i = 0; i < fChannels->GetCount(); ++i) ChannelAdd(fChannels->GetChannel(i));

    // 16., 17. the schedules and the channels with a recording schedule
    fSchedule = std::make_unique<TSchedule>();
    const int n = ApplySchedules(SCHEDULE_RECORDING);

    // 18. recording starts when the archive has two data files per recording channel
    if (disksOpened && n > 0 && fStreamSwitch->GetDataFileCount() >= 2 * n) {
        StartEngine(n);
    } else if (n > 0) {
        fNeededFiles = 2 * n;
        // A damaged main file is named, not taken for missing data files.
        if (gInterface && !disksOpened && !fStreamSwitch->DamagedMainFile().empty())
            gInterface->ShowMessageKeyFmt("System_ArchiveMainFileDamaged", fStreamSwitch->DamagedMainFile(),
                                          TMsgDlgType::mtError, mbOK, mrOk, 20);
        else if (gInterface)
            gInterface->ShowMessageKeyFmt("DlgDBManager_OnNeedFiles", std::to_string(2 * n),
                                          TMsgDlgType::mtInformation, mbOK, mrOk, 20);
    }

    // 19., 20. presentation schedules, the archive view, no sound routed
    ApplySchedules(SCHEDULE_PRESENTATION);
    fRecordsSystem = std::make_unique<TRecordsSystem>(*this);
    TRecordsViewArgs view;
    view.System = fRecordsSystem.get();
    view.Skin = fSkinFace.get();
    view.Screens = fScreenDevision.get();
    view.Panels = fArgs.RecordsPanels;
    fRecordsView = std::make_unique<TRecordsView>(view);
    SetChannelRecordsView(fRecordsView.get());
    fAudioChannel = nullptr;
    fAudioKind = VIEW_NONE;
}

void TSystem::StartEngine(int) { fEngineStarted = fStreamSwitch->Activate(true); }

void TSystem::BringUpBoards(const std::vector<std::string>& args) {
    uint8_t done = 0;
    for (const auto& a : args) {
        const std::string up = rtl::UpperCase(a);
        for (const auto& f : kFamilies) {
            if (up != f.text) continue;
            // A family named twice is brought up once: a second bring-up would make its
            // channels twice and leave the first set's callbacks behind.
            if (done & f.family) {
                TraceFmt(0, "Board family %s named twice: brought up once", a);
                continue;
            }
            done |= f.family;
            fChannels->InitBoards(f.family, OVERLAY_MODE_ON, static_cast<uint32_t>(fSkinFace->CamWindowPColor),
                                  VSTD_PAL);
        }
    }
}

void TSystem::BeforeDestruction() {
    // The engine thread is stopped and joined whenever it was started, whatever its status
    // says; it releases every channel's data file on its way out.
    if (fStreamSwitch) fStreamSwitch->TerminateAndWait();
}

TSystem::~TSystem() {
    BeforeDestruction();
    if (fLoaded) {
        // 1. sound off
        if (fAudioChannel) {
            fAudioChannel->SetSound(VIEW_NONE);
            fAudioChannel = nullptr;
        }
        // 2. a running device check ended, devices disconnected
        if (fIPDevCheck) fIPDevCheck->EndCheck();
        if (fIPDevices) fIPDevices->DisconnectDevices(nullptr);
        // 3. the engine's disk list and active disk stored
        if (fStreamSwitch) {
            TSystemParam p = fParams;
            p.DiskList = fStreamSwitch->DiskList();
            p.DiskActive = fStreamSwitch->ActiveDisk();
            SetParams(p);
        }
    }
    // 4. the engine, then the parts, the last created first
    if (fStreamSwitch && ChannelArchive() == fStreamSwitch.get()) SetChannelArchive(nullptr);
    if (fRecordsView && ChannelRecordsView() == fRecordsView.get()) SetChannelRecordsView(nullptr);
    fStreamSwitch.reset();
    fRecordsView.reset();
    fRecordsSystem.reset();
    fSchedule.reset();
    fScreenDevision.reset();
    fIPDevices.reset();
    if (fIPSystem && IPSystem() == fIPSystem.get()) SetIPSystem(nullptr);
    fIPSystem.reset();
    if (fChannels) fChannels->SetScreenLayout(nullptr);
    fChannels.reset();
    fPreviewLayout.reset();
    fScreenChannels.reset();
    fSkinFace.reset();
    fPresentation.reset();
    // 6. joystick and device check
    if (fJoystick) fJoystick->SetActive(false);
    fJoystick.reset();
    fIPDevCheck.reset();
}

bool TSystem::LoadParams() {
    fMissing.clear();
    return LoadSystemParams(*gMemRegistry, fParams, GetNow(), &fMissing);
}

void TSystem::SetParams(const TSystemParam& params) {
    TSetParamsHooks hooks;
    hooks.ReconnectTimeChanged = [this](int32_t s) {
        if (fIPDevices) fIPDevices->SetCheckInterval(s);
    };
    hooks.AutoRunChanged = [this](bool on) {
        // Failures of the auto-start list are silent.
        if (on) os::AutoStartWrite(fArgs.FullCommandLine);
        else os::AutoStartDelete();
    };
    StoreSystemParams(*gMemRegistry, fParams, params, hooks);
}

int TSystem::IndexOfChannel(const TVAC_Abstract* channel) const {
    if (!channel || !fChannels) return -1;
    for (int i = 0; i < fChannels->GetCount(); ++i)
        if (fChannels->GetChannel(i) == channel) return i;
    return -1;
}

int TSystem::ChannelAdd(std::unique_ptr<TVAC_Abstract> channel) {
    if (!channel || !fChannels) return -1;
    TVAC_Abstract* added = channel.get();
    if (IndexOfChannel(added) < 0) fChannels->AddChannel(std::move(channel));
    return ChannelAdd(added);
}

int TSystem::ChannelAdd(TVAC_Abstract* channel) {
    if (!channel || !fChannels) return -1;
    int place = IndexOfChannel(channel);
    if (place < 0) {
        fChannels->AddBorrowedChannel(channel);
        place = fChannels->GetCount() - 1;
    }
    if (channel->fIndex >= 0) return channel->fIndex;
    channel->fIndex = place;
    // The settings number is found first, so the stored settings (caption, picture values,
    // links, software motion) are loaded at start-up.
    channel->RegisterChannel();
    channel->LoadIniParams(-1);
    if (!fStreamSwitch)
        throw rtl::Exception("Error of channel registration (fn=System.ChannelAdd). Filse system not created");
    auto rec = std::make_unique<TVACRecordChannel>(channel);
    fRecordChannels->Add(rec.get());
    std::string caption;
    channel->GetCaption(caption);
    fRecordChannels->SetCaption(channel->fIniIndex, caption);
    fRecordEntries.push_back(std::move(rec));
    const int idx = fStreamSwitch->AddRing(channel->fFrameBuffer.get());
    if (idx == place) fStreamSwitch->InBuffers().SetClientMask(idx, 63);
    // The encoder starts once its ring is registered, so its frames reach the rings (a
    // channel without an encoder frame rate stays a live view).
    channel->SetCapture(true);
    return place;
}

bool TSystem::ChannelRemove(TVAC_Abstract* channel) {
    const int place = IndexOfChannel(channel);
    if (place < 0) return false;
    if (channel == fJoystickChannel) ReleaseJoystickChannel();
    channel->SetCapture(false);
    channel->SetPreview(PREVIEW_OFF);
    if (channel == fAudioChannel) {
        channel->SetSound(VIEW_NONE);
        fAudioChannel = nullptr;
    }
    // The engine reads the ring and asks the channel table about it: the whole removal
    // runs paused (RemoveRing's own pause nests in this one).
    TPauseGuard pause(fStreamSwitch.get());
    if (fStreamSwitch && channel->fFrameBuffer.get()) {
        channel->fFrameBuffer->SetClient(channel, 0);
        channel->fFrameBuffer->SetClient(&fStreamSwitch->InBuffers(), 0);
        channel->fFrameBuffer->SetClient(&fStreamSwitch->OutBuffers(), 0);
        fStreamSwitch->RemoveRing(channel->fFrameBuffer.get());
    }
    for (auto it = fRecordEntries.begin(); it != fRecordEntries.end(); ++it) {
        if ((*it)->Channel() == channel) {
            fRecordChannels->Remove(it->get());
            fRecordEntries.erase(it);
            break;
        }
    }
    fChannels->RemoveChannel(channel);  // the channel is freed with what the list hands back
    for (int i = place; i < fChannels->GetCount(); ++i) fChannels->GetChannel(i)->fIndex = i;
    return true;
}

int TSystem::ApplySchedules(int kind) {
    if (!fChannels || !fSchedule) return 0;
    int count = 0;
    for (int i = 0; i < fChannels->GetCount(); ++i) {
        TVAC_Abstract* ch = fChannels->GetChannel(i);
        if (!ch) continue;
        if (ch->fIniIndex < 0) ch->RegisterChannel();
        int16_t value = 0;
        const int index = fSchedule->SlotValueAt(ch->fIniIndex, kind, value, ch->fFrameTime.load());
        const TScheduleRecord* rec = index < 0 ? nullptr : fSchedule->ScheduleInForce(index);
        ch->SetScheduleInForce(kind == SCHEDULE_RECORDING ? SCHEDULE_RECORDING : SCHEDULE_PRESENTATION, rec);
        if (rec) ++count;
        if (kind == SCHEDULE_RECORDING) ch->GetScheduleFlags();
        else ch->GetPresentationFlags();
    }
    return count;
}

void TSystem::SetSoundOn(bool on) {
    if (on == fSoundOn) return;
    fSoundOn = on;
    if (!fAudioChannel) return;
    // Switching on routes the channel again with the kind it was given (reduced by the
    // rights); switching off only silences it and keeps routing and kind, so the next
    // switch-on brings the sound back.
    if (on) SetAudioChannel(fAudioChannel, fAudioKind);
    else fAudioChannel->SetSound(VIEW_NONE);
}

void TSystem::SetAudioChannel(TVAC_Abstract* channel, uint8_t kind) {
    if (fAudioChannel) {
        fAudioChannel->SetSound(VIEW_NONE);
        fAudioChannel = nullptr;
    }
    if (!channel || IndexOfChannel(channel) < 0) return;
    fAudioChannel = channel;
    const int place = channel->fIndex;
    if (place > 255 || place < 0) kind = VIEW_NONE;
    else if (gUser && kind == VIEW_LIVE && !gUser->CurGroup().SoundSet.Has(place)) kind = VIEW_NONE;
    else if (gUser && kind == VIEW_PLAYBACK && !gUser->CurGroup().SoundSearchSet.Has(place)) kind = VIEW_NONE;
    else if (!gUser && kind != VIEW_NONE) kind = VIEW_NONE;
    fAudioKind = kind;
    channel->SetSound(fSoundOn && (kind == VIEW_LIVE || kind == VIEW_PLAYBACK) ? kind : VIEW_NONE);
}

void TSystem::SetManualRecord(bool on) {
    fManualRecord = on;
    if (fRecordChannels) fRecordChannels->SetManualRecording(on);
}

int TSystem::BalanceIPStreams(bool apply) {
    TChannelListStreams channels(fChannels.get(), fScreenDevision.get());
    return fStreamBalance.Balance(apply, gCPULoad ? gCPULoad->Load() : 0, fParams.UseIPMnSmt, fParams.UseIPMnSmtVal,
                                  channels);
}

void TSystem::SelectChannelStream(int place) {
    TChannelListStreams channels(fChannels.get(), fScreenDevision.get());
    fStreamBalance.Select(place, fParams.UseIPMnSmt, channels);
}
