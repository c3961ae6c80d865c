// What the main window and the command set use of the system object: the channel list,
// the screen layouts, the skin face, the settings record, the sound routing, the manual
// recording switch and the periodic steps of the presentation, joystick and presets,
// stream balancing, device check and archive playback.
//
// The base class keeps the settings, sound and recording state itself and does nothing
// for the steps, so an adapter over the system object overrides what that object offers
// and a test overrides what it watches.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "channels/TVAC_Abstract.h"
#include "engine/TSystem.h"
#include "engine/TSystemParam.h"

enum class TQueueState : int;

class TVAC_Abstract;
class TScreenDevision;
class TSkinFace;
class TFileStreamSwitch;

class IMainSystem {
public:
    virtual ~IMainSystem() = default;

    // Channel list.
    virtual int ChannelCount() const { return 0; }
    virtual TVAC_Abstract* Channel(int /*place*/) const { return nullptr; }
    // Live view Mode for places First..Last (Last < 0: the last one) whose mode is in States
    // (empty: every mode) and, with Monitor >= 0 on a layout of several monitor areas, whose
    // cell lies on that monitor area.
    virtual void SetPreviewRange(uint8_t Mode, const std::vector<uint8_t>& States, int First, int Last,
                                 int Monitor);
    // The channel list runs the first capture-board family.
    virtual bool FirstBoardFamily() const { return false; }
    // The channel carries its lost-connection mark.
    virtual bool LostConnection(int /*place*/) const { return false; }

    virtual TScreenDevision* ScreenDevision() const { return nullptr; }
    virtual TSkinFace* SkinFace() const { return nullptr; }

    // Settings record.
    virtual const TSystemParam& Params() const { return fParams; }
    virtual void SetParams(const TSystemParam& p) { fParams = p; }

    // Sound routing.
    virtual bool SoundOn() const { return fSoundOn; }
    virtual void SetSoundOn(bool on) { fSoundOn = on; }
    virtual TVAC_Abstract* AudioChannel() const { return fAudioChannel; }
    virtual uint8_t AudioKind() const { return fAudioKind; }
    virtual void SetAudioChannel(TVAC_Abstract* channel, uint8_t kind) {
        fAudioChannel = channel;
        fAudioKind = kind;
    }

    // The operator's manual-recording switch.
    virtual bool ManualRecord() const { return fManualRecord; }
    virtual void SetManualRecord(bool on) { fManualRecord = on; }

    // Presentation engine: Tick(1) resets it, Tick(0) steps it (true: show fCell enlarged).
    virtual bool HasPresentation() const { return false; }
    virtual bool PresentationTick(int /*mode*/) { return false; }
    virtual int PresentationCell() const { return -1; }
    virtual bool PresentationActive() const { return fPresentationActive; }
    virtual void SetPresentationActive(bool on) { fPresentationActive = on; }

    // Pan-tilt-zoom presets and joystick. PollJoystick answers 2 (moved to the channel at
    // place) or 3 (asks to enlarge), 0 for nothing.
    virtual void ProcessPresetRequests() {}
    virtual int PollJoystick(int& /*place*/) { return JOY_REQUEST_NONE; }
    virtual void ReleaseJoystickChannel() {}
    virtual void SelectChannelStream(int /*place*/) {}
    // The CPU load in percent (0..100); with mayMove one IP channel may change its stream.
    virtual int BalanceIPStreams(bool /*mayMove*/) { return 0; }
    // Device check step.
    virtual void CheckTick(int /*seconds*/) {}
    // Archive view.
    virtual void TickPlaybackChannels(int /*step*/) {}
    virtual void RemoveArchiveChannel(int /*place*/) {}
    // The archive engine (nullptr: none) and the schedules in force: ApplySchedules with
    // SCHEDULE_RECORDING answers how many channels have a recording schedule.
    virtual TFileStreamSwitch* StreamSwitch() const { return nullptr; }
    virtual int ApplySchedules(int /*kind*/) { return 0; }
    // Conversion queue (gFileConverter): its state (NoQueue without one); the stop asks the
    // queue to stop and remove its files.
    virtual TQueueState ConversionQueueState() const;
    virtual void StopConversionQueue();

protected:
    TSystemParam fParams;
    bool fSoundOn = false;
    TVAC_Abstract* fAudioChannel = nullptr;
    uint8_t fAudioKind = VIEW_NONE;
    bool fManualRecord = false;
    bool fPresentationActive = true;
};
