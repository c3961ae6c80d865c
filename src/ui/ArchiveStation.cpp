#include "ui/ArchiveStation.h"

#include "archive/TFileStreamSwitch.h"
#include "channels/TDSP_List.h"
#include "core/TUser.h"
#include "engine/TSystem.h"
#include "ipdevices/TIPDevice_List.h"

namespace {

// The archive window's view of the system object (gSystem while it lives).
class TSystemArchiveStation : public IArchiveStation {
public:
    int ChannelCount() const override {
        return gSystem && gSystem->Channels() ? gSystem->Channels()->GetCount() : 0;
    }
    TVAC_Abstract* Channel(int place) const override {
        return place >= 0 && place < ChannelCount() ? gSystem->Channels()->GetChannel(place) : nullptr;
    }
    int DeviceRecordCount() const override {
        return gSystem && gSystem->IPDevices() ? gSystem->IPDevices()->RecordCount() : 0;
    }
    bool EngineExists() const override { return Engine() != nullptr; }
    bool EngineRunning() const override { return Engine() && Engine()->HasStatus(SW_RUNNING); }
    void SetPaused(bool on) override {
        if (Engine()) Engine()->SetPaused(on);
    }
    bool IsPaused() const override { return !Engine() || Engine()->IsPaused(); }
    TRecordsView* RecordsView() const override { return gSystem ? gSystem->RecordsView() : nullptr; }
    TScreenDevision* ScreenDevision() const override { return gSystem ? gSystem->ScreenDevision() : nullptr; }
    TSkinFace* SkinFace() const override { return gSystem ? gSystem->SkinFace() : nullptr; }
    bool SoundOn() const override { return gSystem && gSystem->SoundOn(); }
    void SetSoundOn(bool on) override {
        if (gSystem) gSystem->SetSoundOn(on);
    }
    TVAC_Abstract* AudioChannel() const override { return gSystem ? gSystem->AudioChannel() : nullptr; }
    uint8_t AudioKind() const override { return gSystem ? gSystem->AudioKind() : 0; }
    void SetAudioChannel(TVAC_Abstract* channel, uint8_t kind) override {
        if (gSystem) gSystem->SetAudioChannel(channel, kind);
    }
    TRect SearchRect() const override { return gSystem ? gSystem->Params().SearchRect : TRect{}; }

private:
    static TFileStreamSwitch* Engine() { return gSystem ? gSystem->StreamSwitch() : nullptr; }
};

std::shared_ptr<IArchiveStation>& Installed() {
    static std::shared_ptr<IArchiveStation> s;
    return s;
}

}  // namespace

IArchiveStation* ArchiveStation() {
    static TSystemArchiveStation own;
    return Installed() ? Installed().get() : &own;
}

void SetArchiveStation(std::shared_ptr<IArchiveStation> station) { Installed() = std::move(station); }

bool ArchiveRight(int32_t Source, uint32_t Mask) {
    if (!gUser) return false;
    const TUserGroupRecord& g = gUser->CurGroup();
    uint32_t bit = 0;
    int word = 0;
    if (Source == kSourceLocal) {
        bit = kArchiveGroupLocal;
        word = kArchiveWordLocal;
    } else if (Source == kSourceDevice) {
        bit = kArchiveGroupDevice;
        word = kArchiveWordDevice;
    } else {
        return false;
    }
    return (g.CmdGroups & bit) != 0 && (g.Rights[static_cast<size_t>(word)] & Mask) == Mask && Mask != 0;
}
