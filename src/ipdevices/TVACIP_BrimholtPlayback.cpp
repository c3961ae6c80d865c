// The third family's remote playback: the device sends the record's packets to a callback,
// which feeds the channel's playback port of the H.264 player; the player's time stamps
// (seconds since 1970-01-01 00:00 UTC) and picture numbers give the position.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

#include "core/TTrace.h"
#include "core/TerTypeConst.h"
#include "ipdevices/TVACIP_Brimholt.h"
#include "ipdevices/TVACIP_Dahua.h"
#include "platform/netlib/NetRecords.h"
#include "platform/netlib/NetSDKPlayback.h"
#include "platform/player/h264play.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"
#include "platform/video/H264Units.h"
#include "platform/video/TVideoSurface.h"

namespace {

// Given to the player as its stream buffer and kept in BufferSize. PlayBackStep lets the device
// send again once less than half of it, 7680000, is left.
constexpr uint32_t kPlaybackBuffer = 15360000;
constexpr int32_t kMaxRate = 200;
// At most this many start positions of a packet are tested for the SPS, so a large key packet is
// not scanned to its end on the library's thread.
constexpr int32_t kSpsSearch = 2048;
constexpr uint16_t kPlayableKinds[] = {RECMODE_ALARM, RECMODE_MOTION, RECMODE_CONTINUOUS, RECMODE_MANUAL};

// A UTC time stamp as the station's (local) date-time.
rtl::TDateTime StampToLocal(uint32_t Stamp) {
    const std::time_t t = static_cast<std::time_t>(Stamp);
    std::tm tm{};
    localtime_r(&t, &tm);
    rtl::TDateTime out = 0;
    rtl::TDateTime d = 0, tod = 0;
    // struct tm counts years from 1900 and months from 0. It also allows a second 60, which is cut
    // to 59 so that the time still encodes. If the parts do not encode, the result stays 0.
    if (rtl::TryEncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, d) &&
        rtl::TryEncodeTime(tm.tm_hour, tm.tm_min, std::min(tm.tm_sec, 59), 0, tod))
        out = d + tod;
    return out;
}

// Fills 32 bytes from Ofs with eight 32-bit fields. The order of v is the order in the entry, with
// the weekday between day and hour.
void PutSysTime(uint8_t* Entry, size_t Ofs, rtl::TDateTime Time) {
    const SDK_SYSTEM_TIME t = DateTimeToBhSysTime(Time);
    const int32_t v[] = {t.year, t.month, t.day, t.wday, t.hour, t.minute, t.second, t.isdst};
    for (size_t k = 0; k < 8; ++k) netlib::PutLE32(Entry, Ofs + k * 4, static_cast<uint32_t>(v[k]));
}

}  // namespace

bool TVACIP_Brimholt::PlaybackPortOpen() const { return fPlaybackPort.load() != -1; }

void TVACIP_Brimholt::ReleasePlaybackPort() {
    // The exchange puts -1 in place before the player is closed: a data callback that reads the
    // port from then on drops its packet, and a second call finds nothing to release.
    const int32_t port = fPlaybackPort.exchange(-1);
    if (port == -1) return;
    H264_PLAY_CloseStream(port);
    H264_PLAY_Stop(port);
    H264_PLAY_FreePort(port);
}

bool TVACIP_Brimholt::PlayBackPlay(const TRecordEntry& Record, TChannelPanel* Panel, rtl::TDateTime Time) {
    // Records that do not come from the device are left to the base class, here and in the other
    // playback methods.
    if (fSource != SOURCE_DEVICE) return TVACIP_Abstract::PlayBackPlay(Record, Panel, Time);
    TIPD_Brimholt* d = Device();
    if (!d || !d->IsLoggedIn() || d->fLostMask.load() != 0 || !Panel) return false;
    if (!TVACIP_Abstract::PlayBackPlay(Record, Panel, Time)) return false;
    // A fresh state forgets the stamp, picture number and repeats of the last playback, which
    // GetPlayBackTime would otherwise compare with the new ones.
    fBhPlay = TBhPlayState{};
    fBhPlay.BufferSize = kPlaybackBuffer;
    // The base call has already succeeded, so state and panel are taken back before the exception
    // leaves.
    if (std::find(std::begin(kPlayableKinds), std::end(kPlayableKinds), Record.Kind) == std::end(kPlayableKinds)) {
        fPlayState = PLAY_NONE;
        fPlayPanel = nullptr;
        throw rtl::Exception(rtl::Format("PLWdvr: Unsupported playback record type %d", int(Record.Kind)));
    }
    TBHNet_H264_DVR_FILE_DATA_LIST_v3_054 entry(1);
    uint8_t* e = entry.Buffer();
    netlib::PutLE32(e, TBHNet_H264_DVR_FILE_DATA_LIST_v3_054::OfsChannel, static_cast<uint32_t>(fChannelNo));
    netlib::PutLE32(e, TBHNet_H264_DVR_FILE_DATA_LIST_v3_054::OfsSize, Record.Size);
    netlib::PutText(e, TBHNet_H264_DVR_FILE_DATA_LIST_v3_054::OfsFileName,
                    TBHNet_H264_DVR_FILE_DATA_LIST_v3_054::FileNameSize, std::string(Record.Name.View()));
    PutSysTime(e, TBHNet_H264_DVR_FILE_DATA_LIST_v3_054::OfsBegin, Record.Begin);
    PutSysTime(e, TBHNet_H264_DVR_FILE_DATA_LIST_v3_054::OfsEnd, Record.End);
    // A port still open from an earlier playback is used again. The steps below run in order, and
    // the first failure skips the rest.
    if (fPlaybackPort.load() == -1) {
        int32_t port = -1;
        const uint8_t header[1] = {0};
        bool ok = H264_PLAY_GetPort(&port) != 0;
        // Keeps the fact that a port was obtained, since ok may turn false in a later step and the
        // port must still be given back.
        const bool got = ok;
        ok = ok && H264_PLAY_OpenStream(port, header, 1, kPlaybackBuffer) != 0 &&
             H264_PLAY_SetStreamOpenMode(port, H264_PLAY_STREAM_FILE) != 0;
        if (ok && Panel == OwnPanel()) ok = H264_PLAY_RigisterDrawFun(port, &PlayerDrawCallback, this) != 0;
        ok = ok && H264_PLAY_Play(port, Panel->WindowHandle()) != 0 && H264_PLAY_SetPicQuality(port, 1) != 0 &&
             H264_PLAY_ResetSourceBuffer(port) != 0;
        if (ok) {
            fPlaybackPort.store(port);
        } else if (got) {
            H264_PLAY_CloseStream(port);
            H264_PLAY_Stop(port);
            H264_PLAY_FreePort(port);
        }
    }
    int32_t handle = 0;
    if (fPlaybackPort.load() != -1) {
        // Cleared before the start, because the library may deliver packets on its own thread as
        // soon as the playback exists.
        fSpsSeen.store(false);
        handle = H264_DVR_PlayBackByName_V2(d->fLoginHandle, e, &BhPlaybackEndCallback, &BhPlaybackDataCallback,
                                            reinterpret_cast<intptr_t>(this));
    }
    // Reached when either the player's port or the device's playback did not start. Both cases end
    // with no port, no panel and PLAY_NONE.
    if (handle == 0) {
        CheckSDKHandle(0);
        ReleasePlaybackPort();
        fPlayState = PLAY_NONE;
        fPlayPanel = nullptr;
        return false;
    }
    // The data callback compares each packet's handle with this one and drops packets until it is
    // stored.
    fBhPlayHandle.store(handle);
    fPlayPort = handle;
    fPlaySpeed = 0;
    fPlayPanel = Panel;
    // The device starts at the record's beginning and is then moved on by whole seconds: 330900 ms
    // after Begin gives a seek of 330. A failed seek does not end the playback.
    if (Time > Record.Begin) {
        const auto seconds = static_cast<int32_t>(rtl::MilliSecondsBetween(Time, Record.Begin) / 1000);
        CheckSDKResult(H264_DVR_PlayBackControl(handle, BH_PLAY_SEEK, seconds));
    }
    return true;
}

bool TVACIP_Brimholt::PlayBackStop(bool ReleasePanel) {
    if (fSource != SOURCE_DEVICE) return TVACIP_Abstract::PlayBackStop(ReleasePanel);
    // The player goes first, so packets that still arrive while the device is being stopped find
    // no port.
    ReleasePlaybackPort();
    if (IsNull(static_cast<uint32_t>(fPlayPort))) {
        if (fPlayState != PLAY_STOPPED) fPlayState = PLAY_NONE;
        return false;
    }
    const bool ok = CheckSDKResult(H264_DVR_StopPlayBack(fPlayPort));
    if (fPlayPanel)
        if (auto surface = video::TVideoSurface::Find(fPlayPanel->WindowHandle())) surface->Fill(0xFF000000u);
    // After a failed stop fPlayPort and fBhPlayHandle keep their values, so the stop can be tried
    // again.
    if (!ok) return false;
    fBhPlayHandle.store(0);
    return TVACIP_Abstract::PlayBackStop(ReleasePanel);
}

bool TVACIP_Brimholt::PlayBackPause(bool On) {
    if (fSource != SOURCE_DEVICE) return TVACIP_Abstract::PlayBackPause(On);
    // The base class decides the new state. Comparing it with the old one tells which commands the
    // device and the player need.
    const uint8_t old = fPlayState;
    if (!TVACIP_Abstract::PlayBackPause(On)) {
        fPlayState = PLAY_NONE;
        return false;
    }
    const uint8_t now = fPlayState;
    const int32_t port = fPlaybackPort.load();
    // An unchanged state counts as success, while a change without an open port is a failure.
    if (now == old || port == -1) return now == old;
    if (now == PLAY_PLAYING) {
        const int32_t window = GetWindowHandle();
        const bool ok =
            CheckSDKResult(H264_DVR_PlayBackControl(fPlayPort, BH_PLAY_CONTINUE, 0)) && H264_PLAY_Pause(port, 0) != 0 &&
            CheckSDKResult(H264_DVR_PlayBackControl(fPlayPort, BH_PLAY_FAST, 0)) && H264_PLAY_Play(port, window) != 0;
        // Resuming has set device and player to normal speed. SetPlayBackSpeed returns early for
        // an unchanged speed, so the detour through 0 is what applies the old one again.
        if (fPlaySpeed != 0) {
            const int32_t speed = fPlaySpeed;
            SetPlayBackSpeed(0);
            SetPlayBackSpeed(speed);
        }
        return ok;
    }
    if (old == PLAY_PLAYING && now == PLAY_PAUSED)
        return CheckSDKResult(H264_DVR_PlayBackControl(fPlayPort, BH_PLAY_PAUSE, 0)) && H264_PLAY_Pause(port, 1) != 0;
    return true;
}

bool TVACIP_Brimholt::GetPlayBackRate(int32_t& Rate, int32_t& Fps, int32_t& Min, int32_t& Max) {
    if (fSource != SOURCE_DEVICE) return TVACIP_Abstract::GetPlayBackRate(Rate, Fps, Min, Max);
    if (!TVACIP_Abstract::GetPlayBackRate(Rate, Fps, Min, Max) || !PlaybackPortOpen()) return false;
    Min = 1;
    Max = kMaxRate;
    Fps = H264_PLAY_GetPlayFPS(fPlaybackPort.load());
    if (Fps == 0) Fps = 1;
    // The speed is a power of two: at 25 pictures a second, speed 2 gives 100 and speed -2 gives
    // 25 >> 2 = 6. The slow side never falls below 1.
    if (fPlaySpeed >= 0 && fPlaySpeed <= 3) Rate = Fps << fPlaySpeed;
    else Rate = std::max(Fps >> std::min(-fPlaySpeed, 30), 1);
    return true;
}

bool TVACIP_Brimholt::PlayBackStep(int32_t Count) {
    if (fSource != SOURCE_DEVICE) return TVACIP_Abstract::PlayBackStep(Count);
    const int32_t port = fPlaybackPort.load();
    if (IsNull(static_cast<uint32_t>(fPlayPort)) || port == -1) return false;
    // Keep the device sending while the player's buffer runs low.
    const bool low = H264_PLAY_GetSourceBufferRemain(port) < fBhPlay.BufferSize / 2;
    // Sent before count and state are checked, so a call that steps nothing still regulates the
    // device. With 7000000 bytes left it continues, with 8000000 it pauses.
    H264_DVR_PlayBackControl(fPlayPort, low ? BH_PLAY_CONTINUE : BH_PLAY_PAUSE, 0);
    const uint8_t st = fPlayState;
    if (Count <= 0 || (st != PLAY_PAUSED && st != PLAY_STEPPING)) return false;
    for (int32_t i = 0; i < Count; ++i) {
        fPlayState = PLAY_STEPPING;
        // When the player has no next picture the whole playback ends, not just this step.
        if (H264_PLAY_NextFrame(port) == 0) {
            PlayBackStop(true);
            return false;
        }
    }
    return true;
}

bool TVACIP_Brimholt::PlayBackRefresh() {
    if (fSource != SOURCE_DEVICE) return TVACIP_Abstract::PlayBackRefresh();
    if (!TVACIP_Abstract::PlayBackRefresh() || !PlaybackPortOpen()) return false;
    return H264_PLAY_RefreshPlay(fPlaybackPort.load()) != 0;
}

void TVACIP_Brimholt::SetPlayBackSpeed(int32_t Speed) {
    if (fPlaySpeed < -3 || fPlaySpeed > 3) throw rtl::Exception("Illegal play speed for PLWdvr");
    TVACIP_Abstract::SetPlayBackSpeed(Speed);
    const int32_t port = fPlaybackPort.load();
    if (fSource != SOURCE_DEVICE || port == -1 || IsNull(static_cast<uint32_t>(fPlayPort)) || Speed == fPlaySpeed)
        return;
    // Both sides go back to normal speed first, then climb or fall one step at a time with one
    // command each. Speed -2 sends BH_PLAY_SLOW with 0, then with 1, and leaves fPlaySpeed at -2.
    fPlaySpeed = 0;
    H264_DVR_PlayBackControl(fPlayPort, BH_PLAY_FAST, 0);
    H264_PLAY_Play(port, fPlayPanel ? fPlayPanel->WindowHandle() : 0);
    while (fPlaySpeed != Speed) {
        if (Speed < 1) {
            H264_DVR_PlayBackControl(fPlayPort, BH_PLAY_SLOW, std::abs(fPlaySpeed));
            H264_PLAY_Slow(port);
            --fPlaySpeed;
        } else {
            H264_DVR_PlayBackControl(fPlayPort, BH_PLAY_FAST, fPlaySpeed);
            H264_PLAY_Fast(port);
            ++fPlaySpeed;
        }
    }
}

bool TVACIP_Brimholt::GetPlayBackTime(rtl::TDateTime& Time, int32_t Tolerance) {
    if (fSource != SOURCE_DEVICE) return TVACIP_Abstract::GetPlayBackTime(Time, Tolerance);
    const int32_t port = fPlaybackPort.load();
    if (IsNull(static_cast<uint32_t>(fPlayPort)) || port == -1) return false;
    int32_t fps = H264_PLAY_GetPlayFPS(port);
    // The rate divides below, so an unknown one is taken as 25.
    if (fps <= 0) fps = 25;
    uint32_t frame = 0, stamp = 0;
    // A zero stamp is read once more after 10 ms before it is believed.
    for (int i = 0; i < 2; ++i) {
        frame = H264_PLAY_GetCurrentFrameNum(port);
        stamp = H264_PLAY_GetCurTimeStamp(port);
        if (stamp != 0 || i == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Without a stamp the clock is only raised to the beginning of the playback if it lies before
    // it, and Time is left unset.
    if (stamp == 0) {
        rtl::TDateTime pos = fPlayClock.load();
        if (pos < fPlayBegin) pos = fPlayBegin;
        fPlayClock.store(pos);
        fBhPlay.LastFrame = frame;
        return false;
    }
    const uint8_t st = fPlayState;
    int32_t repeat = 0;
    // The same picture as last time: a halted playback keeps its position, while a running one
    // moves on by one picture's duration per repeat, so at 25 a second the third repeat adds 120
    // ms.
    if (stamp == fBhPlay.LastStamp && frame == fBhPlay.LastFrame) {
        if (st == PLAY_PAUSED || st == PLAY_STEPPING) return TVACIP_Abstract::GetPlayBackTime(Time, Tolerance);
        repeat = ++fBhPlay.Repeats;
    } else {
        fBhPlay.Repeats = 0;
    }
    // Pictures are counted from the first one seen with the current stamp. At 25 a second, base
    // 1000 and picture 1030 give 30 pictures, that is 1 second and 5 * 40 = 200 ms after the
    // stamp.
    if (stamp != fBhPlay.LastStamp) fBhPlay.BaseFrame = frame;
    fBhPlay.LastStamp = stamp;
    fBhPlay.LastFrame = frame;
    // Whole seconds of the pictures since the stamp, then their fraction in milliseconds.
    const int64_t pictures = int64_t(frame) - int64_t(fBhPlay.BaseFrame);
    const int64_t whole = pictures / fps;
    const double fractionMs = double(pictures % fps) * 1000.0 / fps;
    const double perPictureMs = 1000.0 / fps;
    rtl::TDateTime t = rtl::IncSecond(StampToLocal(stamp), whole);
    t = rtl::IncMilliSecond(t, std::llround(fractionMs + perPictureMs * repeat * (repeat > 0 ? 1 : 0)));
    const rtl::TDateTime end = fPlayEnd.load();
    // Past the end the clock is held 20 ms behind it, however far the count has run on.
    if (t > end) {
        fPlayClock.store(rtl::IncMilliSecond(end, 20));
        Time = fPlayClock.load();
        return true;
    }
    fPlayClock.store(t);
    return TVACIP_Abstract::GetPlayBackTime(Time, Tolerance);
}

void TVACIP_Brimholt::BhPlaybackEndCallback(int32_t Handle, uint32_t Total, uint32_t Downloaded, intptr_t User) {
    auto* ch = reinterpret_cast<TVACIP_Brimholt*>(User);
    if (!ch || !(Downloaded == 0xFFFFFFFFu || Downloaded > Total)) return;
    try {
        const int32_t place = ch->fIndex;
        const auto handle = static_cast<uint32_t>(Handle);
        // Only the place and the handle travel to the main thread, not the channel's pointer.
        // StopRemotePlaybackAt looks the channel up again there and ignores a handle that is no
        // longer played.
        rtl::Queue([place, handle] { StopRemotePlaybackAt(place, handle); });
    } catch (...) {
        // Out of memory on the library's thread: the archive view stops it at the record's end.
    }
}

int32_t TVACIP_Brimholt::BhPlaybackDataCallback(int32_t Handle, const PACKET_INFO_EX* Packet, intptr_t User) {
    auto* ch = reinterpret_cast<TVACIP_Brimholt*>(User);
    if (!ch || !Packet || !Packet->pPacketBuffer || Packet->dwPacketSize == 0) return 1;
    const int32_t port = ch->fPlaybackPort.load();
    // Packets of an earlier playback carry another handle and must not reach the new stream.
    if (port == -1 || Handle != ch->fBhPlayHandle.load()) return 1;
    const uint8_t* p = Packet->pPacketBuffer;
    if (!ch->fSpsSeen.load()) {
        // The player's input has to begin with a key packet holding an SPS, without which H.264
        // pictures cannot be decoded. Everything before it is dropped.
        if (Packet->nPacketType != BH_PACKET_VIDEO_I) return 1;
        // Signed: a packet shorter than four bytes searches nothing.
        const int64_t n = std::min<int64_t>(int64_t(Packet->dwPacketSize) - 4, kSpsSearch);
        bool found = false;
        // The last byte read stays inside the packet: 100 bytes give n = 96, so i ends at 95 and
        // the read at p[98]. The three-byte start code also matches the tail of a four-byte one.
        for (int64_t i = 0; i < n && !found; ++i)
            found = p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && p[i + 3] == video::kNalHeaderSps;
        if (!found) return 1;
        ch->fSpsSeen.store(true);
    }
    H264_PLAY_InputData(port, p, Packet->dwPacketSize);
    return 1;
}
