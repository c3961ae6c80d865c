// The simulated devices' pictures: what the first two families' libraries draw into a window
// (live real plays and playbacks of the device's records), the channels' configuration
// blocks of those families, snapshots, the one sound output, and the record files every
// device keeps per channel (all three families).
//
// Pictures. A live real play paints the surface of its window handle at the stream rate:
// the test pattern (device serial or address, channel, stream, resolution and device time
// written on it), or the channel's media file decoded with libavcodec. A frozen channel, a
// silent device or a dropped log-in paints nothing. After a drop the second family's library
// restores its real plays by itself once the device answers again (it has no disconnect
// callback); the first family's real plays stay dead.
//
// Records. Each channel holds files laid out by the device's record plan (TSimRecordPlan):
// files of FileSeconds every FileSeconds + GapSeconds, back from now over Hours, their kinds
// taken in turn from Kinds; the file that holds now ends at now and grows. A playback paints
// the record's pictures with the on-screen time; a device whose type code lies below 20
// reports that time one hour early in winter (before the last Sunday of March or after the
// last Sunday of October). The first family's playback calls its position callback with the
// played size, played = total at the end; the third family's sends the record's packets
// (the channel's main stream loop) to its data callback and calls the end callback with -1
// after the last one.
//
// Threads. Each family has a view thread (started with its first picture) that ticks every
// 40 ms in real time, or only on Step. Callbacks run there, in order; once a stop, log-out
// or clean-up has returned, nothing it removed calls back (called inside a callback it does
// not wait).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/netlib/TSimNetFarm.h"
#include "platform/rtl/TDateTime.h"

namespace netlib {

struct TSimRecordFile {
    int32_t Channel = 0;
    rtl::TDateTime Begin = 0;  // device time
    rtl::TDateTime End = 0;
    uint8_t Kind = kSimKindAlarm;
    uint32_t SizeKB = 0;
    std::string Name;
};

// Position callback of the first family: playback handle, total size, played size, user.
using TSimPlaybackPosCallback = void (*)(int32_t handle, uint32_t total, uint32_t played, intptr_t user);
// Third family: end callback (handle, total, downloaded, user) and data callback (handle,
// packet record, user).
using TSimPlaybackEndCallback = void (*)(int32_t handle, uint32_t total, uint32_t downloaded, intptr_t user);
using TSimPlaybackDataSink = int32_t (*)(void* callback, int32_t handle, const TSimFrame& frame, intptr_t user);

// Playback controls shared by the families (the C entry points map their codes onto them).
enum class TSimPlayControl {
    Start,   // play on from a pause
    Pause,   // hold the picture
    Resume,  // end a pause or stepping
    Step,    // one picture more (pauses first)
    Fast,    // twice as fast (speed exponent + 1, at most 4)
    Slow,    // half as fast (- 1, at least -4)
    Normal,  // speed exponent 0 (and ends stepping)
    Seek,    // to Value seconds after the record's begin
};

class TSimNetView {
public:
    static TSimNetView& Instance();
    ~TSimNetView();

    // --- control API ---------------------------------------------------------------------------
    // N ticks of the family's live plays and playbacks on its view thread; returns when they
    // are done (also waits for the callbacks queued before).
    void Step(TSimNetFamily f, int n);
    // The channel's configuration block (first family 340 bytes, second 7,752) as the device
    // holds it now (made at the first use); SetChannelBlock replaces it.
    std::vector<uint8_t> ChannelBlock(const std::string& address, int port, int32_t channel);
    void SetChannelBlock(const std::string& address, int port, int32_t channel, const std::vector<uint8_t>& block);
    // The device's record files of a channel that overlap From..To, oldest first.
    std::vector<TSimRecordFile> RecordFiles(const std::string& address, int port, int32_t channel, rtl::TDateTime from,
                                            rtl::TDateTime to);
    // The handle whose sound is heard (the family's null when none) and its volume.
    int32_t SoundHandle(TSimNetFamily f) const;
    int32_t Volume(TSimNetFamily f) const;
    int LiveCount(TSimNetFamily f) const;
    int PlaybackCount(TSimNetFamily f) const;
    // A playback's state: position (device time), speed exponent, paused.
    bool PlaybackState(TSimNetFamily f, int32_t handle, rtl::TDateTime& position, int& speed, bool& paused) const;
    // The on-screen time a device of Type shows for device time T.
    static rtl::TDateTime OsdTime(int32_t type, rtl::TDateTime t);

    // --- library side ----------------------------------------------------------------------------
    // Live real play painting into Window; channel in the library's numbering, stream 0
    // main or 1 second (RawStream: the value the caller passed, for the call log).
    int32_t RealPlay(TSimNetFamily f, const char* call, int32_t login, int32_t channel, int32_t stream, int32_t window,
                     int32_t rawStream);
    bool StopRealPlay(TSimNetFamily f, const char* call, int32_t handle);
    bool KeyFrame(TSimNetFamily f, const char* call, int32_t login, int32_t channel, int32_t stream);
    bool SetBufferCount(TSimNetFamily f, const char* call, int32_t handle, int32_t count);
    bool GetChannelConfig(TSimNetFamily f, const char* call, int32_t login, int32_t command, int32_t channel,
                          uint8_t* out, int32_t size, int32_t* returned);
    bool SetChannelConfig(TSimNetFamily f, const char* call, int32_t login, int32_t command, int32_t channel,
                          const uint8_t* in, int32_t size);
    // A BMP file of the picture a live or playback handle shows (Later: written at the next
    // tick, as the second family's playback snapshot).
    bool Capture(TSimNetFamily f, const char* call, int32_t handle, const char* fileName, bool later);
    // The one sound output: Open switches it to the handle, Close off.
    bool OpenSound(TSimNetFamily f, const char* call, int32_t handle);
    bool CloseSound(TSimNetFamily f, const char* call);
    bool SetVolume(TSimNetFamily f, const char* call, int32_t handle, int32_t volume);

    // Playback of channel's records From..To (device time) into Window (0: none, the data
    // goes to the sink). Position callback: first family; end and data: third family.
    struct TPlaybackArgs {
        int32_t Login = 0;
        int32_t Channel = 0;
        rtl::TDateTime From = 0, To = 0;
        int32_t Window = 0;
        TSimPlaybackPosCallback Pos = nullptr;
        TSimPlaybackEndCallback End = nullptr;
        TSimPlaybackDataSink Sink = nullptr;
        void* DataCallback = nullptr;
        intptr_t User = 0;
    };
    int32_t PlayBack(TSimNetFamily f, const std::string& logText, const char* call, const TPlaybackArgs& args);
    bool StopPlayBack(TSimNetFamily f, const char* call, int32_t handle);
    bool Control(TSimNetFamily f, const std::string& logText, const char* call, int32_t handle, TSimPlayControl c,
                 int32_t value = 0);
    // On-screen time of the shown picture, and the playback's period.
    bool OsdTime(TSimNetFamily f, const char* call, int32_t handle, rtl::TDateTime& osd, rtl::TDateTime& begin,
                 rtl::TDateTime& end);
    // Rates: the record's pictures per second and the pictures shown per second now.
    bool FrameRates(TSimNetFamily f, const char* call, int32_t handle, int32_t& fileRate, int32_t& playRate);
    // Played part in percent (0 to 100), total pictures, total seconds.
    bool Progress(TSimNetFamily f, const char* call, int32_t handle, int32_t& percent, int32_t& frames,
                  int32_t& seconds);
    bool Refresh(TSimNetFamily f, const char* call, int32_t handle);

    // Farm hooks: a log-out (login), a clean-up (login 0) or a reset of everything.
    void LoginEnded(TSimNetFamily f, int32_t login);
    void ResetAll();

    struct TState;  // the unit's own

private:
    TSimNetView();
    std::unique_ptr<TState> fState;
};

inline TSimNetView& SimNetView() { return TSimNetView::Instance(); }

}  // namespace netlib
