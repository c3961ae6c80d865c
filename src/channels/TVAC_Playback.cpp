// Local archive playback of a channel: one player port in stream mode that the archive
// engine's feed fills (PlayBackInput), a ring of 250 time stamps of the fed pictures that
// the player's display callback turns into the playback clock, and the record counts,
// searches and export names of the channel.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "channels/TVAC_Abstract.h"
#include "channels/FrameKinds.h"
#include "channels/TVAC_Export.h"
#include "core/TSystemTimer.h"
#include "core/TerTypeConst.h"
#include "core/TTrace.h"
#include "platform/os/ProgramFolder.h"
#include "platform/player/h264play.h"
#include "platform/rtl/Format.h"
#include "platform/video/TVideoSurface.h"

namespace {

// Size handed to the player when the stream is opened. PlayBackInput subtracts what the player
// still holds from it to tell the feed how much room is left.
constexpr int32_t kPlayBufferSize = 5120000;
// Speeds are steps away from normal, which is 0. Each step below it is one Slow call to the player
// and each step above it one Fast call.
constexpr int32_t kMinSpeed = -3;
constexpr int32_t kMaxSpeed = 3;

int64_t Ms(rtl::TDateTime t) { return rtl::DateTimeToMs(t); }
rtl::TDateTime AtMs(int64_t ms) { return rtl::MsToDateTime(ms); }

// Whole seconds of a date-time, rounded down.
int64_t FloorSecondMs(rtl::TDateTime t) {
    const int64_t ms = Ms(t);
    // The double modulo keeps the remainder in 0..999 for times before the zero date too: 1234
    // gives 1000, and -1500 has remainder -500, which becomes 500, so the result is -2000 and not
    // -1000.
    return ms - (((ms % 1000) + 1000) % 1000);
}

// Pictures the player shows: key frames and the other pictures of either stream, up to the
// fifth picture kind of each.
constexpr TFrameKind kLastShownMain = FK_MAIN_KEY + 4;
constexpr TFrameKind kLastShownSecond = FK_SECOND_KEY + 4;
bool IsShownPicture(uint16_t Kind) {
    return (Kind >= FK_MAIN_KEY && Kind <= kLastShownMain) || (Kind >= FK_SECOND_KEY && Kind <= kLastShownSecond);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    // The empty path is refused before stat is asked. As stat follows links, a link to a folder
    // counts as a folder.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "hh-nn-ss" of a date-time.
std::string ClockText(rtl::TDateTime t) {
    int h = 0, n = 0, s = 0, ms = 0;
    rtl::DecodeTime(t, h, n, s, ms);
    return rtl::Format("%.2d-%.2d-%.2d", h, n, s);
}

}  // namespace

// --- Feed and display -----------------------------------------------------------------------

int32_t TVAC_Abstract::PlayBackInput(const void* Data, uint16_t Kind, rtl::TDateTime Time, int32_t Size) {
    // A negative size is the feed's end mark, handled before the port is looked at. The cell after
    // the last fed picture gets the first whole second after the record's end, so an end of
    // 10:00:05.400 stores 10:00:06.000. The fed count stays as it is, since no picture came in.
    if (Size < 0) {
        fPlayFedEnd.store(1);
        const int32_t fed = fFedFrames.load();
        fFrameTimes[static_cast<size_t>((fed + 1) % kFrameTimes)].store(AtMs(FloorSecondMs(fPlayEnd.load()) + 1000));
        return 0;
    }
    if (IsNull(static_cast<uint32_t>(fPlayPort))) return 0;
    bool accepted = false;
    // A picture is counted and stamped only once the player has taken its data. A refused block
    // leaves the count alone, so offering it again does not shift the stamps against the pictures
    // shown.
    if (Data && H264_PLAY_InputData(fPlayPort, static_cast<const uint8_t*>(Data), static_cast<uint32_t>(Size)) != 0) {
        accepted = true;
        if (IsShownPicture(Kind)) {
            // Counting starts at 1, and OnPlayBackDisplay counts the same way, so picture n is
            // found in the same cell by both sides. With 250 cells picture 1 uses cell 1, picture
            // 250 cell 0 and picture 251 cell 1 again.
            const int32_t fed = fFedFrames.fetch_add(1) + 1;
            fFrameTimes[static_cast<size_t>(fed % kFrameTimes)].store(Time);
        }
    }
    const int64_t room = int64_t(fPlayBufferSize) - int64_t(H264_PLAY_GetSourceBufferRemain(fPlayPort));
    const auto free = static_cast<int32_t>(std::clamp<int64_t>(room, 0, INT32_MAX));
    // The size is the free room and the sign tells whether the data was taken. With 1000000 still
    // held by the player, an accepted block returns 4120000 and a refused one -4120000.
    return accepted ? free : -free;
}

// Runs on the player's thread for each picture shown. User is the channel that PlayBackPlay
// registered along with the callback; the counts, the clock and the end are atomics because the
// feed and the callers touch them from elsewhere.
void TVAC_Abstract::OnPlayBackDisplay(int32_t, int32_t, int32_t, uint32_t, void* User) {
    auto* ch = static_cast<TVAC_Abstract*>(User);
    if (!ch) return;
    // The stamp is read before the count moves on: the feed keeps up to a whole ring of
    // stamps ahead of the count, so once the count has moved it may write the next lap's
    // stamp into this picture's cell (a clock a ring's length ahead).
    const int32_t shown = ch->fShownFrames.load() + 1;
    const rtl::TDateTime stamp = ch->fFrameTimes[static_cast<size_t>(shown % kFrameTimes)].load();
    ch->fShownFrames.store(shown);  // one decoder thread per port calls this
    ch->fPlayClock.store(stamp);
    // Close counts mean the end only after the feed has given its end mark; before that the player
    // may merely have caught up with the feed. With 100 pictures fed, this holds from the 98th
    // shown.
    if (ch->fPlayFedEnd.load() != 0 && shown + 2 >= ch->fFedFrames.load()) {
        // The last pictures: the clock stands at the end of the record's last second.
        const rtl::TDateTime end = ch->fPlayEnd.load();
        int64_t last = FloorSecondMs(end) + 999;
        // An end on millisecond 999 would equal the value just computed, so it is moved 2 ms past
        // the end. Either way the clock ends up later than fPlayEnd, which PlayBackTick needs to
        // recognise a finished record, and stays within the second that GetPlayBackTime allows.
        if (last <= Ms(end)) last = Ms(end) + 2;
        ch->fPlayClock.store(AtMs(last));
    }
}

// --- Play, stop, pause, speed ---------------------------------------------------------------

bool TVAC_Abstract::PlayBackPlay(const TRecordEntry& Record, TChannelPanel* Panel, rtl::TDateTime Time) {
    // A negative fPlayShift lets playback be asked for from before the record's begin. Both limits
    // are inclusive, and a Time outside them or a null panel ends in PLAY_NONE and false.
    const rtl::TDateTime start = rtl::IncSecond(Record.Begin, fPlayShift);
    bool ok = Panel != nullptr && start <= Time && Time <= Record.End;
    if (ok) {
        // This picks the lower limit that GetPlayBackTime and SetPlayBackTime check against. With
        // a shift of -10 and a record from 10:00:00, a Time of 10:00:03 keeps the limit at
        // 10:00:00, while 09:59:55 sets both limit and clock to 09:59:50.
        if (Time > Record.Begin || fPlayShift == 0) {
            fPlayBegin = Record.Begin;
            fPlayClock.store(Time);
        } else {
            fPlayBegin = start;
            fPlayClock.store(start);
        }
        fPlayEnd.store(Record.End);
        fPlayState = PLAY_PLAYING;
    }
    if (ok && fSource == SOURCE_LOCAL) {
        // The counts, the end mark and the stamps of an earlier playback are cleared before a port
        // exists, because the callback pairs pictures with stamps purely by number.
        const auto null = static_cast<int32_t>(GetNullHandle());
        fPlayPort = null;
        fPlayFedEnd.store(0);
        fFedFrames.store(0);
        fShownFrames.store(0);
        fPlayBufferSize = kPlayBufferSize;
        for (auto& t : fFrameTimes) t.store(0);
        int32_t port = null;
        const uint8_t header[1] = {0};
        // Getting the port is remembered apart from the later steps: once obtained it has to be
        // freed even if one of those fails. The chain stops at the first call that fails.
        bool opened = H264_PLAY_GetPort(&port) != 0;
        bool good = opened && H264_PLAY_OpenStream(port, header, 1, static_cast<uint32_t>(fPlayBufferSize)) != 0 &&
                    H264_PLAY_SetStreamOpenMode(port, H264_PLAY_STREAM_FILE) != 0 &&
                    H264_PLAY_Play(port, Panel->WindowHandle()) != 0 && H264_PLAY_SetPicQuality(port, 1) != 0 &&
                    H264_PLAY_ResetSourceBuffer(port) != 0;
        for (int32_t k = H264_PLAY_BUF_VIDEO_SRC; good && k <= H264_PLAY_BUF_AUDIO_RENDER; ++k)
            good = H264_PLAY_ResetBuffer(port, k) != 0;
        if (good) {
            // The member takes the port only when it is fully set up. Until then PlayBackInput
            // sees the null handle and returns 0 without touching the player.
            fPlayPort = port;
        } else if (opened) {
            H264_PLAY_Stop(port);
            H264_PLAY_FreePort(port);
        }
        // From here the result depends on the feed: an open player without a started feed counts
        // as a failure.
        ok = false;
        if (!IsNull(static_cast<uint32_t>(fPlayPort))) {
            // The display callback is set before the feed starts, so that no picture shown
            // goes uncounted.
            H264_PLAY_SetDisplayCallBack(fPlayPort, &TVAC_Abstract::OnPlayBackDisplay, this);
            TChannelArchive* archive = ChannelArchive();
            // A start before the record's begin (a pre-event start) feeds from the begin.
            ok = archive && archive->StartPlayback(fIndex, Record, std::max(Time, Record.Begin));
            if (ok) {
                // A new port runs at normal speed, and fPlaySpeed has to agree with the player
                // because SetPlayBackSpeed returns early when the two speeds match.
                fPlaySpeed = 0;
            } else {
                // The feed did not start, so the port is taken down again, the callback first so
                // that it is no longer registered while the stream closes.
                H264_PLAY_SetDisplayCallBack(fPlayPort, nullptr, nullptr);
                H264_PLAY_CloseStream(fPlayPort);
                H264_PLAY_Stop(fPlayPort);
                H264_PLAY_FreePort(fPlayPort);
                fPlayPort = null;
            }
        }
    }
    // For a source other than SOURCE_LOCAL no port is opened here, and the checks on panel and
    // time alone decide the result.
    if (ok) {
        fPlayState = PLAY_PLAYING;
        fPlayPanel = Panel;
    } else {
        fPlayState = PLAY_NONE;
        fPlayPanel = nullptr;
    }
    TraceLine(0, "TVAC_Abstract.PlayBackPlay", Record.Name.View());
    TraceTime(0, "--- file begin", Record.Begin);
    TraceTime(0, "--- file end  ", Record.End);
    TraceTime(0, "--- Data time  ", Time);
    return ok;
}

// With ReleasePanel the whole interval playback ends: its limits, current record and view entry go
// as well. PlayBackTick passes false between two records, so that interval and panel survive. For
// a local source without an open port the result is false.
bool TVAC_Abstract::PlayBackStop(bool ReleasePanel) {
    if (ReleasePanel && (fPlayFrom != 0 || fPlayTo != 0)) {
        fPlayNext = fPlayFrom = fPlayTo = 0;
        fPlayRecord = TRecordEntry{};
        fPlayGrace = 0;
        if (TChannelRecordsView* view = ChannelRecordsView()) view->RemoveChannel(fIndex);
    }
    if (fSource == SOURCE_LOCAL) {
        // The feed is told to stop before the port is closed, since PlayBackInput writes into that
        // port.
        if (TChannelArchive* archive = ChannelArchive()) archive->StopPlayback(fIndex);
        if (IsNull(static_cast<uint32_t>(fPlayPort))) {
            if (ReleasePanel) fPlayPanel = nullptr;
            // A playback already marked as stopped keeps that state when stopped again; other
            // states fall back to PLAY_NONE.
            if (fPlayState != PLAY_STOPPED) fPlayState = PLAY_NONE;
            return false;
        }
        const int32_t port = fPlayPort;
        H264_PLAY_CloseStream(port);
        H264_PLAY_Stop(port);
        H264_PLAY_ResetSourceBuffer(port);
        for (int32_t k = H264_PLAY_BUF_VIDEO_SRC; k <= H264_PLAY_BUF_AUDIO_RENDER; ++k) H264_PLAY_ResetBuffer(port, k);
        H264_PLAY_SetDisplayCallBack(port, nullptr, nullptr);
        H264_PLAY_FreePort(port);
        // The panel shows no picture of the stopped playback.
        if (fPlayPanel)
            if (auto surface = video::TVideoSurface::Find(fPlayPanel->WindowHandle())) surface->Fill(0xFF000000u);
    }
    fPlayState = PLAY_STOPPED;
    fPlayPort = static_cast<int32_t>(GetNullHandle());
    if (ReleasePanel) fPlayPanel = nullptr;
    return true;
}

// The range test relies on the paused state lying between PLAY_PLAYING and PLAY_STEPPING. A call
// without port, panel or running playback also resets the state to PLAY_NONE.
bool TVAC_Abstract::PlayBackPause(bool On) {
    const uint8_t old = fPlayState;
    if (IsNull(static_cast<uint32_t>(fPlayPort)) || !fPlayPanel || old < PLAY_PLAYING || old > PLAY_STEPPING) {
        fPlayState = PLAY_NONE;
        return false;
    }
    if (old == PLAY_PLAYING && On)
        fPlayState = PLAY_PAUSED;
    else if ((old == PLAY_PAUSED || old == PLAY_STEPPING) && !On)
        fPlayState = PLAY_PLAYING;
    // Asking for the state already held succeeds without a player call. For other sources only the
    // state changes.
    if (fSource != SOURCE_LOCAL || fPlayState == old) return true;
    if (fPlayState == PLAY_PLAYING) {
        bool r = H264_PLAY_Pause(fPlayPort, 0) != 0 && H264_PLAY_Play(fPlayPort, fPlayPanel->WindowHandle()) != 0;
        // Play puts the player back to normal speed while fPlaySpeed still holds the old step.
        // Setting 0 first is needed, because asking for the unchanged speed directly would return
        // early and leave the player at normal speed.
        if (fPlaySpeed != 0) {
            const int32_t speed = fPlaySpeed;
            SetPlayBackSpeed(0);
            SetPlayBackSpeed(speed);
        }
        return r;
    }
    return H264_PLAY_Pause(fPlayPort, 1) != 0;
}

void TVAC_Abstract::SetPlayBackSpeed(int32_t Speed) {
    // The range is checked first, so a wrong speed throws even when nothing is playing.
    if (Speed < kMinSpeed || Speed > kMaxSpeed)
        throw rtl::Exception(rtl::Format("Illigal playback speed. Allowed only [%d..%d] range", kMinSpeed, kMaxSpeed));
    if (fSource != SOURCE_LOCAL || IsNull(static_cast<uint32_t>(fPlayPort)) || Speed == fPlaySpeed) return;
    // The player only knows one step slower or faster, so it is brought to normal by Play and
    // stepped from there. For -2 that is two Slow calls; for 0 the loop does not run.
    fPlaySpeed = 0;
    H264_PLAY_Play(fPlayPort, fPlayPanel ? fPlayPanel->WindowHandle() : 0);
    while (fPlaySpeed != Speed) {
        if (Speed <= 0) {
            H264_PLAY_Slow(fPlayPort);
            --fPlaySpeed;
        } else {
            H264_PLAY_Fast(fPlayPort);
            ++fPlaySpeed;
        }
    }
}

// Turns the speed step into pictures per second. At 25 pictures per second step 2 gives 75 and
// step -3 gives 25 / 8 = 3; at 50, step 3 gives 200, which is cut to 125.
bool TVAC_Abstract::GetPlayBackRate(int32_t& Rate, int32_t& Fps, int32_t& Min, int32_t& Max) {
    const uint8_t st = fPlayState;
    const bool valid = !IsNull(static_cast<uint32_t>(fPlayPort)) && st >= PLAY_PLAYING && st <= PLAY_STEPPING;
    // For a source other than SOURCE_LOCAL the four outputs are left untouched, even when the
    // result is true.
    if (!valid || fSource != SOURCE_LOCAL) return valid;
    Min = 1;
    Max = 125;
    Fps = H264_PLAY_GetPlayFPS(fPlayPort);
    // A player that reports no rate counts as 1, so that the rates derived from it have a usable
    // base.
    if (Fps == 0) Fps = 1;
    switch (fPlaySpeed) {
        case 1: Rate = 2 * Fps; break;
        case 2: Rate = 3 * Fps; break;
        case 3: Rate = 4 * Fps; break;
        case 4: Rate = 5 * Fps; break;
        case -1: Rate = Fps / 2; break;
        case -2: Rate = Fps / 4; break;
        case -3: Rate = Fps / 8; break;
        case -4: Rate = Fps / 24; break;
        default: Rate = Fps; break;
    }
    Rate = std::clamp(Rate, Min, Max);
    return true;
}

// Steps only from a paused or stepping playback. A negative count is accepted without moving the
// picture.
bool TVAC_Abstract::PlayBackStep(int32_t Count) {
    const uint8_t st = fPlayState;
    if (IsNull(static_cast<uint32_t>(fPlayPort)) || Count == 0 || (st != PLAY_PAUSED && st != PLAY_STEPPING)) return false;
    if (Count < 0) return true;
    for (int32_t i = 0; i < Count; ++i) {
        fPlayState = PLAY_STEPPING;
        // A failed step ends the whole playback, interval included, and the remaining steps are
        // dropped.
        if (H264_PLAY_NextFrame(fPlayPort) == 0) {
            PlayBackStop(true);
            return false;
        }
    }
    return true;
}

// Returns the clock only while it lies plausibly within the record, and leaves Time unchanged
// otherwise. PlayBackTick takes false as "no picture yet".
bool TVAC_Abstract::GetPlayBackTime(rtl::TDateTime& Time, int32_t Tolerance) {
    const rtl::TDateTime t = fPlayClock.load();
    const uint8_t st = fPlayState;
    if (st < PLAY_PLAYING || st > PLAY_STEPPING || IsNull(static_cast<uint32_t>(fPlayPort))) return false;
    const int64_t ms = Ms(t);
    const int64_t tol = std::max<int64_t>(Tolerance, 0);
    // At least one second past the end is always allowed, since OnPlayBackDisplay parks the clock
    // there: an end of 10:00:05.000 leaves it at 10:00:05.999, which a tolerance of 0 would
    // otherwise reject.
    if (ms < Ms(fPlayBegin) - tol || ms > Ms(fPlayEnd.load()) + std::max<int64_t>(tol, 1000)) return false;
    Time = t;
    return true;
}

bool TVAC_Abstract::SetPlayBackTime(rtl::TDateTime Time) {
    if (Time < fPlayBegin || Time > fPlayEnd.load()) return false;
    // Only the clock moves. The player is not told, and the next picture shown puts its own stamp
    // here.
    fPlayClock.store(Time);
    return true;
}

bool TVAC_Abstract::PlayBackRefresh() {
    const uint8_t st = fPlayState;
    if (IsNull(static_cast<uint32_t>(fPlayPort)) || (st != PLAY_PAUSED && st != PLAY_STEPPING)) return false;
    if (fSource != SOURCE_LOCAL) return true;
    return H264_PLAY_RefreshPlay(fPlayPort) != 0;
}

// --- Interval playback ----------------------------------------------------------------------

bool TVAC_Abstract::PlayBackStart(TChannelPanel* Panel, rtl::TDateTime From, rtl::TDateTime To) {
    // A running playback is stopped before the arguments are checked, so even a call with a bad
    // interval ends it.
    if (fPlayState > PLAY_STOPPED) PlayBackStop(true);
    if (!(From < To && From != 0 && To != 0 && Panel)) return PlayBackStop(true);
    fPlayNext = fPlayFrom = fPlayTo = 0;
    fPlayRecord = TRecordEntry{};
    fPlayGrace = 0;
    TChannelRecordsView* view = ChannelRecordsView();
    bool r = false;
    rtl::TDateTime t = From;
    if (view && CountRecords(From, To) > 0) {
        // SearchRecords takes the interval from the view, so the period must be set before it
        // runs. The count beforehand keeps the view untouched when there is nothing to play.
        view->SetPeriod(From, To);
        // Nothing plays unless a record is found at or after From.
        r = SearchRecords(view, nullptr, nullptr) && view->FindRecordAt(fIndex, t, fPlayRecord, 1) &&
            PlayBackPlay(fPlayRecord, Panel, t);
    }
    if (r) {
        // Five ticks may pass without a valid clock before PlayBackTick gives up, which gives the
        // player time to show its first picture.
        fPlayGrace = 5;
        fPlayNext = t;
        fPlayFrom = From;
        fPlayTo = To;
        SetPlayBackSpeed(0);
    } else {
        if (view) view->RemoveChannel(fIndex);
        PlayBackStop(true);
    }
    return r;
}

// Watches the interval playback and moves it from record to record. fPlayNext holds the time the
// clock should reach by the next tick. The result is the number of whole seconds left up to
// fPlayTo, and 0 also when playback has ended or no interval is set.
int32_t TVAC_Abstract::PlayBackTick(int32_t Seconds) {
    if (fPlayState <= PLAY_STOPPED || (fPlayFrom == 0 && fPlayTo == 0)) return 0;
    auto left = [this] {
        return static_cast<int32_t>(std::max<int64_t>(0, (Ms(fPlayTo) - Ms(fPlayNext)) / 1000));
    };
    // Zero seconds only asks for the rest and changes nothing.
    if (Seconds == 0) return left();
    rtl::TDateTime t = 0;
    if (GetPlayBackTime(t)) {
        rtl::TDateTime r = fPlayNext;
        // The first valid clock becomes the expected time itself, so a late first picture is not
        // mistaken for a player that stays behind.
        if (fPlayGrace > 0) {
            r = t;
            fPlayGrace = 0;
        }
        // Only a clock standing at the record's end gets here. With one-second ticks the expected
        // time moves 1 s ahead of it, then 2 s, and 2000 > 1000 starts the next record. A clock
        // stuck inside the record stays exactly one tick behind, which is not enough.
        if (t < r && Ms(r) - Ms(t) > int64_t(Seconds) * 1000) {
            // The player stays behind: its record has ended; the next one follows.
            rtl::TDateTime next = AtMs(Ms(fPlayRecord.End) + 1);
            TRecordEntry e;
            TChannelRecordsView* view = ChannelRecordsView();
            if (view && view->FindRecordAt(fIndex, next, e, 1)) {
                TChannelPanel* panel = fPlayPanel;
                PlayBackStop(false);
                fPlayGrace = 5;
                fPlayNext = next;
                fPlayRecord = e;
                PlayBackPlay(e, panel, next);
                return left();
            }
            PlayBackStop(true);
            return 0;
        }
        // At the end the expected time grows from its own last value, so the gap to the standing
        // clock widens with each tick. Otherwise it is set anew from the clock.
        if (t < r && t >= fPlayEnd.load())
            fPlayNext = rtl::IncSecond(r, Seconds);
        else
            fPlayNext = rtl::IncSecond(t, Seconds);
        return left();
    }
    // No valid clock yet: five such ticks are tolerated and the sixth stops the playback.
    if (fPlayGrace > 0) {
        --fPlayGrace;
        return left();
    }
    PlayBackStop(true);
    return 0;
}

// --- Counts, searches, export names ---------------------------------------------------------

int32_t TVAC_Abstract::CountRecords(rtl::TDateTime From, rtl::TDateTime To) {
    // A date-time counts days, so an interval ending more than one day from now yields 0, and
    // PlayBackStart then plays nothing.
    if (To > GetNow() + 1.0 || fSource != SOURCE_LOCAL) return 0;
    TChannelArchive* archive = ChannelArchive();
    // Counting and exporting address the archive by fIniIndex, while playback and search use
    // fIndex. The two must not be swapped.
    return archive ? archive->CountRecords(fIniIndex, From, To) : 0;
}

bool TVAC_Abstract::SearchRecords(TChannelRecordsView* View, TProgressBarControl* Bar, TTextControl* Caption) {
    bool valid = View && View->PeriodFrom() < View->PeriodTo();
    std::string name;
    // Fetched even for an invalid view, because the caption below needs the name in that case too.
    GetSysName(name);
    if (valid) {
        valid = View->AddChannel(fIndex, name) >= 0;
        if (valid) {
            // The view's panel becomes the playback panel already at the search, before any record
            // plays.
            fPlayPanel = View->GetChannelPanel(fIndex);
            if (fZoomKinds & VIEW_PLAYBACK) ZoomPreview(VIEW_PLAYBACK, fPlayZoom.Zoom < 1 ? ZOOM_CLEAR : ZOOM_RESET);
        }
    }
    if (Bar && View) {
        Bar->SetMin(0);
        Bar->SetPosition(0);
        // The bar runs in seconds of the period, so a full day gives 86400.
        Bar->SetMax(static_cast<int32_t>((Ms(View->PeriodTo()) - Ms(View->PeriodFrom())) / 1000));
    }
    if (Caption) {
        const std::string text = Caption->Text();
        // The name is added only if the caption lacks it, so a repeated search does not append it
        // again.
        if (text.find(name) == std::string::npos) Caption->SetText(rtl::Format("%s %s - ", text, name));
    }
    TChannelArchive* archive = ChannelArchive();
    if (valid && fSource == SOURCE_LOCAL && archive) return archive->SearchRecords(fIndex, View, Caption, Bar);
    return valid;
}

// With EXPORT_NAME_ONLY nothing is written: FileName comes in as the target folder and goes out as
// the full path, and From and To return the span the name describes. A missing folder or an empty
// record gives -1. Without that flag the record itself is exported.
int32_t TVAC_Abstract::ExportRecord(const TRecordEntry& Record, rtl::TDateTime& From, rtl::TDateTime& To,
                                    std::string& FileName, TProgressBarControl* Bar, int32_t Flags) {
    if (Flags & EXPORT_NAME_ONLY) {
        std::string folder = FileName;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        if (Record.Begin >= Record.End || !IsFolder(folder)) return -1;
        // The wanted span is cut to the record: 10:05 to 10:20 of a record from 10:00 to 10:10
        // becomes 10:05 to 10:10. If either limit is 0, the whole record is taken.
        if (From != 0 && To != 0 && fSource == SOURCE_LOCAL) {
            From = std::max(Record.Begin, From);
            To = std::min(Record.End, To);
        } else {
            From = Record.Begin;
            To = Record.End;
        }
        std::string name = ClockText(From) + "_" + ClockText(To);
        // The suffix tells the kind of recording, as in "10-05-00_10-10-00_AL.o264" for a local
        // alarm record. An unknown kind throws rather than giving a name without suffix.
        switch (Record.Kind) {
            // Alarm and motion together ($03, a device archive's kind) is named as an alarm.
            case RECMODE_ALARM:
            case RECMODE_ALARM | RECMODE_MOTION: name = rtl::Format("%s_AL", name); break;
            case RECMODE_MOTION: name = rtl::Format("%s_MD", name); break;
            case RECMODE_CONTINUOUS: name = rtl::Format("%s_SH", name); break;
            case RECMODE_MANUAL: name = rtl::Format("%s_MN", name); break;
            default: throw rtl::Exception(rtl::Format("Unknown record file type. File code %d", Record.Kind));
        }
        FileName = rtl::Format("%s/%s", folder, name);
        if (fSource == SOURCE_LOCAL) FileName = rtl::Format("%s.o264", FileName);
        // Repeats until no double dot is left: "a...b" becomes "a..b" and then "a.b". Each pass
        // shortens the text by one character, so the loop ends.
        for (size_t p; (p = FileName.find("..")) != std::string::npos;) FileName.replace(p, 2, ".");
        return 0;
    }
    if (Flags & EXPORT_NOTHING) return 0;
    if (Bar) {
        Bar->SetPosition(0);
        Bar->SetMax(0);
    }
    if (fSource != SOURCE_LOCAL) return 0;
    return ExportLocalRecord(ChannelArchive(), fIniIndex, Record, From, To, FileName, Bar);
}

// An empty Folder on return means that there is no such folder under the program's path.
void TVAC_Abstract::GetPlayerFolder(const std::string& Name, std::string& Folder) {
    Folder.clear();
    if (Name.empty()) return;
    const std::string path = os::ProgramPath(Name);
    if (IsFolder(path)) Folder = path;
}
