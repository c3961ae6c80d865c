/*
 * Answers the archive window's questions from the global system object, or from an installed
 * replacement. The adapter holds no state: its methods go through gSystem afresh on each call and
 * fall back to zero, null, false or an empty value when the system or the needed part is absent.
 * The exception is the pause state, which then reads as paused. The rights check at the end works
 * from the current user's group instead and does not touch the station.
 */
#include "ui/ArchiveStation.h"

#include "archive/TFileStreamSwitch.h"
#include "channels/TDSP_List.h"
#include "core/TUser.h"
#include "engine/TSystem.h"
#include "ipdevices/SysIPDevice.h"
#include "ipdevices/TIPDevice_List.h"
#include "ipdevices/TVACIP_Abstract.h"

namespace {

// The archive window's view of the system object (gSystem while it lives).
class TSystemArchiveStation : public IArchiveStation {
public:
    int ChannelCount() const override {
        return gSystem && gSystem->Channels() ? gSystem->Channels()->GetCount() : 0;
    }
    TVAC_Abstract* Channel(int place) const override {
        // ChannelCount is 0 without a system or channel list, so the range test also guards the
        // pointers used after it.
        return place >= 0 && place < ChannelCount() ? gSystem->Channels()->GetChannel(place) : nullptr;
    }
    int DeviceRecordCount() const override {
        return gSystem && gSystem->IPDevices() ? gSystem->IPDevices()->RecordCount() : 0;
    }
    int DeviceCount() const override { return Devices() ? Devices()->DeviceCount() : 0; }
    std::string DeviceName(int d) const override {
        TIPD_Abstract* dev = Device(d);
        return dev ? dev->fRecord.Name : std::string();
    }
    bool DeviceLoggedIn(int d) const override {
        TIPD_Abstract* dev = Device(d);
        return dev && dev->IsLoggedIn();
    }
    std::vector<int> DeviceChannelPlaces(int d) const override {
        std::vector<int> r;
        if (TIPD_Abstract* dev = Device(d))
            for (int i = 0; i < dev->ComponentCount(); ++i)
                if (TVACIP_Abstract* c = dev->Component(i); c && c->fIndex >= 0) r.push_back(c->fIndex);
        return r;
    }
    int DeviceOfChannel(int place) const override {
        // The cast gives null both for a place outside the list and for a channel that is not an
        // IP one, so both end in -1.
        auto* c = dynamic_cast<TVACIP_Abstract*>(Channel(place));
        if (!c || !c->fDevice || !Devices()) return -1;
        for (int d = 0; d < Devices()->DeviceCount(); ++d)
            if (Devices()->Device(d) == c->fDevice) return d;
        return -1;
    }
    int DeviceChannelNumber(int place) const override {
        auto* c = dynamic_cast<TVACIP_Abstract*>(Channel(place));
        return c ? c->fChannelNo : -1;
    }
    bool MarkChannelsWithRecords(std::string& marks) override { return Engine() && Engine()->MarkChannelsWithRecords(marks); }
    bool EngineExists() const override { return Engine() != nullptr; }
    bool EngineRunning() const override { return Engine() && Engine()->HasStatus(SW_RUNNING); }
    void SetPaused(bool on) override {
        if (Engine()) Engine()->SetPaused(on);
    }
    // With no engine there is nothing to wait for, so a caller waiting for the pause is not held
    // up.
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
    static TIPDevice_List* Devices() { return gSystem ? gSystem->IPDevices() : nullptr; }
    static TIPD_Abstract* Device(int d) {
        return Devices() && d >= 0 && d < Devices()->DeviceCount() ? Devices()->Device(d) : nullptr;
    }
    static TFileStreamSwitch* Engine() { return gSystem ? gSystem->StreamSwitch() : nullptr; }
};

std::shared_ptr<IArchiveStation>& Installed() {
    // Created on first use, so it does not depend on the start-up order of other globals.
    static std::shared_ptr<IArchiveStation> s;
    return s;
}

}  // namespace

IArchiveStation* ArchiveStation() {
    static TSystemArchiveStation own;
    return Installed() ? Installed().get() : &own;
}

// Drops this reference to the previous station, so a raw pointer obtained earlier from
// ArchiveStation may no longer be valid.
void SetArchiveStation(std::shared_ptr<IArchiveStation> station) { Installed() = std::move(station); }

bool ArchiveRight(int32_t Source, uint32_t Mask) {
    if (!gUser) return false;
    const TUserGroupRecord& g = gUser->CurGroup();
    uint32_t bit = 0;
    int word = 0;
    if (Source == SOURCE_LOCAL) {
        bit = kArchiveGroupLocal;
        word = kArchiveWordLocal;
    } else if (Source == SOURCE_DEVICE) {
        bit = kArchiveGroupDevice;
        word = kArchiveWordDevice;
    } else {
        return false;
    }
    // Every bit of Mask must be present: asking for 0x11 (view and copy) fails when the word holds
    // only 0x01. A zero mask would match any word, so it is refused separately.
    return (g.CmdGroups & bit) != 0 && (g.Rights[static_cast<size_t>(word)] & Mask) == Mask && Mask != 0;
}
