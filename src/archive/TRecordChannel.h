// What the archive engine's recording pass needs from a channel and from the channel list.
//
// The engine reads each ring of its recording list; for each ring it asks the channel list
// for the channel that owns the ring, and from that channel it takes the settings number
// (the archive channel number), the record schedule's TimeBefore, TimeAfter and
// EnableSound, the schedule's record-mode bits for the channel's current frame time, the
// four event sources and the channel's state word. The system object implements the list
// over its channels (TVACRecordChannel adapts a TVAC_Abstract); tests give fakes.
//
// Threads: the engine calls these from its own thread. The channel list answers under its
// own lock; a channel is taken out of the list only while the engine is paused (see
// TFileStreamSwitch::RemoveRing), so a channel handed to the pass stays alive for the pass.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "channels/TEventControl.h"
#include "channels/TFrameBuffer.h"
#include "platform/rtl/TDateTime.h"

// The record schedule values the pass uses.
struct TRecordScheduleInfo {
    int32_t TimeBefore = 0;  // seconds recorded before an event
    int32_t TimeAfter = 0;   // seconds recorded after an event
    bool EnableSound = false;
};

// The event sources in the order the pass tests them, with their record-mode bits.
enum TRecordEvent { reAlarm = 0, reMotion = 1, reManual = 2, reMotionSoft = 3, reEventCount = 4 };

class TRecordChannel {
public:
    virtual ~TRecordChannel() = default;
    // The archive channel number (0 .. 2048); -1 when the channel has none.
    virtual int32_t SettingsNumber() = 0;
    // False when the channel has no record schedule.
    virtual bool RecordSchedule(TRecordScheduleInfo& Info) = 0;
    // The record-mode bits (RECMODE_*) of the schedule at the channel's frame time.
    virtual uint16_t GetScheduleFlags() = 0;
    virtual rtl::TDateTime FrameTime() = 0;
    // One of the four event sources (nullptr when the channel has none).
    virtual TEventControl* EventSource(TRecordEvent Event) = 0;
    // State word bits, as TVAC_Abstract::SetEventBit (negative: clear).
    virtual void SetEventBit(int32_t Bits) = 0;
    virtual TFrameBuffer* Ring() = 0;

    // --- What the playback feed reads (a channel that never plays keeps the defaults) ------
    // The channel's place in the channel list (-1: none).
    virtual int32_t Place() { return -1; }
    // Play state: 0 none, 1 stopped, 2 playing, 3 paused, 4 stepping.
    virtual uint8_t PlayState() { return 0; }
    // One frame to the channel's player (TVAC_Abstract::PlayBackInput): the player's free
    // room, negated when refused; Size -1 marks the end of the record.
    virtual int32_t PlayBackInput(const void* Data, uint16_t Kind, rtl::TDateTime Time, int32_t Size) {
        (void)Data;
        (void)Kind;
        (void)Time;
        (void)Size;
        return 0;
    }
    virtual int32_t PlayBufferSize() { return 0; }
    virtual int32_t FedFrames() { return 0; }
    virtual int32_t ShownFrames() { return 0; }
    // The end of the record the channel plays.
    virtual rtl::TDateTime PlayEnd() { return 0; }
    // The largest frame its ring keeps room for (0: no ring).
    virtual int32_t LargestFrame() { return 0; }
};

class TRecordChannelList {
public:
    virtual ~TRecordChannelList() = default;
    // The channel whose ring this is, nullptr when none.
    virtual TRecordChannel* ChannelOfRing(const TFrameBuffer* Ring) = 0;
    // Whether some channel of the list has this settings number.
    virtual bool HasSettingsNumber(int32_t Number) = 0;
    // The caption of the channel with this settings number; false when there is none.
    virtual bool ChannelCaption(int32_t Number, std::string& Caption) = 0;
    // The operator's manual-recording switch.
    virtual bool ManualRecording() = 0;
    // The channel at a place of the channel list (nullptr when none) and the number of
    // places; the playback feed and the searches address channels by place.
    virtual TRecordChannel* ChannelAt(int32_t Place) {
        (void)Place;
        return nullptr;
    }
    virtual int32_t ChannelCount() { return 0; }
};

class TVAC_Abstract;

// TRecordChannel over a channel of the station. The schedule values are read under the
// schedules' live lock.
class TVACRecordChannel : public TRecordChannel {
public:
    explicit TVACRecordChannel(TVAC_Abstract* Channel) : fChannel(Channel) {}
    TVAC_Abstract* Channel() const { return fChannel; }

    int32_t SettingsNumber() override;
    bool RecordSchedule(TRecordScheduleInfo& Info) override;
    uint16_t GetScheduleFlags() override;
    rtl::TDateTime FrameTime() override;
    TEventControl* EventSource(TRecordEvent Event) override;
    void SetEventBit(int32_t Bits) override;
    TFrameBuffer* Ring() override;
    int32_t Place() override;
    uint8_t PlayState() override;
    int32_t PlayBackInput(const void* Data, uint16_t Kind, rtl::TDateTime Time, int32_t Size) override;
    int32_t PlayBufferSize() override;
    int32_t FedFrames() override;
    int32_t ShownFrames() override;
    rtl::TDateTime PlayEnd() override;
    int32_t LargestFrame() override;

private:
    TVAC_Abstract* fChannel;
};

// A plain channel list: channels added and removed by their owner, a manual-recording
// switch. Thread-safe; it does not own the channels.
class TRecordChannelTable : public TRecordChannelList {
public:
    void Add(TRecordChannel* Channel);
    void Remove(TRecordChannel* Channel);
    void SetCaption(int32_t Number, const std::string& Caption);
    void SetManualRecording(bool On);

    TRecordChannel* ChannelOfRing(const TFrameBuffer* Ring) override;
    bool HasSettingsNumber(int32_t Number) override;
    bool ChannelCaption(int32_t Number, std::string& Caption) override;
    bool ManualRecording() override;
    TRecordChannel* ChannelAt(int32_t Place) override;
    int32_t ChannelCount() override;

private:
    std::mutex fLock;
    std::vector<TRecordChannel*> fChannels;
    std::vector<std::pair<int32_t, std::string>> fCaptions;
    bool fManual = false;
};
