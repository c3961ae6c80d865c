// The third family's channel: its streams (open and close, the live view and its stream
// switch, the frame road from the library's callback into the ring and the player, the
// digital zoom hook, the device's alarm and motion messages).
#include "ipdevices/TVACIP_Brimholt.h"

#include "platform/netlib/NetSDKPlayback.h"

#include <algorithm>
#include <cstring>

#include "channels/TVAC_Overlay.h"
#include "core/TSystemTimer.h"
#include "core/TTrace.h"
#include "ipdevices/TIPDevice_List.h"
#include "ipdevices/TIPEnvironment.h"
#include "platform/netlib/NetRecords.h"
#include "platform/player/h264play.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"
#include "platform/video/H264Units.h"

namespace {

constexpr int32_t kNoPort = -1;
// A zoomed live view plays on 500 minus the port it was given: port 3 becomes 497, and 500 - 497
// leads back to 3. Ports of 250 and above are not mirrored, which keeps the two ranges apart.
constexpr int32_t kZoomTwinBase = 500;
constexpr int32_t kZoomTwinBelow = 250;
constexpr double kKeyFrameVersion = 2.621;
constexpr int32_t kKeyFrameScan = 128;

// Holds "BHSdkCS" (while the library is set up) for a scope.
struct TBhSdkScope {
    // Tying the leave to the destructor releases the lock on early returns and exceptions too.
    // Copying is barred because a copy would leave a second time for one enter.
    TBhSdkScope() { TVACIP_Abstract::LockBhSdk(true); }
    ~TBhSdkScope() { TVACIP_Abstract::LockBhSdk(false); }
    TBhSdkScope(const TBhSdkScope&) = delete;
    TBhSdkScope& operator=(const TBhSdkScope&) = delete;
};

// The player's stream buffer for a ring of RingSize bytes.
uint32_t LiveBufferSize(int32_t RingSize) {
    // The product is formed in 64 bits, since four times a large ring would overflow 32. The
    // result is cut down to whole kilobytes and one more is added: a ring of 1,000,000 bytes gives
    // 4,000,000, then 3,999,744, then 4,000,768. Without a ring the minimum of 51,200 becomes
    // 52,224.
    int64_t size = std::max<int64_t>(51200, int64_t{4} * RingSize);
    size = std::min<int64_t>(size, 102400000);
    return static_cast<uint32_t>(size / 1024 * 1024 + 1024);
}

// Frees a live port; a zoomed twin (500 - port) also frees the port it was got as.
void FreeLivePort(int32_t Port) {
    H264_PLAY_FreePort(Port);
    // Freeing 497 therefore also frees 3, the number H264_PLAY_GetPort handed out.
    if (Port > kZoomTwinBase - kZoomTwinBelow && Port < kZoomTwinBase) H264_PLAY_FreePort(kZoomTwinBase - Port);
}

// Sequence (bit 0) and picture (bit 1) parameter sets among the first 128 bytes of a key
// frame. The length is signed: a frame of fewer than 5 bytes holds neither.
uint16_t ParameterSets(const uint8_t* Data, uint32_t Size) {
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(Size) - 4, kKeyFrameScan);
    uint16_t flags = 0;
    for (int64_t i = 0; i < n; ++i) {
        // The limit of Size - 4 keeps Data[i + 4] inside the frame: with 5 bytes only i = 0 is
        // tried. The match needs the four-byte start code 00 00 00 01 directly before the header
        // byte.
        if (Data[i] != 0 || Data[i + 1] != 0 || Data[i + 2] != 0 || Data[i + 3] != 1) continue;
        if (Data[i + 4] == video::kNalHeaderSps) flags |= BH_TRACK_SPS;
        else if (Data[i + 4] == video::kNalHeaderPps) flags |= BH_TRACK_PPS;
    }
    return flags;
}

// Maps a packet type to the kind stored with the frame in the ring. Audio counts only once a
// complete key frame has started the track (FrameNo not 0), and unlisted types give FK_NONE, which
// keeps them out of the ring and the frame count.
TFrameKind MainKind(int32_t Type, int32_t FrameNo) {
    switch (Type) {
        case 1:
            return 0x11;
        case 2:
            return 0x13;
        case 3:
            return 0x12;
        case 4:
            return 0x14;
        case 5:
            return 0x15;
        case 6:
            return 0x18;
        case BH_PACKET_AUDIO:
            return FrameNo != 0 ? FK_AUDIO : FK_NONE;
        default:
            return FK_NONE;
    }
}

// The second stream's kinds have no audio entry, so while both streams are recorded the sound
// comes from the main stream alone.
TFrameKind SecondKind(int32_t Type) {
    switch (Type) {
        case 1:
            return 0x41;
        case 2:
            return 0x43;
        case 3:
            return 0x42;
        case 4:
            return 0x44;
        case 5:
            return 0x45;
        default:
            return FK_NONE;
    }
}

// The device time of a frame in ms, or Default when its fields form no date-time.
int64_t FrameDeviceTime(const PACKET_INFO_EX& F, int64_t Default) {
    // The fields carry whole seconds, so several frames share one device time. ReadStream spreads
    // them out with the tick counter.
    rtl::TDateTime d = 0, t = 0;
    if (!rtl::TryEncodeDate(F.nYear, F.nMonth, F.nDay, d) || !rtl::TryEncodeTime(F.nHour, F.nMinute, F.nSecond, 0, t))
        return Default;
    return rtl::DateTimeToMs(d + t);
}

}  // namespace

// --- construction ----------------------------------------------------------------------------

TVACIP_Brimholt::TVACIP_Brimholt(void* Owner, uint8_t OverlayMode) : TVACIP_Abstract(Owner, OverlayMode, BhFamily()) {
    fZoomKinds = VIEW_LIVE | VIEW_PLAYBACK;
}

TVACIP_Brimholt::~TVACIP_Brimholt() {
    try {
        // A device playback ends first: once its stop returns it calls back no more.
        if (fBhPlayHandle.load() != 0) H264_DVR_StopPlayBack(fBhPlayHandle.exchange(0));
        // The playback port can go only after the stop above, because until then the playback
        // could still deliver data for it.
        ReleasePlaybackPort();
        Close();
        // Does nothing when Close has already released the port, as the exchange in
        // ReleaseLivePort leaves kNoPort behind.
        ReleaseLivePort(true);
        if (fAudioPort >= 0 && fAudioPort != kNoPort) fAudioPort = kNoPort;
    } catch (...) {
        // A library failure while the channel goes changes nothing more.
    }
}

TIPChannelClass BrimholtChannels() {
    return
        [](TIPD_Abstract& d) -> std::unique_ptr<TVACIP_Abstract> { return TVAC_Abstract::Create<TVACIP_Brimholt>(&d); };
}

// Gives null both without a device and for a device of another family, so callers test the result
// before using it.
TIPD_Brimholt* TVACIP_Brimholt::Device() const { return dynamic_cast<TIPD_Brimholt*>(fDevice); }

bool TVACIP_Brimholt::DeviceReady() const {
    const TIPD_Brimholt* d = Device();
    // A single lost channel anywhere on the device is enough to hold back this channel's remote
    // operations.
    return d && d->IsLoggedIn() && d->fLostMask.load() == 0;
}

// The handle is kept twice: the atomic one is compared by ReadStream inside the library's
// callback, and fHandle is the base class's field. Both must change together, so other methods go
// through this setter.
void TVACIP_Brimholt::SetMainHandle(uint32_t H) {
    fMainHandle.store(H);
    fHandle = H;
}

void TVACIP_Brimholt::SetSubHandle(uint32_t H) {
    fSubHandle.store(H);
    fHandle2 = H;
}

bool TVACIP_Brimholt::WantsMain(int32_t WindowWidth) { return GetViewStream(WindowWidth) == BH_STREAM_MAIN; }

// Starts one stream and ties its frames to this channel. The answer 0 stands for failure here,
// whatever null handle the family uses, and callers store and test it as "no stream".
uint32_t TVACIP_Brimholt::StartStream(int32_t Login, const H264_DVR_CLIENTINFO& Request) {
    TBhSdkScope lock;
    const int32_t h = H264_DVR_RealPlay(Login, &Request);
    if (!CheckSDKHandle(static_cast<uint32_t>(h))) return 0;
    if (H264_DVR_SetRealDataCallBack_V2(h, BhRealDataCallback, reinterpret_cast<intptr_t>(this)) == 0) {
        // A stream whose callback was refused would run without a receiver, so it is undone before
        // 0 is returned.
        H264_DVR_DelRealDataCallBack_V2(h, BhRealDataCallback, reinterpret_cast<intptr_t>(this));
        H264_DVR_StopRealPlay(h, nullptr);
        return 0;
    }
    return static_cast<uint32_t>(h);
}

// The callback is removed before the stream is stopped, with the same function and user value it
// was set with. Check is false where the stop is only a clean-up, so the error text of the earlier
// failure is not overwritten.
void TVACIP_Brimholt::StopStream(uint32_t Handle, bool Check) {
    if (Handle == 0) return;
    const auto h = static_cast<int32_t>(Handle);
    H264_DVR_DelRealDataCallBack_V2(h, BhRealDataCallback, reinterpret_cast<intptr_t>(this));
    const int32_t r = H264_DVR_StopRealPlay(h, nullptr);
    if (Check) CheckSDKResult(r);
}

// --- open and close -----------------------------------------------------------------------------

bool TVACIP_Brimholt::Open(int32_t SDKChannel) {
    TIPD_Brimholt* d = Device();
    if (!TVACIP_Abstract::Open(SDKChannel) || !d || !d->IsLoggedIn()) {
        SetMainHandle(0);
        SetSubHandle(0);
        return false;
    }
    SetMainHandle(0);
    bool ok = false;
    try {
        int32_t size = 0, largest = 0;
        CalcBufferSize(size, largest, 6);
        // A ring that cannot be sized fails the open, but the set-up below still runs before the
        // method gives up.
        ok = fFrameBuffer && fFrameBuffer->SetSize(size, largest);
    } catch (const std::exception& e) {
        SetLastError(e.what());
        ok = false;
    }
    {
        TBhSdkScope lock;
        // The three results are taken into variables first, so a failure of one does not skip the
        // others as a chained && would.
        const bool ranges = InitVideoParamRanges();
        const bool volume = InitVolumeRange();
        const bool params = ReadVideoParams();
        ok = ok && ranges && volume && params;
    }
    if (!ok) {
        SetMainHandle(0);
        SetSubHandle(0);
        return false;
    }
    if (fFrameRate < 1) fFrameRate = 1;
    const int32_t ch = fChannelNo;
    // These two requests also serve as identities: fShownRequest points to one of them, and the
    // stream shown is told by comparing addresses. They must therefore stay members and not be
    // copied.
    fMainRequest = H264_DVR_CLIENTINFO{ch, BH_STREAM_MAIN, 0, 0, 0};
    fSubRequest = H264_DVR_CLIENTINFO{ch, BH_STREAM_SECOND, 0, 0, 0};
    fMainTrack.Clear();
    // LastTime is reset separately from Clear, which ReadStream also calls at each key frame while
    // it still needs the previous time.
    fMainTrack.LastTime = 0;
    fSubTrack.Clear();
    fSubTrack.LastTime = 0;
    fShownRequest.store(nullptr);
    const uint8_t stream = d->fRecord.Stream;
    fStreamMode.store(stream);
    fSMDMain.store(d->fRecord.EnSMDMain);
    // The window width matters only in the two automatic modes; with a fixed stream the tests
    // below do not depend on it.
    const bool wantsMain = (stream == IPSTREAM_AUTO_ONE || stream == IPSTREAM_AUTO_BOTH)
                               ? WantsMain(fPreviewRect.Right - fPreviewRect.Left)
                               : false;
    bool ran = false;
    bool result = false;
    // IPSTREAM_AUTO_BOTH starts the main stream whatever the window, while IPSTREAM_AUTO_ONE
    // starts just the one that suits the width. With a small window the first mode thus goes on to
    // start the second stream as well.
    if (stream == IPSTREAM_MAIN || stream == IPSTREAM_AUTO_BOTH || (stream == IPSTREAM_AUTO_ONE && wantsMain)) {
        ran = true;
        const uint32_t h = StartStream(d->fLoginHandle, fMainRequest);
        result = h != 0;
        if (result) {
            SetMainHandle(h);
            fShownRequest.store(&fMainRequest);
        }
    }
    if (stream == IPSTREAM_SECOND || ((stream == IPSTREAM_AUTO_BOTH || stream == IPSTREAM_AUTO_ONE) && !wantsMain)) {
        ran = true;
        // In the automatic modes the second stream runs on the device's second login; a device
        // fixed to the second stream uses the first login.
        const int32_t login = stream == IPSTREAM_SECOND ? d->fLoginHandle : d->fLoginHandle2;
        const uint32_t h = StartStream(login, fSubRequest);
        result = h != 0;
        if (result) {
            SetSubHandle(h);
            const H264_DVR_CLIENTINFO* none = nullptr;
            // Takes effect only when nothing is shown yet. If the main stream was started just
            // before, it stays the one shown until DoPreview chooses by width.
            fShownRequest.compare_exchange_strong(none, &fSubRequest);
        }
    }
    if (ran && result) {
        TBhSdkScope lock;
        InitMotionParams();
        return true;
    }
    // No stream stays running behind a failed open: its frames would keep reaching the
    // channel after its handle was forgotten.
    {
        TBhSdkScope lock;
        // The handle is emptied before the stream stops, so ReadStream already ignores frames that
        // arrive during the stop.
        StopStream(fMainHandle.exchange(0), false);
        StopStream(fSubHandle.exchange(0), false);
    }
    SetMainHandle(0);
    SetSubHandle(0);
    fShownRequest.store(nullptr);
    return false;
}

// Closes the view first, then the streams, and answers whether the channel was open before.
bool TVACIP_Brimholt::Close() {
    const bool was = IsOpen();
    {
        TBhSdkScope lock;
        if (fPreviewMode != PREVIEW_OFF) {
            const TIPD_Brimholt* d = Device();
            const bool lost = d && (d->fLostMask.load() & ChannelBit()) != 0;
            // A lost channel keeps the no-connection view, so it is not mistaken for one that was
            // switched off.
            SetPreview(lost ? PREVIEW_IP_NOCONNECT : PREVIEW_OFF);
        }
        StopStream(fMainHandle.exchange(0), true);
        StopStream(fSubHandle.exchange(0), true);
        // The exchanges above cleared only the atomic handles; the setters clear the base class's
        // copies as well.
        SetMainHandle(0);
        SetSubHandle(0);
    }
    {
        // ReadStream writes the dump under the same lock, so this waits for a write in progress.
        std::lock_guard<std::mutex> l(fDumpLock);
        fDumpOn.store(false);
    }
    fBoardType = 0;
    TVACIP_Abstract::Close();
    return was;
}

// --- live view -------------------------------------------------------------------------------------

void TVACIP_Brimholt::ReleaseLivePort(bool StopFirst) {
    // Feeding is switched off and the port number taken away before the player is touched, so new
    // frames no longer find it. The exchange also lets just one caller tear a port down.
    fFeedOn.store(false);
    const int32_t port = fLivePort.exchange(kNoPort);
    if (port < 0) return;
    // Both orders end with the port freed. Switching the view off removes the overlay callback
    // before the player stops; the lost-connection path closes the stream first and removes the
    // callback last.
    if (StopFirst) {
        H264_PLAY_RigisterDrawFun(port, nullptr, nullptr);
        H264_PLAY_Stop(port);
        H264_PLAY_CloseStream(port);
    } else {
        H264_PLAY_CloseStream(port);
        H264_PLAY_Stop(port);
        H264_PLAY_RigisterDrawFun(port, nullptr, nullptr);
    }
    FreeLivePort(port);
}

// Changes the live view to Mode and answers the mode reached, which may differ: a request to show
// ends in the main or second stream's mode, in PREVIEW_OFF when port or stream is missing, or in
// PREVIEW_IP_NOCONNECT. Showing means getting a player port, choosing the stream, asking for a key
// frame where possible and finally opening the feed.
uint8_t TVACIP_Brimholt::DoPreview(uint8_t Mode) {
    TIPD_Brimholt* d = Device();
    // No connection: the port goes, the streams keep running.
    if (!d || !d->IsLoggedIn() || (d->fLostMask.load() & ChannelBit()) != 0) {
        // The port goes first: its thread, which paints the overlay, has ended before the
        // mode changes.
        fLiveState.store(BH_LIVE_WAIT_KEY);
        // The watchdog count is not set to -1 here as it is for a view switched off, so frames
        // that still arrive let Poll bring the picture back.
        ReleaseLivePort(false);
        fPreviewMode = PREVIEW_IP_NOCONNECT;
        return PREVIEW_IP_NOCONNECT;
    }
    // The mode kept is that of a particular stream, so a repeated PREVIEW_ON passes this test and
    // the stream is chosen again for the present window width.
    if (Mode >= PREVIEW_ON && (fPreviewMode < PREVIEW_ON || fPreviewMode != Mode)) {
        auto* panel = OwnPanel();
        // A view that was merely hidden still has its port, so showing the panel is enough and no
        // new port is made.
        if (fPreviewMode == PREVIEW_OFF_HIDDEN && panel && !panel->Visible() && fLivePort.load() >= 0 && IsOpen()) {
            panel->SetVisible(true);
            const H264_DVR_CLIENTINFO* shown = fShownRequest.load();
            fPreviewMode = shown && shown->nStream == BH_STREAM_MAIN ? PREVIEW_IP_MAIN : PREVIEW_IP_SECOND;
        }
        fNewPort = false;
        if (fLivePort.load() < 0) {
            const bool zoomed = fLiveZoom.Zoom > 0;
            int32_t port = kNoPort;
            if (H264_PLAY_GetPort(&port) != 0) {
                if (zoomed && port < kZoomTwinBelow) port = kZoomTwinBase - port;
                const uint32_t size = LiveBufferSize(fFrameBuffer ? fFrameBuffer->Size() : 0);
                const uint8_t header[1] = {0};
                // The && chain stops at the first call that fails, and its order matters: the
                // stream is opened and set up before play starts. A zoomed port gets no draw
                // callback.
                const bool ok = port >= 0 && port < H264_PLAY_MAX_PORT && H264_PLAY_OpenStream(port, header, 1, size) &&
                                H264_PLAY_SetStreamOpenMode(port, H264_PLAY_STREAM_LIVE) &&
                                H264_PLAY_SetDisplayBuf(port, 6) &&
                                (zoomed || H264_PLAY_RigisterDrawFun(port, PlayerDrawCallback, this)) &&
                                H264_PLAY_Play(port, GetWindowHandle()) &&
                                H264_PLAY_SetDisplayCallBack(port, PlayerDisplayCallback, this);
                if (ok) {
                    // The port is published only after the whole set-up succeeded, so ReadStream
                    // cannot feed a half-prepared one.
                    fLivePort.store(port);
                    fNewPort = true;
                } else if (port >= 0 && port < H264_PLAY_MAX_PORT) {
                    // A failed set-up is undone at any stage. FreeLivePort also returns the
                    // original number when the port was a zoomed twin.
                    H264_PLAY_RigisterDrawFun(port, nullptr, this);
                    H264_PLAY_CloseStream(port);
                    FreeLivePort(port);
                }
            }
        }
        uint8_t newMode = PREVIEW_OFF;
        const int32_t port = fLivePort.load();
        if (port >= 0) {
            // -1 and -2 are the widths by which GetViewStream forces the main and the second
            // stream.
            const int32_t width = Mode == PREVIEW_IP_MAIN     ? -1
                                  : Mode == PREVIEW_IP_SECOND ? -2
                                                              : fPreviewRect.Right - fPreviewRect.Left;
            const uint8_t stream = fStreamMode.load();
            const H264_DVR_CLIENTINFO* old = fShownRequest.load();
            const H264_DVR_CLIENTINFO* shown = old;
            if (stream == IPSTREAM_MAIN) {
                shown = &fMainRequest;
            } else if (stream == IPSTREAM_SECOND) {
                shown = &fSubRequest;
            } else {
                shown = WantsMain(width) ? &fMainRequest : &fSubRequest;
                if (shown != old) {
                    // While a picture is playing, BH_LIVE_SWITCHING lets the old stream go on
                    // feeding the player until the new one delivers a key frame, which avoids a
                    // gap. With nothing playing there is nothing to bridge, so the view just waits
                    // for a key frame.
                    fLiveState.store(fLiveState.load() == BH_LIVE_PLAYING ? BH_LIVE_SWITCHING : BH_LIVE_WAIT_KEY);
                    if (stream == IPSTREAM_AUTO_ONE) {
                        const bool main = shown == &fMainRequest;
                        // In IPSTREAM_AUTO_ONE the newly chosen stream is usually not running and
                        // is started here. The old one is left alone; Poll stops it once the new
                        // one plays.
                        if ((main ? fMainHandle.load() : fSubHandle.load()) == 0) {
                            const uint32_t h = StartStream(main ? d->fLoginHandle : d->fLoginHandle2, *shown);
                            if (h != 0) {
                                if (main) SetMainHandle(h);
                                else SetSubHandle(h);
                            }
                        }
                    }
                }
            }
            fShownRequest.store(shown);
            newMode = shown == &fMainRequest ? PREVIEW_IP_MAIN : PREVIEW_IP_SECOND;
        }
        const H264_DVR_CLIENTINFO* shown = fShownRequest.load();
        const uint32_t shownHandle =
            shown == &fMainRequest ? fMainHandle.load() : (shown == &fSubRequest ? fSubHandle.load() : 0);
        if (shownHandle == 0 || port < 0) {
            fFeedOn.store(false);
            fPreviewMode = PREVIEW_OFF;
            return fPreviewMode;
        }
        // Devices above this software version can be asked for a key frame, so the picture need
        // not wait for the next regular one. Only a port made in this call has its source buffer
        // reset first.
        if (fLiveState.load() == BH_LIVE_WAIT_KEY && d->fSoftVersion > kKeyFrameVersion) {
            if (fNewPort) {
                H264_PLAY_ResetSourceBuffer(port);
                const uint8_t zeros[4] = {0, 0, 0, 0};
                H264_PLAY_InputData(port, zeros, 4);
            }
            H264_DVR_MakeKeyFrame(d->fLoginHandle, fChannelNo, shown->nStream);
        }
        {
            TBhSdkScope lock;
            d->fColourConfigTime = 0;
        }
        H264_PLAY_SetPicQuality(port, shown == &fMainRequest ? 1 : 0);
        fPreviewMode = newMode;
        // Starting at 1 makes the next Poll see a received frame, so a new view gets the full run
        // of empty polls before it counts as lost.
        fNoDataTicks.store(1);
        // The feed opens last, when port, stream and mode are all in place.
        fFeedOn.store(true);
        return fPreviewMode;
    }
    if (Mode < PREVIEW_ON && fPreviewMode >= PREVIEW_ON) {
        ReleaseLivePort(true);
        fPreviewMode = PREVIEW_OFF;
        // -1 takes the channel out of the watchdog, and since ReadStream counts only from 0
        // upwards it stays that way until the view is shown again.
        fNoDataTicks.store(-1);
        fLiveState.store(BH_LIVE_WAIT_KEY);
    }
    return fPreviewMode;
}

// After the watchdog this completes a stream switch. In IPSTREAM_AUTO_ONE, once the chosen stream
// is playing, the other one is stopped: a window that grew to the main stream ends the second
// here. Stopping it earlier would leave the player without frames during the switch.
uint8_t TVACIP_Brimholt::Poll() {
    const uint8_t result = TVACIP_Abstract::Poll();
    TIPD_Brimholt* d = Device();
    if (!d || d->WorkerState() <= IPDEV_STATE_COMMAND_END || !d->IsLoggedIn() ||
        (d->fLostMask.load() & ChannelBit()) != 0)
        return result;
    if (fStreamMode.load() != IPSTREAM_AUTO_ONE || fLiveState.load() != BH_LIVE_PLAYING) return result;
    const H264_DVR_CLIENTINFO* shown = fShownRequest.load();
    if (shown == &fMainRequest && fSubHandle.load() != 0) {
        TBhSdkScope lock;
        StopStream(fSubHandle.load(), false);
        SetSubHandle(0);
    } else if (shown == &fSubRequest && fMainHandle.load() != 0) {
        StopStream(fMainHandle.load(), false);
        SetMainHandle(0);
    }
    return result;
}

// --- the frame road ------------------------------------------------------------------------------

int32_t TVACIP_Brimholt::BhRealDataCallback(int32_t Handle, const PACKET_INFO_EX* Frame, intptr_t User) {
    auto* ch = reinterpret_cast<TVACIP_Brimholt*>(User);
    if (!ch || !ch->fFrameBuffer) return 1;
    try {
        // ReadStream takes its input from these fields. The pointer is cleared afterwards because
        // the packet belongs to the library.
        ch->fFrame = Frame;
        ch->fFrameHandle = static_cast<uint32_t>(Handle);
        ch->ReadStream();
    } catch (...) {
        // Nothing leaves the library's callback; the frame is lost.
    }
    ch->fFrame = nullptr;
    return 1;
}

// Takes one packet on its way to the ring and the player. It finds the stream's track, drops
// everything until a key frame with both parameter sets has come, gives the frame a rising time,
// stores it, and feeds the player if the stream is shown or is bridging a switch.
bool TVACIP_Brimholt::ReadStream() {
    const PACKET_INFO_EX* f = fFrame;
    const uint32_t handle = fFrameHandle;
    if (!f || f->dwPacketSize == 0 || !f->pPacketBuffer || fIndex < 0 || handle == 0) return false;
    const uint32_t mainHandle = fMainHandle.load();
    const uint32_t subHandle = fSubHandle.load();
    // Frames of a handle the channel does not hold (a stream it stopped) are not its frames.
    if (handle != mainHandle && handle != subHandle) return true;
    const uint8_t stream = fStreamMode.load();
    const H264_DVR_CLIENTINFO* shownReq = fShownRequest.load();
    const int32_t liveState = fLiveState.load();
    // track belongs to the stream the frame came from, alt to the opposite one. With a fixed
    // stream both are the same.
    TBhStreamTrack* track;
    TBhStreamTrack* alt;
    bool shown = false;
    bool other = false;
    if (stream == IPSTREAM_MAIN) {
        track = alt = &fMainTrack;
        shown = true;
    } else if (stream == IPSTREAM_SECOND) {
        track = alt = &fSubTrack;
        shown = true;
    } else if (handle == mainHandle) {
        track = &fMainTrack;
        alt = &fSubTrack;
        shown = shownReq == &fMainRequest && liveState != BH_LIVE_SWITCHING;
        // Marks a frame of the stream the window is leaving; further down it stays true only while
        // the switch is still running.
        other = shownReq == &fSubRequest;
    } else {
        track = &fSubTrack;
        alt = &fMainTrack;
        shown = shownReq == &fSubRequest && liveState != BH_LIVE_SWITCHING;
        other = shownReq == &fMainRequest;
    }
    TBhStreamTrack& t = *track;
    // Kept because a key frame sets Fed to 1 even for a stream that is not shown; in that case the
    // old value is put back below.
    const int32_t fedBefore = t.Fed.load();
    const int32_t type = f->nPacketType;
    const uint32_t size = f->dwPacketSize;
    const uint8_t* data = f->pPacketBuffer;
    if (type == BH_PACKET_VIDEO_I) {
        t.Clear();
        t.Flags = ParameterSets(data, size);
        // A key frame without both sets cannot start decoding, so the flags are emptied and the
        // frames after it are dropped until a complete one arrives.
        if (t.Flags == BH_TRACK_BOTH_SETS) {
            t.FrameNo = 1;
            t.Fed.store(1);
            // The first complete key frame of the chosen stream ends the switch. The state goes to
            // BH_LIVE_WAIT_KEY, and this same frame then starts the picture below, as Fed is 1.
            if (!other && fLiveState.load() == BH_LIVE_SWITCHING) {
                fLiveState.store(BH_LIVE_WAIT_KEY);
                shown = true;
            }
        } else {
            t.Flags = 0;
        }
    }
    other = other && fLiveState.load() == BH_LIVE_SWITCHING;
    if (t.Flags != BH_TRACK_BOTH_SETS) return true;

    TFrameKind kind;
    bool feedDetector = false;
    const bool softMotion = fMotionSoft && fMotionSoft->Enabled();
    // The second stream's kinds are used only when both streams can be recorded; in the other
    // modes whichever stream runs is stored with the main kinds.
    if (stream != IPSTREAM_AUTO_BOTH || track == &fMainTrack) {
        kind = MainKind(type, t.FrameNo);
        feedDetector = type >= 1 && type <= 5 && fSMDMain.load() && softMotion;
    } else {
        kind = SecondKind(type);
        feedDetector = type >= 1 && type <= 5 && !fSMDMain.load() && softMotion;
    }
    if (kind != FK_NONE) {
        const int32_t w = fNoDataTicks.load();
        // A negative count means the view is off and must stay negative, so it is not raised.
        if (w >= 0) fNoDataTicks.store(w + 1);
        // A key frame keeps number 1 and later frames get 2 and up, which is how the time
        // calculation below recognises a key frame.
        if (type != BH_PACKET_VIDEO_I && t.FrameNo > 0) ++t.FrameNo;
    }
    if (feedDetector) fMotionSoft->FeedData(data, static_cast<int32_t>(size));

    if (kind != FK_NONE && t.FrameNo > 0) {
        const uint32_t ticks = GetTicks();
        int64_t stamp;
        if (t.FrameNo == 1) {
            const int64_t device = FrameDeviceTime(*f, t.LastTime);
            // The device time has whole seconds, so it may lie a little behind the last stamp.
            // With a last stamp of 10,400 and a device time of 10,000 the key frame gets 10,405,
            // and KeyTick is moved 400 ms ahead, so the frames that follow advance slowly until
            // real time has caught up.
            if (t.LastTime >= device && t.LastTime - device < 1000) {
                stamp = t.LastTime + 5;
                t.KeyTick = ticks + static_cast<uint32_t>(t.LastTime - device);
            } else {
                stamp = device;
                t.KeyTick = ticks;
            }
            t.KeyTime = stamp;
            // Setting LastTime to the device time lets a changed device clock through: the jump
            // test below then compares against the new time, from which the stamp differs by less
            // than 1,200.
            t.LastTime = device;
        } else {
            // The unsigned difference stays right when the tick counter wraps, and the signed cast
            // makes it negative while KeyTick lies ahead.
            stamp = t.KeyTime + static_cast<int32_t>(ticks - t.KeyTick);
            if (stamp > t.LastTime) {
                // Moving KeyTick forward holds the reckoned time back a little with each frame: 25
                // video frames make it 50 ms.
                if ((kind & (FKC_MAIN | FKC_SECOND)) != 0) t.KeyTick += 2;
                else t.KeyTick += (t.KeyTick & 1) ? 1 : 2;
            } else {
                // Frame times must keep rising. After a key frame stamped 10,405 with KeyTick 400
                // ms ahead, a frame 40 ms later would reckon to 10,045 and gets 10,413 instead.
                stamp = t.LastTime + 8;
            }
        }
        // A frame after a pause of 2,000 ms is thus placed 10 ms after the last one; the next key
        // frame brings the device time back.
        if (stamp - t.LastTime > 1200 || t.LastTime - stamp > 1200) stamp = t.LastTime + 10;
        t.LastTime = stamp;
        const rtl::TDateTime time = rtl::MsToDateTime(stamp);
        fFrameTime.store(time);
        TFrameRecordHead head;
        head.Kind = kind;
        head.Size = static_cast<int32_t>(size);
        head.Time = time;
        // Times are worked out even while nothing is scheduled, so the stamps run on without a
        // break when writing to the ring begins.
        if (GetScheduleFlags() != 0) {
            try {
                fFrameBuffer->WriteFrame(data, head);
            } catch (const rtl::Exception&) {
                // The ring refused the frame (it does not fit): it is left out of the ring.
            }
        }
    }

    if (!shown && !other) {
        t.Fed.store(fedBefore);
        return true;
    }
    // During a switch the old stream's frames are counted in the new stream's counter. That does
    // no harm to the new stream, whose key frame sets the counter to 1 again.
    std::atomic<int32_t>& fed = other ? alt->Fed : t.Fed;
    const int32_t port = fLivePort.load();
    if (port >= 0 && fFeedOn.load() && (other || fed.load() > 0)) {
        // A count of 1 means the current frame is the key frame itself, so the picture may start
        // with it. If the panel is not visible, the count drops to 0 below and the next complete
        // key frame is awaited.
        if (fed.load() == 1 && fLiveState.load() == BH_LIVE_WAIT_KEY) {
            const TIPChannelPanel* panel = OwnPanel();
            if (panel && panel->Visible()) {
                fLiveState.store(BH_LIVE_PLAYING);
                H264_PLAY_Play(port, GetWindowHandle());
            }
        }
        if (fLiveState.load() == BH_LIVE_PLAYING || other) {
            // While playback occupies the channel's own panel the live data is held back from the
            // player, yet the frame counts as fed.
            if (fPlayPanel != fPanel || fPanel == nullptr) H264_PLAY_InputData(port, data, size);
            // The flag is tested without the lock, so ordinary frames do not pay for it; the file
            // itself is looked at only under the lock.
            if (fDumpOn.load()) {
                std::lock_guard<std::mutex> l(fDumpLock);
                if (fDumpLive && fDumpLiveFile) std::fwrite(data, 1, size, fDumpLiveFile.get());
            }
            fed.fetch_add(1);
        } else {
            fed.store(0);
        }
    } else {
        // With no port or a closed feed the count falls to 0, so feeding resumes at a key frame
        // and not in the middle of a picture group.
        fed.store(0);
    }
    return true;
}

// --- zoom --------------------------------------------------------------------------------------

bool TVACIP_Brimholt::UpdateZoom(int32_t Kind, bool Prepare) {
    // Called in two steps: with Prepare it reads the picture size and fills in an empty zoom
    // rectangle, without it the rectangle is applied to the player or taken off again.
    TZoomState* z;
    int32_t port;
    if (Kind == VIEW_LIVE) {
        z = &fLiveZoom;
        port = fLivePort.load();
        if (!DeviceReady() || fPreviewMode < PREVIEW_ON || port < 0 || fLiveState.load() != BH_LIVE_PLAYING)
            return false;
    } else if (Kind == VIEW_PLAYBACK) {
        z = &fPlayZoom;
        port = fSource == SOURCE_DEVICE ? fPlaybackPort.load() : fPlayPort;
        if (!DeviceReady() || port < 0) return false;
    } else {
        return false;
    }
    if (Prepare) {
        int32_t w = 0, h = 0;
        if (H264_PLAY_GetPictureSize(port, &w, &h) && w > 0 && h > 0) {
            z->PictureWidth = w;
            z->PictureHeight = h;
            // Only an empty rectangle is widened to the whole picture; one already chosen is kept.
            if (z->Left == 0 && z->Top == 0 && z->Right == 0 && z->Bottom == 0) {
                z->Right = w;
                z->Bottom = h;
            }
            return true;
        }
        z->PictureWidth = z->PictureHeight = 0;
        z->Left = z->Top = z->Right = z->Bottom = 0;
        return false;
    }
    if (z->Zoom > 0) {
        if (Kind == VIEW_LIVE && z->AppliedZoom == 0) {
            // The zoomed live picture plays on the port's twin without the overlay.
            DoPreview(PREVIEW_OFF);
            // DoPreview sees the zoom already set and builds the twin port. The answer is false
            // because the rectangle is not applied yet; with AppliedZoom set, a later call goes
            // straight to the display region.
            fPreviewMode = DoPreview(PREVIEW_ON);
            z->AppliedZoom = z->Zoom;
            return false;
        }
        const H264_PLAY_RECT r{z->Left, z->Top, z->Right, z->Bottom};
        return H264_PLAY_SetDisplayRegion(port, 0, &r, 0, 1) != 0;
    }
    if (z->AppliedZoom != 0) {
        H264_PLAY_SetDisplayRegion(port, 0, nullptr, 0, 0);
        if (Kind == VIEW_LIVE) {
            // The twin port has no overlay callback, so the live view is rebuilt on an ordinary
            // port to bring the overlay back.
            DoPreview(PREVIEW_OFF);
            fPreviewMode = DoPreview(PREVIEW_ON);
        }
    }
    return true;
}

// --- player callbacks ------------------------------------------------------------------------------

void TVACIP_Brimholt::PlayerDrawCallback(int32_t, void* DC, void* User) {
    if (!User) return;
    try {
        PaintChannelOSD(static_cast<TVAC_Abstract*>(User), DC, true);
    } catch (...) {
        // The overlay of this picture is lost.
    }
}

void TVACIP_Brimholt::PlayerDisplayCallback(int32_t, int32_t, int32_t, uint32_t, void*) {}

// --- alarm and motion messages -------------------------------------------------------------------

int32_t TVACIP_Brimholt::BhAlarmMessageCallback(int32_t Login, char* Message, uint32_t Length, intptr_t) {
    try {
        // The length is tested before the fixed offsets are read. The callback answers -1 on each
        // path, so the value says nothing about whether the message was used.
        if (!Message || Length < static_cast<uint32_t>(BH_ALARM_MESSAGE_SIZE)) return -1;
        const auto* m = reinterpret_cast<const uint8_t*>(Message);
        // The fields are copied into a value that travels with the posted call, as Message belongs
        // to the library.
        TBhAlarm a;
        a.Login = Login;
        a.Channel = static_cast<int32_t>(netlib::GetLE32(m, BH_ALARM_OFS_CHANNEL));
        a.Event = static_cast<int32_t>(netlib::GetLE32(m, BH_ALARM_OFS_EVENT));
        a.Status = static_cast<int32_t>(netlib::GetLE32(m, BH_ALARM_OFS_STATUS));
        if (a.Event != BH_EVENT_ALARM_IN && (a.Event < BH_EVENT_MOTION_FIRST || a.Event > BH_EVENT_MOTION_LAST))
            return -1;
        // An impossible device time takes the cached now.
        a.Time = BhSysTimeToDateTimeDef(ReadBhSysTime(m + BH_ALARM_OFS_TIME), GetNow());
        // The device table is walked on the main thread, where devices are freed.
        rtl::Queue([a] { OnBhAlarm(a); });
    } catch (...) {
        // Nothing leaves the library's callback.
    }
    return -1;
}

// Turns a queued message into the begin or end of an event on the matching channel. A login handle
// or channel number that matches nothing has no effect.
void OnBhAlarm(const TBhAlarm& Alarm) {
    IIPSystem* sys = IPSystem();
    TIPDevice_List* table = sys ? sys->DeviceTable() : nullptr;
    if (!table) return;
    for (int i = 0; i < table->DeviceCount(); ++i) {
        TIPD_Abstract* d = table->Device(i);
        // The family is compared as well, because handles come from separate libraries and two
        // families may use the same number.
        if (!d || d->Family().Family != TIPDeviceFamily::Brimholt || d->fLoginHandle != Alarm.Login) continue;
        for (int c = 0; c < d->ComponentCount(); ++c) {
            TVACIP_Abstract* ch = d->Component(c);
            if (!ch || ch->fChannelNo != Alarm.Channel) continue;
            TEventControl* ev = Alarm.Event == BH_EVENT_ALARM_IN ? static_cast<TEventControl*>(ch->fAlarm.get())
                                                                 : static_cast<TEventControl*>(ch->fMotion.get());
            if (!ev) return;
            // Any status other than BH_STATUS_BEGIN ends the event. A beginning also queues the
            // channel's preset line, so linked cameras can move.
            if (Alarm.Status == BH_STATUS_BEGIN) {
                ev->BeginEvent(Alarm.Time);
                std::string line;
                ch->GetPTZLinkLine(0, line);
                sys->QueuePresetRequest(line);
            } else {
                ev->EndEvent(Alarm.Time);
            }
            return;
        }
    }
}
