// The recording channel the archive benchmarks feed: frames of one size written into its own
// ring 40 ms apart, each second's group opened by a key frame; a frame the ring refuses (or a
// write that fails) is counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "archive/TRecordChannel.h"
#include "channels/TFrameBuffer.h"
#include "core/TerTypeConst.h"
#include "platform/rtl/TDateTime.h"

class TBenchRecordChannel : public TRecordChannel {
public:
    // A ring of ringFrames frames; the first frame is stamped start.
    TBenchRecordChannel(int32_t number, int32_t frameSize, int32_t ringFrames = 80,
                        rtl::TDateTime start = rtl::SystemNow())
        : fNumber(number), fFrameSize(frameSize), fPayload(size_t(frameSize), 0x5A), fTime(start) {
        fRing.SetSize(frameSize * ringFrames, frameSize * 2);
    }
    int32_t SettingsNumber() override { return fNumber; }
    bool RecordSchedule(TRecordScheduleInfo& i) override {
        i = {};
        return fRecording;
    }
    uint16_t GetScheduleFlags() override { return fRecording ? RECMODE_CONTINUOUS : 0; }
    rtl::TDateTime FrameTime() override { return fTime; }
    TEventControl* EventSource(TRecordEvent) override { return nullptr; }
    void SetEventBit(int32_t) override {}
    TFrameBuffer* Ring() override { return &fRing; }

    // One second: 25 frames (the key frame first) and the next key frame to close the group;
    // gives the bytes of the second.
    int64_t Feed() {
        for (int k = 0; k < 25; ++k)
            if (!(k == 0 && fOpen)) Write(k == 0 ? FK_MAIN_KEY : FK_MAIN_PICTURE);
        Write(FK_MAIN_KEY);
        fOpen = true;
        return int64_t(25) * fFrameSize;
    }
    void Write(TFrameKind kind) {
        TFrameRecordHead h;
        h.Kind = kind;
        h.Size = fFrameSize;
        h.Time = fTime;
        try {
            if (!fRing.WriteFrame(fPayload.data(), h)) ++fRefused;
        } catch (...) {
            ++fRefused;
        }
        fTime = rtl::IncMilliSecond(fTime, 40);
    }

    int32_t fNumber, fFrameSize;
    std::vector<uint8_t> fPayload;
    TFrameBuffer fRing;
    rtl::TDateTime fTime;
    bool fOpen = false;
    bool fRecording = true;  // the schedule asks it to record
    std::atomic<int64_t> fRefused{0};
};
