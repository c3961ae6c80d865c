// TRecordsView: synchronised playback of the view's channels around one cursor.
#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>

#include "engine/RecordsViewTime.h"
#include "engine/TRecordsView.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

using namespace rtl;
using namespace recview;

namespace {
// The order of the values matters: ChannelIdle compares with <=, so 0 and kChannelStopped both
// count as idle, and a busy state has to be numbered above kChannelStopped.
constexpr uint8_t kChannelStopped = 1;
constexpr uint8_t kChannelPlaying = 2;
constexpr uint8_t kChannelPaused = 3;
constexpr uint8_t kChannelStepping = 4;
bool ChannelIdle(const TVAC_Abstract* ch) { return ch->fPlayState <= kChannelStopped; }
}  // namespace

// Switching off also sets the interval to 0. TimerTick reads that 0 after its tick as the sign
// that playback was stopped meanwhile, so stop and interval have to change together.
void TRecordsView::SetTimerEnabled(bool On) {
    if (On) {
        fTimer.setInterval(kRecordsTimerInterval);
        fTimer.start();
    } else {
        fTimer.stop();
        fTimer.setInterval(0);
    }
}

// The timer rests while the tick runs, so a slow tick is not entered a second time by the timer.
// The cursor first moves by the expected amount; PlayTick then corrects it from the positions the
// channels report.
void TRecordsView::TimerTick() {
    const bool wasOn = TimerEnabled();
    fTimer.stop();
    if (fSpeed < -4 || fSpeed > 4) throw Exception(Format("Unsupported playback speed value %d", fSpeed));
    // The step doubles with each speed level above 0 and halves with each one below: for an
    // interval of 100 ms, speed 2 gives (100 << 6) >> 4 = 400 ms and speed -2 gives (100 << 2) >>
    // 4 = 25 ms. The range check above keeps the shift count between 0 and 8.
    fTimerTag = (kRecordsTimerInterval << (fSpeed + 4)) >> 4;
    fCursor = Dt(Ms(fCursor) + fTimerTag);
    PlayTick();
    // Back on only when the tick left an interval: a Qt timer started with interval 0
    // fires without pause.
    if (wasOn && fTimer.interval() != 0) fTimer.start();
}

// Sound of another channel is left alone, so callers may use this for whichever channel they have
// just stopped.
void TRecordsView::SwitchSoundOffFor(TVAC_Abstract* ch) {
    if (fSystem && ch && fSystem->AudioChannel() == ch) fSystem->SetAudioChannel(nullptr, VIEW_NONE);
}

bool TRecordsView::RefreshChannel(TVAC_Abstract* ch) { return ch->PlayBackRefresh(); }

// Derives one common cursor from the channels' positions, stops records that have ended, steers
// the others towards the cursor, then paints and starts records the cursor has reached. Returns
// false when the view is not playing or when no further record could be started.
bool TRecordsView::PlayTick() {
    if (fPlayState != rvPlaying) return false;
    auto& rec = *fChannelRec;
    int64_t cursor = Ms(fCursor);
    int playing = 0;
    int64_t sum = 0, minPos = std::numeric_limits<int64_t>::max(), maxPos = std::numeric_limits<int64_t>::min();
    bool hasAnchor = false;
    int64_t anchor = 0;
    std::array<bool, kRecordsViewSlots> counted{};
    TVAC_Abstract* audio = fSystem ? fSystem->AudioChannel() : nullptr;
    const bool soundOn = fSystem && fSystem->SoundOn();

    // 1. The channels' positions.
    for (int s = 0; s < fCount; ++s) {
        TDayRecInfo& r = rec[static_cast<size_t>(s)];
        TVAC_Abstract* ch = ChannelAt(r.Channel);
        if (!ch) continue;
        TDateTime t = 0;
        const bool reads = ch->fPlayState == kChannelPlaying && ch->GetPlayBackTime(t, fTimerTag);
        const int64_t end = Ms(ch->fPlayEnd);
        // Without a readable time the cursor stands in for the position, so the end test below can
        // still stop a channel once the cursor has passed its record.
        int64_t tm = reads ? Ms(t) : cursor;
        if (reads && tm < end) {
            const int32_t speed = ch->fPlaySpeed;
            if (speed < kMinPlaySpeed || speed > kMaxPlaySpeed) throw Exception("Out of range play speed value");
            // A position may differ from the cursor by 1200 ms at speed 0, 1800 ms at speed 2 and
            // 600 ms at speed -2. Beyond that it is cut to the limit, so one stray channel cannot
            // drag the mean far away.
            const int64_t gap = 1200 + 300 * speed;
            if (tm < cursor - gap) tm = cursor - gap;
            else if (tm > cursor + gap) tm = cursor + gap;
            counted[static_cast<size_t>(s)] = true;
            ++playing;
            r.PlayingChannel = ch;
            r.Position = Dt(tm);
            sum += tm;
            minPos = std::min(minPos, tm);
            maxPos = std::max(maxPos, tm);
            // The anchor is the channel the user hears at normal speed, or the active one. If two
            // slots qualify, the later slot wins, because it overwrites the earlier value.
            if ((fSpeed == 0 && ch == audio && soundOn && fSystem->AudioKind() == VIEW_PLAYBACK) || r.Channel == fActive) {
                hasAnchor = true;
                anchor = tm;
            }
        } else if (!ChannelIdle(ch)) {
            // A record that has ended (or whose clock no longer reads) stops; a channel
            // without a record has nothing to stop.
            r.PlayingChannel = nullptr;
            if (std::max(cursor, tm) >= end) {
                ch->PlayBackStop(false);
                SwitchSoundOffFor(ch);
                r.Position = Dt(end + 1);
                // The cursor goes half way to just past the ended record: cursor 10000 and end
                // 9000 give 9500. The result only lasts if no channel plays, as the mean replaces
                // it otherwise.
                cursor = (cursor + end + 1) / 2;
            }
        } else {
            r.PlayingChannel = nullptr;
        }
    }

    // 2. - 4. The cursor.
    if (playing > 0) cursor = sum / playing;
    // Up to 250 ms away the cursor snaps to the anchor; farther away it goes half way, which
    // spreads a large correction over several ticks. Mean 5000 with anchor 5200 gives 5200, with
    // anchor 6000 it gives 5500.
    if (hasAnchor) cursor = std::llabs(cursor - anchor) < 251 ? anchor : (cursor + anchor) / 2;
    const int64_t lastTick = Ms(fCursorTick);
    // Averaging can yield a time before the previous tick's cursor. The cursor then moves on by a
    // third of the nominal step, at least 2 ms, so the display does not jump back.
    if (cursor < lastTick) {
        cursor = lastTick + std::max<int64_t>(2, fTimerTag / 3);
        if (hasAnchor && anchor > cursor) cursor = anchor;
    }
    // This comes after the forward rule and overrides it: with channels playing, the cursor stays
    // between the earliest and the latest position. The bounds are valid only when something
    // plays, hence the test.
    if (playing > 0) cursor = std::clamp(cursor, minPos, maxPos);

    // 5. Who goes on.
    std::array<bool, kRecordsViewSlots> goesOn{};
    int going = 0, lastGoing = -1;
    int64_t goMin = std::numeric_limits<int64_t>::max(), goMax = std::numeric_limits<int64_t>::min();
    for (int s = 0; s < fCount; ++s) {
        if (!counted[static_cast<size_t>(s)]) continue;
        TDayRecInfo& r = rec[static_cast<size_t>(s)];
        TVAC_Abstract* ch = r.PlayingChannel;
        const int64_t pos = Ms(r.Position), end = Ms(ch->fPlayEnd);
        // A counted position was before its end when read, but the cut to the allowed gap may have
        // lifted it to the end or past it. Such a channel still goes on while the cursor is within
        // 200 ms of the end.
        if (pos < end || std::llabs(end - cursor) < 201) {
            goesOn[static_cast<size_t>(s)] = true;
            ++going;
            lastGoing = s;
            goMin = std::min(goMin, pos);
            goMax = std::max(goMax, pos);
        } else {
            ch->PlayBackStop(false);
            SwitchSoundOffFor(ch);
            r.Position = Dt(end + 1);
            r.PlayingChannel = nullptr;
        }
    }

    // 6. One channel going on leads.
    if (going == 1) {
        TDayRecInfo& r = rec[static_cast<size_t>(lastGoing)];
        if (fCount > 1) SetActiveChannel(r.Channel);
        const int64_t pos = Ms(r.Position);
        // A lag of up to 500 ms behind the cursor is tolerated; a channel that is ahead, or
        // farther behind, sets the cursor to its own position.
        if (pos > cursor || std::llabs(pos - cursor) > 500) {
            cursor = pos;
            if (fSpeed != 0) {
                // The channel gets a neighbouring speed first and then the real one, for example 1
                // and then 2. At the minimum the neighbour lies one above, so the detour stays in
                // the allowed range.
                r.PlayingChannel->SetPlayBackSpeed(fSpeed > kMinPlaySpeed ? fSpeed - 1 : fSpeed + 1);
                r.PlayingChannel->SetPlayBackSpeed(fSpeed);
            }
        }
    }

    // 7. Several: each one's speed steers it towards the cursor.
    if (going > 1) {
        // The tolerance grows with the speed: 150 ms at speed 0, 300 at 1, 450 at 2, but 75 at -1
        // and 50 at -2.
        const int64_t o = fSpeed >= 0 ? 150 * (fSpeed + 1) : 150 / (1 - fSpeed);
        const int64_t spread = goMax - goMin;
        std::array<int32_t, kRecordsViewSlots> sp{};
        int32_t lo = std::numeric_limits<int32_t>::max(), hi = std::numeric_limits<int32_t>::min();
        for (int s = 0; s < fCount; ++s) {
            if (!goesOn[static_cast<size_t>(s)]) continue;
            const int64_t pos = Ms(rec[static_cast<size_t>(s)].Position);
            const int64_t dist = std::llabs(pos - cursor);
            int32_t v = fSpeed;
            // Steering needs both a channel outside the tolerance and a spread of at least twice
            // the tolerance. At speed 0, a channel 500 ms ahead of the cursor is past 3 * 150 but
            // not 4 * 150, so k is 2 and it runs at speed -2; one equally far behind runs at 2.
            if (dist > o && spread >= 2 * o) {
                const int32_t k = dist > 4 * o ? 3 : dist > 3 * o ? 2 : 1;
                v = pos > cursor ? fSpeed - k : fSpeed + k;
            }
            sp[static_cast<size_t>(s)] = v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        int32_t shift = 0;
        // All speeds move by the same amount, which keeps the differences that bring the channels
        // together. If the highest is two above kMaxPlaySpeed, each one is lowered by two.
        if (lo < kMinPlaySpeed) shift = kMinPlaySpeed - lo;
        else if (hi > kMaxPlaySpeed) shift = kMaxPlaySpeed - hi;
        for (int s = 0; s < fCount; ++s) {
            if (!goesOn[static_cast<size_t>(s)]) continue;
            TDayRecInfo& r = rec[static_cast<size_t>(s)];
            // Never outside the channels' range, whatever the spread.
            const int32_t v = std::clamp(sp[static_cast<size_t>(s)] + shift, kMinPlaySpeed, kMaxPlaySpeed);
            r.SpeedStep = v;
            if (r.PlayingChannel->fPlaySpeed != v) r.PlayingChannel->SetPlayBackSpeed(v);
        }
    }

    // 8.
    fCursor = Dt(cursor);
    // The next tick compares against this value to keep the cursor from going back.
    fCursorTick = fCursor;

    // 9. Paint; channels without a record start one at the cursor; nothing anywhere: on to
    // the next record.
    if (Ms(fCursor) != Ms(fCursorPaint)) {
        PaintTimeline();
        int without = 0;
        for (int s = 0; s < fCount; ++s) {
            TDayRecInfo& r = rec[static_cast<size_t>(s)];
            TVAC_Abstract* ch = ChannelAt(r.Channel);
            if (!ch) {
                ++without;
                continue;
            }
            if (!ChannelIdle(ch)) continue;
            TDateTime t = Dt(Ms(fCursor) + 1);
            TRecordEntry e;
            // The record has to cover the cursor, since the search may also return one that begins
            // later. A record that is found but does not start is not counted in without, so it
            // prevents the jump below.
            if (FindRecordAt(r.Channel, t, e, 1) && Ms(e.Begin) <= Ms(fCursor) && Ms(fCursor) <= Ms(e.End)) {
                if (ch->PlayBackPlay(e, r.Panel.get(), t)) ch->SetPlayBackSpeed(fSpeed);
            } else {
                ++without;
            }
        }
        if (without == fCount) {
            // StartPlay returns at once while the state is playing, so StopPlay has to come first.
            // It also sets the timer interval to 0; if StartPlay then finds nothing, TimerTick
            // leaves the timer off.
            StopPlay();
            return StartPlay(0);
        }
    }

    // 10. The sound follows the active channel.
    if (fSystem && fSystem->SoundOn()) {
        TVAC_Abstract* ch = ChannelAt(fActive);
        if (ch && FindChannelSlot(fActive) >= 0 && ch->fPlayState == kChannelPlaying && ch != fSystem->AudioChannel())
            fSystem->SetAudioChannel(ch, VIEW_PLAYBACK);
    }
    return true;
}

// Slides the shown range and the cursor to the target in visible steps, blocking the caller for 10
// ms per step. Distances are in whole seconds, so the cursor may end slightly off; StartPlay sets
// the exact time afterwards.
void TRecordsView::Travel(int64_t target) {
    const int64_t cursor = Ms(fCursor);
    const int64_t d = std::llabs(target - cursor) / 1000 + 1;
    const int64_t span = (Ms(fViewEnd) - Ms(fViewStart)) / 1000;
    const int64_t sign = target >= cursor ? 1 : -1;
    int64_t steps, step, first;
    // A distance that is small against the shown range is covered in one step. Otherwise, at speed
    // 0, there are 21: 100 s in a range of 600 s gives steps of 4 s, and the first takes the
    // remainder, 4 + 16 = 20 s, so 20 + 20 * 4 = 100.
    if (span / d > 14) {
        steps = 1;
        step = first = d;
    } else {
        steps = 21 - 2 * fSpeed;
        step = d / steps;
        first = step + d % steps;
    }
    if (step == 0) return;
    const int64_t from = Ms(fFrom), to = Ms(fTo);
    for (int64_t i = 0; i < steps; ++i) {
        const int64_t shift = sign * (i == 0 ? first : step) * 1000;
        int64_t s = Ms(fViewStart) + shift, e = Ms(fViewEnd) + shift;
        const int64_t len = e - s;
        // At a border of the period the range is pushed back with its length kept, so travelling
        // does not change the zoom.
        if (s < from) s = from, e = from + len;
        if (e > to) e = to, s = to - len;
        SetViewRange(Dt(e), Dt(s));
        fCursor = Dt(std::clamp(Ms(fCursor) + shift, from, to));
        PaintTimeline();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Seek 0 plays from the cursor, or from the next record if there is none at the cursor. When
// stopped, another value only moves the cursor to the nearest record in that direction and starts
// nothing.
bool TRecordsView::StartPlay(int32_t Seek) {
    if (fPlayState == rvPlaying) return true;
    // In states other than playing the selection is cleared.
    fSelBegin = fSelEnd = Dt(Ms(fFrom) - 1000);
    auto& rec = *fChannelRec;
    if (fPlayState == rvStopped) {
        int started = 0;
        for (int s = 0; s < fCount; ++s) {
            TDayRecInfo& r = rec[static_cast<size_t>(s)];
            TVAC_Abstract* ch = ChannelAt(r.Channel);
            TDateTime t = fCursor;
            TRecordEntry e;
            bool found = FindRecordAt(r.Channel, t, e, 0);
            if (!found) {
                // The search writes to t, so it has to be set back to the cursor before the second
                // attempt.
                t = fCursor;
                found = FindRecordAt(r.Channel, t, e, 1) && Ms(e.Begin) <= Ms(fCursor) && Ms(fCursor) <= Ms(e.End);
            }
            if (found && Seek == 0 && ch && ch->PlayBackPlay(e, r.Panel.get(), fCursor)) {
                ch->SetPlayBackSpeed(fSpeed);
                ++started;
            }
        }
        if (started > 0) {
            fPlayState = rvPlaying;
            // Both marks start at the cursor, so the first tick measures its progress from here
            // and not from an earlier playback.
            fCursorTick = fCursorPaint = fCursor;
            SetTimerEnabled(true);
            return true;
        }
        // The nearest record of any channel in the direction: the earliest next one, or
        // for a step back the latest previous one (the nearest).
        const int32_t dir = Seek < 0 ? -1 : 1;
        const int64_t cursor = Ms(fCursor);
        bool any = false;
        int64_t best = dir > 0 ? Ms(fTo) : Ms(fFrom);
        for (int s = 0; s < fCount; ++s) {
            TDayRecInfo& r = rec[static_cast<size_t>(s)];
            TDateTime t = fCursor;
            TRecordEntry e;
            if (!FindRecordAt(r.Channel, t, e, dir)) continue;
            const int64_t tm = Ms(t);
            // best starts at the period's border and the comparison includes equality, so a record
            // lying exactly on the border is still accepted.
            if (dir > 0 ? tm <= best : tm >= best) {
                best = tm;
                any = true;
            }
        }
        if (!any) return false;
        // Play in a gap: the record found must lie ahead, else it is the one that could
        // not start, and looking again would find it again.
        if (Seek == 0 && best <= cursor) return false;
        Travel(best);
        fCursor = Dt(best);
        PaintTimeline();
        if (Seek != 0) return true;
        // Each further call requires a record later than the cursor, so the recursion ends when
        // none is left ahead.
        return StartPlay(0);
    }
    if (fPlayState == rvPaused || fPlayState == rvStepping) {
        bool any = false;
        for (int s = 0; s < fCount; ++s) {
            TVAC_Abstract* ch = ChannelAt(rec[static_cast<size_t>(s)].Channel);
            if (ch && ch->PlayBackPause(false)) any = true;
        }
        if (any) {
            fPlayState = rvPlaying;
            fCursorTick = fCursorPaint = fCursor;
            SetTimerEnabled(true);
            return true;
        }
        // No channel resumed, so the pause is given up and playback starts afresh from the cursor.
        fPlayState = rvStopped;
        return Seek == 0 ? StartPlay(0) : false;
    }
    return false;
}

bool TRecordsView::StopAllChannels() {
    bool idle = true;
    for (int s = 0; s < fCount; ++s) {
        TVAC_Abstract* ch = ChannelAt((*fChannelRec)[static_cast<size_t>(s)].Channel);
        if (!ch) continue;
        ch->PlayBackStop(false);
        (*fChannelRec)[static_cast<size_t>(s)].PlayingChannel = nullptr;
        if (!ChannelIdle(ch)) idle = false;
    }
    return idle;
}

bool TRecordsView::StopPlay() {
    if (fPlayState != rvPlaying) return false;
    // If a channel is still busy after its stop, the view stays in the playing state with its
    // timer running, so a later call can try again.
    if (!StopAllChannels()) return false;
    fPlayState = rvStopped;
    if (fSystem) fSystem->SetAudioChannel(nullptr, VIEW_NONE);
    SetTimerEnabled(false);
    return true;
}

// Only playing to paused and paused to playing are accepted. Idle channels are passed over,
// because they have no record to hold.
bool TRecordsView::PausePlay(bool On) {
    if (fCount == 0 || !((fPlayState == rvPlaying && On) || (fPlayState == rvPaused && !On))) return false;
    for (int s = 0; s < fCount; ++s) {
        TVAC_Abstract* ch = ChannelAt((*fChannelRec)[static_cast<size_t>(s)].Channel);
        if (!ch || ChannelIdle(ch)) continue;
        if (!ch->PlayBackPause(On)) return false;
    }
    fPlayState = On ? rvPaused : rvPlaying;
    if (!On) fCursorTick = fCursorPaint = fCursor;
    SetTimerEnabled(!On);
    return true;
}

bool TRecordsView::StepFrame(int32_t Direction) {
    if (Direction == 0 || (fPlayState != rvPaused && fPlayState != rvStepping)) {
        fPlayState = fCount > 0 ? rvStopped : rvNoRecords;
        return false;
    }
    auto& rec = *fChannelRec;
    const int64_t cursor = Ms(fCursor);
    int stepping = 0;
    int64_t lo = std::numeric_limits<int64_t>::max(), hi = std::numeric_limits<int64_t>::min();
    std::array<bool, kRecordsViewSlots> isStepping{};
    for (int s = 0; s < fCount; ++s) {
        TDayRecInfo& r = rec[static_cast<size_t>(s)];
        TVAC_Abstract* ch = ChannelAt(r.Channel);
        if (!ch || r.Count == 0) continue;
        TDateTime t = 0;
        if (ch->GetPlayBackTime(t)) {
            const int64_t tm = Ms(t);
            // Channels already past the cursor wait for the others. Stepping forward from 1000 and
            // 1200 puts the cursor at 1100 + 30 = 1130, so next time only the channel at 1000
            // steps, until it has caught up.
            const bool behind = Direction > 0 ? tm <= cursor : tm >= cursor;
            if (ch->fPlayState == kChannelPaused || (ch->fPlayState == kChannelStepping && behind))
                ch->PlayBackStep(Direction);
        } else if (!ChannelIdle(ch)) {
            ch->PlayBackStop(false);
        }
        if (ch->fPlayState != kChannelStepping) {
            if (!ChannelIdle(ch)) ch->PlayBackStop(false);
            continue;
        }
        // The time is read again because the step above may have changed it.
        TDateTime now = 0;
        if (!ch->GetPlayBackTime(now)) continue;
        isStepping[static_cast<size_t>(s)] = true;
        ++stepping;
        lo = std::min(lo, Ms(now));
        hi = std::max(hi, Ms(now));
    }
    if (stepping > 0) {
        fPlayState = rvStepping;
        if (stepping == 1) fCursor = Dt(Direction > 0 ? hi + 30 : lo - 30);
        else fCursor = Dt((lo + hi) / 2 + (Direction > 0 ? 30 : -30));
        for (int s = 0; s < fCount; ++s) {
            TDayRecInfo& r = rec[static_cast<size_t>(s)];
            TVAC_Abstract* ch = ChannelAt(r.Channel);
            if (!ch || r.Count == 0 || isStepping[static_cast<size_t>(s)]) continue;
            // Channels that did not step are started one second after the latest position and
            // paused at once, so the next call finds them paused and can step them.
            TDateTime t = Dt(hi + 1000);
            TRecordEntry e;
            if (FindRecordAt(r.Channel, t, e, 0) && ch->PlayBackPlay(e, r.Panel.get(), t)) {
                ch->SetPlayBackSpeed(fSpeed);
                ch->PlayBackPause(true);
            }
        }
        fCursorTick = fCursor;
        PaintTimeline();
        return true;
    }
    // Nothing steps: on by 200 ms, play, pause, and try once more.
    if (fPlayDepth > 0) {
        fPlayState = rvStopped;
        return false;
    }
    fPlayState = rvStopped;
    fCursor = Dt(Ms(fCursor) + 200);
    StartPlay(0);
    // PausePlay leaves the view in the paused state, which the repeated StepFrame call requires.
    if (fPlayState != rvPlaying || !PausePlay(true)) {
        StopPlay();
        fPlayState = fCount > 0 ? rvStopped : rvNoRecords;
        return false;
    }
    ++fPlayDepth;
    const bool ok = StepFrame(Direction);
    --fPlayDepth;
    return ok;
}

// The speed is stored in any state. Outside playback the channels are not touched, and StartPlay
// passes the speed on with each record it starts.
void TRecordsView::SetPlaySpeed(int32_t Speed) {
    if (Speed < kMinPlaySpeed || Speed > kMaxPlaySpeed)
        throw Exception("Illigal playback speed. Allowed only [--..3] range");
    fSpeed = Speed;
    if (fPlayState != rvPlaying) return;
    for (int s = 0; s < fCount; ++s) {
        TVAC_Abstract* ch = ChannelAt((*fChannelRec)[static_cast<size_t>(s)].Channel);
        if (ch) ch->SetPlayBackSpeed(Speed);
    }
}

// Returns how many channels reported a positive result, not a sum of the results.
int TRecordsView::TickPlaybackChannels(int32_t Seconds) {
    int n = 0;
    for (int s = 0; s < fCount; ++s) {
        TVAC_Abstract* ch = ChannelAt((*fChannelRec)[static_cast<size_t>(s)].Channel);
        if (ch && ch->PlayBackTick(Seconds) > 0) ++n;
    }
    return n;
}
