/*
 * Moves a presentation from cell to cell of the current screen layout, driven by calls to Tick.
 * Once the gate conditions hold, mode 1 resets captions and playbacks, while mode 0 counts down
 * and, at zero, clears the old cell's caption and goes on to Cycle or ScheduledSearch. Both move
 * fCell, the presented cell, and set fCountdown, the ticks until the next move, though a search
 * that finds nothing leaves the countdown as it was. The private steps rely on Tick having checked
 * the owner and its screens.
 */
#include "engine/TPresentationControl.h"

#include <algorithm>
#include <array>

#include "channels/TVAC_Abstract.h"
#include "core/TSchedule.h"
#include "engine/TScreenDevision.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/TDateTime.h"

namespace {

// 64-bit, so that multiplying hours by it is done in 64 bits; a 32-bit product would overflow
// above 596 hours.
constexpr int64_t kMsPerHour = 3600 * 1000;

bool AnyMode(const TPresentation& p) { return p.EnRT || p.EnPB || p.EnSCH; }

rtl::TDateTime AddHours(rtl::TDateTime t, int32_t hours) { return rtl::IncMilliSecond(t, hours * kMsPerHour); }

// "\n" in any letter case becomes a line break.
std::string LineBreaks(std::string text) {
    for (size_t p = 0; (p = text.find('\\', p)) != std::string::npos;) {
        if (p + 1 < text.size() && (text[p + 1] == 'n' || text[p + 1] == 'N')) text.replace(p, 2, "\n");
        // Steps over the new line break or a backslash that is kept, so the search always
        // advances.
        ++p;
    }
    return text;
}

}  // namespace

TPresentationControl::TPresentationControl(IPresentationOwner* owner) : fOwner(owner) {}

// While this is false neither a step nor a reset runs, so an open setup or archive window freezes
// the countdown where it stands.
bool TPresentationControl::Gate() const {
    if (!fActive || !fOwner) return false;
    TScreenDevision* sd = fOwner->Screens();
    if (!sd || sd->CurrentLayout() < 0) return false;
    if (fWindow && (fWindow->SetupVisible() || fWindow->ArchiveVisible())) return false;
    return AnyMode(fOwner->Presentation());
}

// The smaller of channel count and layout cells: 4 channels in a 9-cell layout give 4.
// Dereferences fOwner unchecked, so call it only behind Gate.
int TPresentationControl::CellLimit() const {
    TScreenDevision* sd = fOwner->Screens();
    return std::min(fOwner->ChannelCount(), sd ? sd->CurrentRecord().Count : 0);
}

TVAC_Abstract* TPresentationControl::ChannelOfCell(int cell) const {
    TScreenDevision* sd = fOwner ? fOwner->Screens() : nullptr;
    const int place = sd ? sd->ChannelOfCell(cell) : -1;
    return place >= 0 && place < fOwner->ChannelCount() ? fOwner->Channel(place) : nullptr;
}

bool TPresentationControl::PlaysBack(TVAC_Abstract* ch) { return ch && ch->PlayBackTick(0) > 0; }

void TPresentationControl::StopPlayBack(TVAC_Abstract* ch) {
    if (PlaysBack(ch)) ch->PlayBackStop(true);
}

bool TPresentationControl::Tick(int mode) {
    if (mode != 0 && mode != 1) return false;
    if (!Gate()) return false;
    return mode == 1 ? Reset() : Step();
}

// Covers all channels, not just those in the layout. With the countdown at 0, the next step in a
// layout of several cells moves on at once; fCell is kept unless the layout has become too small
// for it.
bool TPresentationControl::Reset() {
    fCountdown = 0;
    for (int i = 0; i < fOwner->ChannelCount(); ++i) {
        TVAC_Abstract* ch = fOwner->Channel(i);
        if (!ch) continue;
        ch->SetOSDText("");
        StopPlayBack(ch);
    }
    if (fCell >= CellLimit()) fCell = 0;
    return true;
}

bool TPresentationControl::Step() {
    TScreenDevision* sd = fOwner->Screens();
    const TPresentation& p = fOwner->Presentation();
    // 1.
    if (fFirstStep) {
        fFirstStep = false;
        if (p.EnFSc && !sd->Enlarged() && fWindow) {
            fWindow->Maximize();
            fWindow->FormKeyUp(kVK_ADD, true);
        }
    } else if (sd->CurrentRecord().Count <= 1) {
        // Holds a single-cell layout in place. When more cells return, the next step counts 1 down
        // to 0 and moves immediately.
        fCountdown = 1;
    } else {
        --fCountdown;
    }
    // 2., 3.
    if (fCountdown > 0) return false;
    ShowChannelOSD(fCell, false);
    // 4.
    return fOwner->Presentation().EnSCH ? ScheduledSearch() : Cycle();
}

bool TPresentationControl::Cycle() {
    const TPresentation p = fOwner->Presentation();
    // With SwTime 5, the next four steps return at 4, 3, 2 and 1, and the fifth moves on.
    fCountdown = p.SwTime;
    if (++fCell >= CellLimit()) fCell = 0;
    ShowChannelOSD(fCell, true);
    TScreenDevision* sd = fOwner->Screens();
    for (int cell = 0; cell < sd->CurrentRecord().Count; ++cell) {
        TVAC_Abstract* ch = ChannelOfCell(cell);
        if (!ch) continue;
        if (p.EnPB) {
            // Starts only on exactly 0, so a playback already running is not restarted at each
            // move.
            if (ch->PlayBackTick(0) == 0) {
                ch->SelectSource(SOURCE_DEVICE);
                ch->PlayBackStart(ch->fPanel, p.PbTimmB, p.PbTimeE);
            }
        } else {
            StopPlayBack(ch);
        }
    }
    return true;
}

bool TPresentationControl::ScheduledSearch() {
    TScreenDevision* sd = fOwner->Screens();
    TSchedule* schedules = fOwner->Schedules();
    const int start = fCell;
    const int active = sd->ActiveCell();
    const int limit = CellLimit();
    // Every cell is visited once at most: the search ends also when none qualifies and the
    // start cell is never reached again (no cell presented yet, or the skipped active cell).
    std::array<bool, kLayoutCells> visited{};
    bool found = false;
    while (!found) {
        if (++fCell == active) ++fCell;
        if (fCell >= limit) fCell = 0;
        if (fCell >= 0 && fCell < kLayoutCells) {
            if (visited[static_cast<size_t>(fCell)]) break;
            visited[static_cast<size_t>(fCell)] = true;
        }
        TVAC_Abstract* ch = ChannelOfCell(fCell);
        if (ch) {
            rtl::TDateTime t = ch->fFrameTime.load();
            if (t == 0) t = fOwner->Now();  // a channel that never stamps a frame
            int16_t raw = 0;
            const int index = schedules ? schedules->SlotValueAt(ch->fIniIndex, SCHEDULE_PRESENTATION, raw, t) : -1;
            const uint16_t v = static_cast<uint16_t>(raw);
            const TScheduleRecord* rec = index >= 0 ? schedules->ScheduleInForce(index) : nullptr;
            // No schedule list, no slot value or no schedule in force all end here: the channel
            // loses its playback and the search goes on.
            if (!rec) {
                StopPlayBack(ch);
            } else if (v & (PRSLOT_REALTIME1 | PRSLOT_REALTIME2)) {
                StopPlayBack(ch);
                found = true;
                // The first flag takes precedence when both are set, and real time takes
                // precedence over playback.
                fCountdown = (v & PRSLOT_REALTIME1) ? rec->TimeBefore : rec->TimeAfter;
            } else if (v & (PRSLOT_PLAYBACK1 | PRSLOT_PLAYBACK2)) {
                const int32_t h = v & PRSLOT_HOURS;
                if (PlaysBack(ch)) {
                    // A running playback is kept while its range, moved forward by h hours, still
                    // contains t. With h = 2, a playback of 12:30 to 13:30 holds from 14:30 to
                    // 15:30; at 15:31 it is stopped and a new one starts from 13:31.
                    const int64_t tm = rtl::DateTimeToMs(t), shift = int64_t{h} * kMsPerHour;
                    if (rtl::DateTimeToMs(ch->fPlayFrom) + shift <= tm && tm <= rtl::DateTimeToMs(ch->fPlayTo) + shift)
                        found = true;
                    else ch->PlayBackStop(true);
                }
                if (!found) {
                    ch->SelectSource(SOURCE_DEVICE);
                    const rtl::TDateTime from = AddHours(t, -h);
                    found = ch->PlayBackStart(ch->fPanel, from, AddHours(from, 1));
                }
                if (found) fCountdown = (v & PRSLOT_PLAYBACK1) ? rec->TimeBefore : rec->TimeAfter;
            }
            // Also catches a slot with none of the flags and a playback that failed to start.
            if (!found) StopPlayBack(ch);
        }
        // The start cell is examined last, so it can be chosen again. If nothing qualifies, the
        // countdown stays at or below zero and the next step searches again.
        if (fCell == start) break;
    }
    ShowChannelOSD(fCell, found);
    return found;
}

// Looks the channel's name up in entries of the form name=text joined by "~@~"; the first match
// wins. "A=Hall~@~B=x=1" gives "x=1" for B, as only the first equals sign splits. Hiding, or
// finding no entry, sets an empty text, which clears the caption.
void TPresentationControl::ShowChannelOSD(int cell, bool show, std::string& text) {
    text.clear();
    TScreenDevision* sd = fOwner ? fOwner->Screens() : nullptr;
    if (!sd || sd->CurrentLayout() < 0) return;
    TVAC_Abstract* ch = ChannelOfCell(cell);
    if (!ch) return;
    const TPresentation& p = fOwner->Presentation();
    if (show && AnyMode(p)) {
        std::string name;
        ch->GetSysName(name);
        std::string_view items = p.OSD;
        while (!items.empty()) {
            const size_t sep = items.find("~@~");
            const std::string_view item = items.substr(0, sep);
            const size_t eq = item.find('=');
            if (item.substr(0, eq) == name) {
                if (eq != std::string_view::npos) text = LineBreaks(std::string(item.substr(eq + 1)));
                break;
            }
            if (sep == std::string_view::npos) break;
            items.remove_prefix(sep + 3);
        }
    }
    ch->SetOSDText(text);
}
