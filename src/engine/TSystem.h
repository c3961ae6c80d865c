// The system object: built by the main window at start-up from the settings and the
// command line, it owns the channel list, device table, schedules, archive engine, screen
// layouts, skin face and view models, connects channels to the archive, applies the
// schedules, routes the one sound output, and takes it all down again in order.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "channels/TVAC_Abstract.h"
#include "engine/StreamBalance.h"
#include "engine/TSystemParam.h"
#include "platform/os/TJoystick.h"

class TVAC_Abstract;
class TDSP_List;
class TIPDevice_List;
class TZozuIPDevCheck;
class TPresentationControl;
class TRecordsView;
class TSchedule;
class TFileStreamSwitch;
class TRecordChannelTable;
class TVACRecordChannel;
class TScreenDevision;
class TSkinFace;
class ISkinManager;
class ICamPaintBox;
class ILayoutMenu;
class IRecordsPanelFactory;

// What the main window hands over at construction.
struct TSystemCreateArgs {
    void* Owner = nullptr;                     // the main window
    ISkinManager* SkinManager = nullptr;       // the forms' skin manager (may be null)
    ICamPaintBox* CameraArea = nullptr;        // the camera paint box (the layouts need one)
    ILayoutMenu* ScreenMenu = nullptr;         // the screen popup menu (may be null)
    IRecordsPanelFactory* RecordsPanels = nullptr;  // the archive view's video panels (may be null)
    std::function<void(int tag)> OnLayoutCommand;  // the command set's layout command
    std::vector<std::string> CommandLine;      // parameters without the program name
    std::vector<std::string> FullCommandLine;  // program first: what auto-start stores
    // Asks the application to end its message loop as soon as it runs.
    std::function<void()> Terminate;
};

// What a joystick poll asks of the main window, with its numbers (the buttons' numbers).
constexpr int JOY_REQUEST_NONE = 0;
constexpr int JOY_REQUEST_SELECT = 2;   // make the joystick channel's cell the active one
constexpr int JOY_REQUEST_ENLARGE = 3;  // enlarge that cell

class TSystem {
public:
    explicit TSystem(const TSystemCreateArgs& args);
    ~TSystem();
    TSystem(const TSystem&) = delete;
    TSystem& operator=(const TSystem&) = delete;

    // False when the settings lacked what the station needs; nothing else was built then.
    bool Loaded() const { return fLoaded; }
    // The missing settings, named for the message that ends the station.
    const std::vector<std::string>& MissingSettings() const { return fMissing; }

    // Settings record.
    bool LoadParams();
    void SetParams(const TSystemParam& params);
    const TSystemParam& Params() const { return fParams; }

    // Channel registration, schedules in force and sound routing.
    int IndexOfChannel(const TVAC_Abstract* channel) const;
    // Registers a channel and answers its place (-1 for nil or without a channel list). A
    // channel handed over joins the list, which owns it from here; a channel passed by
    // pointer is one the list holds already or one its owner keeps (an IP channel belongs to
    // its device), which the list shows and never frees.
    int ChannelAdd(std::unique_ptr<TVAC_Abstract> channel);
    int ChannelAdd(TVAC_Abstract* channel);
    bool ChannelRemove(TVAC_Abstract* channel);
    int ApplySchedules(int kind);
    void SetSoundOn(bool on);
    void SetAudioChannel(TVAC_Abstract* channel, uint8_t kind);
    bool SoundOn() const { return fSoundOn; }
    TVAC_Abstract* AudioChannel() const { return fAudioChannel; }
    uint8_t AudioKind() const { return fAudioKind; }

    // The operator's manual-recording switch, read by the archive engine's recording pass.
    bool ManualRecord() const { return fManualRecord; }
    void SetManualRecord(bool on);

    // IP stream balancing by the CPU meter's load: answers the load in percent; with apply
    // one IP channel may change its stream.
    int BalanceIPStreams(bool apply);
    // The operator chose the channel at place (negative: none).
    void SelectChannelStream(int place);
    TStreamBalancer& StreamBalance() { return fStreamBalance; }

    // Pan-tilt-zoom presets and joystick (main thread). ProcessPresetRequests runs once per
    // second: locks count one step toward 0, then every queued request is taken or dropped.
    void ProcessPresetRequests();
    // The next channel after the joystick channel (cyclically, ending with it) that the group
    // may view and that answers pan-tilt-zoom command 1; else the joystick channel (or nil).
    TVAC_Abstract* NextPTZChannel();
    // One poll of the joystick: True while a joystick channel is set, with its place and the
    // request for the caller (JOY_REQUEST_*).
    bool PollJoystick(int& place, int& request);
    void ReleaseJoystickChannel();
    void SetJoystickEnabled(bool enabled);
    bool JoystickEnabled() const { return fJoystickEnabled; }
    TVAC_Abstract* JoystickChannel() const { return fJoystickChannel; }

    // The joystick's last poll: scaled axes, buttons, the command and speed it issued, and
    // the command changes since the channel was chosen (the help text shows for 16).
    struct TJoyState {
        int32_t X = 0, Y = 0, Z = 0, R = 0;
        uint8_t Button1 = 0, Button2 = 0, Button3 = 0;
        uint8_t Command = 0;
        int32_t Speed = 0;
        int32_t Changes = 0;
    };
    const TJoyState& JoyState() const { return fJoyState; }

    // Whether the engine's thread was started (Activate(True) succeeded).
    bool EngineStarted() const { return fEngineStarted; }
    // The number of data files the start-up found missing (2n), 0 when none were needed.
    int NeededDataFiles() const { return fNeededFiles; }

    TDSP_List* Channels() const { return fChannels.get(); }
    TIPDevice_List* IPDevices() const { return fIPDevices.get(); }
    TSchedule* Schedule() const { return fSchedule.get(); }
    TFileStreamSwitch* StreamSwitch() const { return fStreamSwitch.get(); }
    TScreenDevision* ScreenDevision() const { return fScreenDevision.get(); }
    TSkinFace* SkinFace() const { return fSkinFace.get(); }
    TRecordsView* RecordsView() const { return fRecordsView.get(); }
    TPresentationControl* Presentation() const { return fPresentation.get(); }
    TZozuIPDevCheck* IPDevCheck() const { return fIPDevCheck.get(); }

    // Pan-tilt-zoom preset requests ("name=preset@cooldown" joined by ";"): Request is
    // appended unless it is empty or equal to a whole queued request. Any thread (alarm
    // messages).
    void QueuePresetRequest(const std::string& Request);
    // A copy of the queued requests.
    std::string PresetRequests() const;

    // The joystick's overlay texts.
    std::string fJoyOSDInfo, fJoyOSDMove, fJoyOSDZoom, fJoyOSDFocus;

private:
    class TScreenChannels;
    class TPreviewLayout;
    class TIPSystemAdapter;
    class TRecordsSystem;
    class TPresentationSystem;
    void BeforeDestruction();
    void BringUpBoards(const std::vector<std::string>& args);
    void StartEngine(int recordingChannels);
    // Stops the joystick's running command on the channel.
    void StopJoystickCommand(TVAC_Abstract* channel);

    TSystemCreateArgs fArgs;
    TSystemParam fParams;
    bool fLoaded = false;
    std::vector<std::string> fMissing;
    std::unique_ptr<TZozuIPDevCheck> fIPDevCheck;
    std::unique_ptr<TPresentationSystem> fPresentationSystem;  // what the presentation reads
    std::unique_ptr<TPresentationControl> fPresentation;
    bool fSoundOn = false;
    TVAC_Abstract* fAudioChannel = nullptr;
    uint8_t fAudioKind = VIEW_NONE;
    bool fManualRecord = false;
    bool fJoystickEnabled = false;
    std::unique_ptr<os::IJoystick> fJoystick;
    TVAC_Abstract* fJoystickChannel = nullptr;
    TJoyState fJoyState;
    std::string fPresetRequests;  // under fPresetLock
    mutable std::mutex fPresetLock;
    TStreamBalancer fStreamBalance{nullptr};  // fStreamHold, fStreamChannel
    std::unique_ptr<TSkinFace> fSkinFace;
    std::unique_ptr<TDSP_List> fChannels;
    std::unique_ptr<TRecordChannelTable> fRecordChannels;  // what the engine asks about its rings
    std::vector<std::unique_ptr<TVACRecordChannel>> fRecordEntries;
    // The adapter outlives the device table, which removes its channels through it.
    std::unique_ptr<TIPSystemAdapter> fIPSystem;  // what the IP devices read of the system
    std::unique_ptr<TIPDevice_List> fIPDevices;
    std::unique_ptr<TScreenChannels> fScreenChannels;
    std::unique_ptr<TPreviewLayout> fPreviewLayout;
    std::unique_ptr<TScreenDevision> fScreenDevision;
    std::unique_ptr<TFileStreamSwitch> fStreamSwitch;
    std::unique_ptr<TSchedule> fSchedule;
    std::unique_ptr<TRecordsSystem> fRecordsSystem;
    std::unique_ptr<TRecordsView> fRecordsView;
    bool fEngineStarted = false;
    int fNeededFiles = 0;
};

extern TSystem* gSystem;
