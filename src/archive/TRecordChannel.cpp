/*
 * Passes the recording pass's questions on to station channels and keeps the table where channels
 * are looked up. The adapter holds only a channel pointer and reads or forwards on each call. The
 * table guards its channels, captions and manual switch with one mutex. Its searches call Ring,
 * SettingsNumber and Place while holding that mutex, so those methods must not call back into the
 * table: std::mutex is not recursive.
 */
#include "archive/TRecordChannel.h"

#include <algorithm>

#include "channels/TVAC_Abstract.h"
#include "core/TSchedule.h"

int32_t TVACRecordChannel::SettingsNumber() { return fChannel->fIniIndex; }

// On false, Info is left as it was, so the caller must test the result. An fSchID of 0 or below
// counts as no schedule even when the pointer is set.
bool TVACRecordChannel::RecordSchedule(TRecordScheduleInfo& Info) {
    const TScheduleRecord* schedule = fChannel->fSchedule.load();
    if (fChannel->fSchID <= 0 || !schedule) return false;
    rtl::TReadGuard g(TSchedule::LiveLock());
    Info.TimeBefore = schedule->TimeBefore;
    Info.TimeAfter = schedule->TimeAfter;
    Info.EnableSound = schedule->EnableSound != 0;
    return true;
}

uint16_t TVACRecordChannel::GetScheduleFlags() { return fChannel->GetScheduleFlags(); }

rtl::TDateTime TVACRecordChannel::FrameTime() { return fChannel->fFrameTime.load(); }

// The channel keeps ownership of the returned object. A value outside the four sources, such as
// reEventCount, gives nullptr.
TEventControl* TVACRecordChannel::EventSource(TRecordEvent Event) {
    switch (Event) {
        case reAlarm: return fChannel->fAlarm.get();
        case reMotion: return fChannel->fMotion.get();
        case reManual: return fChannel->fManual.get();
        case reMotionSoft: return fChannel->fMotionSoft.get();
        default: return nullptr;
    }
}

void TVACRecordChannel::SetEventBit(int32_t Bits) { fChannel->SetEventBit(Bits); }

TFrameBuffer* TVACRecordChannel::Ring() { return fChannel->fFrameBuffer.get(); }

int32_t TVACRecordChannel::Place() { return fChannel->fIndex; }

uint8_t TVACRecordChannel::PlayState() { return fChannel->fPlayState; }

int32_t TVACRecordChannel::PlayBackInput(const void* Data, uint16_t Kind, rtl::TDateTime Time, int32_t Size) {
    return fChannel->PlayBackInput(Data, Kind, Time, Size);
}

int32_t TVACRecordChannel::PlayBufferSize() { return fChannel->fPlayBufferSize; }

int32_t TVACRecordChannel::FedFrames() { return fChannel->fFedFrames.load(); }

int32_t TVACRecordChannel::ShownFrames() { return fChannel->fShownFrames.load(); }

rtl::TDateTime TVACRecordChannel::PlayEnd() { return fChannel->fPlayEnd; }

int32_t TVACRecordChannel::LargestFrame() { return fChannel->fFrameBuffer ? fChannel->fFrameBuffer->MaxFrameSize() : 0; }

// Null and repeated pointers are dropped, so a channel added twice is counted once.
void TRecordChannelTable::Add(TRecordChannel* Channel) {
    std::lock_guard<std::mutex> l(fLock);
    if (Channel && std::find(fChannels.begin(), fChannels.end(), Channel) == fChannels.end())
        fChannels.push_back(Channel);
}

void TRecordChannelTable::Remove(TRecordChannel* Channel) {
    std::lock_guard<std::mutex> l(fLock);
    fChannels.erase(std::remove(fChannels.begin(), fChannels.end(), Channel), fChannels.end());
}

// Replacing an existing entry keeps the numbers unique, so ChannelCaption's first match is the
// only one. Remove leaves captions in place.
void TRecordChannelTable::SetCaption(int32_t Number, const std::string& Caption) {
    std::lock_guard<std::mutex> l(fLock);
    for (auto& c : fCaptions)
        if (c.first == Number) {
            c.second = Caption;
            return;
        }
    fCaptions.emplace_back(Number, Caption);
}

void TRecordChannelTable::SetManualRecording(bool On) {
    std::lock_guard<std::mutex> l(fLock);
    fManual = On;
}

TRecordChannel* TRecordChannelTable::ChannelOfRing(const TFrameBuffer* Ring) {
    std::lock_guard<std::mutex> l(fLock);
    // A channel without a buffer returns null from Ring(), so a null argument would match it if
    // not ruled out here.
    for (TRecordChannel* c : fChannels)
        if (Ring && c->Ring() == Ring) return c;
    return nullptr;
}

bool TRecordChannelTable::HasSettingsNumber(int32_t Number) {
    std::lock_guard<std::mutex> l(fLock);
    for (TRecordChannel* c : fChannels)
        if (c->SettingsNumber() == Number) return true;
    return false;
}

bool TRecordChannelTable::ChannelCaption(int32_t Number, std::string& Caption) {
    std::lock_guard<std::mutex> l(fLock);
    for (auto& c : fCaptions)
        if (c.first == Number) {
            Caption = c.second;
            return true;
        }
    return false;
}

bool TRecordChannelTable::ManualRecording() {
    std::lock_guard<std::mutex> l(fLock);
    return fManual;
}

TRecordChannel* TRecordChannelTable::ChannelAt(int32_t Place) {
    std::lock_guard<std::mutex> l(fLock);
    // Place is what the channel reports, not an index into fChannels. A channel with no place
    // reports -1 and would be found without this test.
    if (Place < 0) return nullptr;
    for (TRecordChannel* c : fChannels)
        if (c->Place() == Place) return c;
    return nullptr;
}

int32_t TRecordChannelTable::ChannelCount() {
    std::lock_guard<std::mutex> l(fLock);
    return static_cast<int32_t>(fChannels.size());
}
