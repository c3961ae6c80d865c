// The system object's pan-tilt-zoom: preset requests queued by alarm messages and carried
// out by the main timer, and the joystick that moves one channel at a time and says on its
// overlay what it does.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "channels/TDSP_List.h"
#include "channels/TVAC_Abstract.h"
#include "engine/TScreenDevision.h"
#include "engine/TSystem.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {

// Pan-tilt-zoom commands of the joystick.
enum TJoyCommand : uint8_t {
    // Zero doubles as the idle mark in fJoyState.Command, so a zeroed TJoyState means that nothing
    // has to be stopped.
    PTZ_NONE = 0,  // no command running
    PTZ_CAN_MOVE = 1,
    PTZ_UP = 2,
    PTZ_DOWN = 3,
    PTZ_LEFT = 4,
    PTZ_RIGHT = 5,
    PTZ_LEFT_UP = 6,
    PTZ_LEFT_DOWN = 7,
    PTZ_RIGHT_UP = 8,
    PTZ_RIGHT_DOWN = 9,
    PTZ_ZOOM_OUT = 10,
    PTZ_ZOOM_IN = 11,
    PTZ_FOCUS_NEAR = 12,
    PTZ_FOCUS_FAR = 13,
    PTZ_GOTO_PRESET = 21,
};
// The second argument of PTZControl: a running command is ended by sending the same command number
// again with kStop.
constexpr bool kStart = false;
constexpr bool kStop = true;
// Lock stored when a request names no cooldown; it climbs back to 0 in ten passes of
// ProcessPresetRequests.
constexpr int32_t kNoCooldown = -10;
constexpr int32_t kHelpChanges = 16;  // command changes that still show the help text

// The ";" items of a request list.
std::vector<std::string_view> Items(std::string_view list) {
    // The views point into the caller's string, which must stay unchanged while they are used.
    // "a;b" gives "a" and "b", a trailing ";" adds no item, and an empty list gives none.
    std::vector<std::string_view> out;
    while (!list.empty()) {
        const size_t p = list.find(';');
        out.push_back(list.substr(0, p));
        if (p == std::string_view::npos) break;
        list.remove_prefix(p + 1);
    }
    return out;
}

// A whole number of the request, def when it is none or outside 32 bits.
int32_t RequestNumber(std::string_view text, int32_t def) {
    // The 64-bit result is checked before it is narrowed, so 4294967297 yields def instead of
    // wrapping round to 1.
    const int64_t v = rtl::StrToIntDef(text, def);
    return v < INT32_MIN || v > INT32_MAX ? def : static_cast<int32_t>(v);
}

// A joystick text of the language file formatted with its numbers, "$" then turned into
// "%"; a text whose conversions do not fit the numbers shows as it is.
template <typename... Args>
std::string JoyText(const std::string& text, const Args&... args) {
    std::string s;
    try {
        s = rtl::Format(rtl::RuntimeFormat(text), args...);
    } catch (const rtl::Exception&) {
        s = text;
    }
    // "%" opens a conversion in the format text, so a literal percent sign is written as "$"
    // there: "Zoom %d$" with 40 shows as "Zoom 40%".
    std::replace(s.begin(), s.end(), '$', '%');
    return s;
}

}  // namespace

void TSystem::QueuePresetRequest(const std::string& Request) {
    if (Request.empty()) return;
    std::lock_guard<std::mutex> l(fPresetLock);
    // Whole items are compared, so "cam=2" and "cam=2@30" count as different requests and both are
    // queued. The check and the append share one lock, which keeps two threads from adding the
    // same request.
    for (std::string_view item : Items(fPresetRequests))
        if (item == Request) return;
    if (!fPresetRequests.empty()) fPresetRequests += ';';
    fPresetRequests += Request;
}

std::string TSystem::PresetRequests() const {
    // The copy is made under the lock because alarm threads may be appending to the string.
    std::lock_guard<std::mutex> l(fPresetLock);
    return fPresetRequests;
}

void TSystem::ProcessPresetRequests() {
    if (!fChannels) return;
    // 1. every lock one step toward 0
    for (int i = 0; i < fChannels->GetCount(); ++i) {
        TVAC_Abstract* ch = fChannels->GetChannel(i);
        if (!ch) continue;
        // Both signs block a request in the same way and differ only in the direction of counting.
        // Since the count comes before the requests, a cooldown of 2 drops requests in the next
        // pass and lets them through in the one after.
        const int32_t lock = ch->fPTZLock.load();
        if (lock > 0) ch->fPTZLock.store(lock - 1);
        else if (lock < 0) ch->fPTZLock.store(lock + 1);
    }
    // 2. the whole list, taken out under the lock; the cameras move outside it
    std::string list;
    {
        std::lock_guard<std::mutex> l(fPresetLock);
        // The swap leaves the queue empty, so a request that arrives while cameras are moving
        // waits for the next pass. The local string also keeps the item views below valid.
        list.swap(fPresetRequests);
    }
    for (std::string_view item : Items(list)) {
        // "gate=3@20" splits into name "gate", preset 3 and cooldown 20; without "=" the rest is
        // empty, the preset becomes 0 and the item is skipped.
        const size_t eq = item.find('=');
        const std::string_view name = item.substr(0, eq);
        std::string_view rest = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        const size_t at = rest.find('@');
        const int32_t preset = RequestNumber(rest.substr(0, at), 0);
        const int32_t cooldown =
            at == std::string_view::npos ? kNoCooldown : RequestNumber(rest.substr(at + 1), kNoCooldown);
        if (preset <= 0 || name.empty()) continue;
        for (int i = 0; i < fChannels->GetCount(); ++i) {
            TVAC_Abstract* ch = fChannels->GetChannel(i);
            if (!ch) continue;
            std::string sysName;
            ch->GetSysName(sysName);
            if (sysName != name) continue;
            // A request for a locked channel is dropped, not postponed, because its item has
            // already left the queue. A cooldown of 0 leaves the channel open for the next request
            // at once.
            if (ch->fPTZLock.load() == 0) {
                ch->PTZControl(PTZ_GOTO_PRESET, kStart, 0, 0, preset);
                ch->fPTZLock.store(cooldown);
            }
            // Only the first channel with this name is served, even when it was locked.
            break;
        }
    }
}

TVAC_Abstract* TSystem::NextPTZChannel() {
    const int n = fChannels ? fChannels->GetCount() : 0;
    // An unlisted or missing joystick channel counts as place 0, so the search then begins at
    // place 1 and tries place 0 last.
    const int start = fJoystickChannel ? std::max(0, IndexOfChannel(fJoystickChannel)) : 0;
    for (int k = 1; k <= n; ++k) {
        // With 4 channels and start 2 the order is 3, 0, 1, 2. With no channels the loop body
        // never runs, so there is no division by zero.
        const int place = (start + k) % n;
        TVAC_Abstract* ch = fChannels->GetChannel(place);
        if (!ch) continue;
        // Only a channel the group may view, as its enlarged view shows it.
        if (!fScreenDevision || !fScreenDevision->CanViewChannel || !fScreenDevision->CanViewChannel(place)) continue;
        // Used here as a question: the return value tells whether the channel can be moved.
        // Without a screen layout or its CanViewChannel hook no channel gets this far.
        if (ch->PTZControl(PTZ_CAN_MOVE, kStart, 0, 0, 0)) return ch;
    }
    return fJoystickChannel;
}

void TSystem::StopJoystickCommand(TVAC_Abstract* channel) {
    // Relies on fJoyState still holding the last poll's command and speed, so callers must run
    // this before they overwrite or reset that state.
    if (channel && fJoyState.Command != PTZ_NONE) channel->PTZControl(fJoyState.Command, kStop, 0, 0, fJoyState.Speed);
}

void TSystem::ReleaseJoystickChannel() {
    if (!fJoystickChannel) return;
    fJoystickChannel->SetEventBit(CHST_CLEAR | CHST_JOYSTICK);
    // The stop must precede the reset of fJoyState below, which would otherwise lose the command
    // that is still running on the camera.
    StopJoystickCommand(fJoystickChannel);
    fJoystickChannel->SetOSDText("");
    fJoystickChannel = nullptr;
    fJoyState = TJoyState{};
}

void TSystem::SetJoystickEnabled(bool enabled) {
    if (enabled == fJoystickEnabled) return;
    // Released before the flag drops, because PollJoystick returns early while disabled and would
    // never send the stop for a running movement.
    if (!enabled) ReleaseJoystickChannel();
    fJoystickEnabled = enabled;
}

bool TSystem::PollJoystick(int& place, int& request) {
    request = JOY_REQUEST_NONE;
    if (!fJoystick || !fJoystick->Active() || !fJoystickEnabled) return false;
    os::TJoystickState js;
    if (!fJoystick->Poll(js)) return false;
    // 1. the axes as -100 .. 100, the throttle as 0 .. 100
    int32_t X = (js.X - os::kJoyAxisCentre) * 100 / os::kJoyAxisCentre;
    int32_t Y = (js.Y - os::kJoyAxisCentre) * 100 / os::kJoyAxisCentre;
    int32_t R = (js.R - os::kJoyAxisCentre) * 100 / os::kJoyAxisCentre;
    // The throttle is reversed: the raw value 0 gives 100 and the raw maximum gives 0.
    const int32_t Z = (os::kJoyAxisMax - js.Z) * 100 / os::kJoyAxisMax;
    const uint8_t b1 = js.Buttons[0], b2 = js.Buttons[1], b3 = js.Buttons[2];
    // Only the change from up to down counts, so holding the button down does not pass the
    // joystick on with every poll.
    const bool b2Down = b2 && !fJoyState.Button2;
    const bool b3Down = b3 && !fJoyState.Button3;
    const std::string info = JoyText(fJoyOSDInfo, Z);
    // The command of the previous poll decides below whether something must be stopped before a
    // new command starts.
    uint8_t last = fJoyState.Command;
    int32_t lastSpeed = fJoyState.Speed;
    int32_t changes = fJoyState.Changes;
    // 2. button 2 passes the joystick to the next channel
    if (b2Down && !(fScreenDevision && fScreenDevision->Enlarged())) {
        TVAC_Abstract* next = NextPTZChannel();
        // The old channel is stopped and its overlay cleared only on a real change; if the search
        // comes back to the same channel, its movement goes on.
        if (next != fJoystickChannel && fJoystickChannel) {
            fJoystickChannel->SetEventBit(CHST_CLEAR | CHST_JOYSTICK);
            StopJoystickCommand(fJoystickChannel);
            fJoystickChannel->SetOSDText("");
        }
        if (next) {
            fJoystickChannel = next;
            next->SetEventBit(CHST_JOYSTICK);
            // Restarting the count brings the help text back, also when the same channel was
            // chosen again.
            changes = 0;
        }
    }
    uint8_t command = PTZ_NONE;
    int32_t speed = 0;
    // 3. the joystick channel moves
    if (TVAC_Abstract* ch = fJoystickChannel) {
        if (b2Down) request = JOY_REQUEST_SELECT;
        if (b3Down) request = JOY_REQUEST_ENLARGE;
        place = IndexOfChannel(ch);
        // The throttle scales all axes, and pan gets half the range of tilt: with Z 50, X 80
        // becomes 20 and Y 80 becomes 40. Integer division turns small deflections into 0, so they
        // count as centred.
        X = Z * X / 200;
        Y = Z * Y / 100;
        R = Z * R / 100;
        std::string text = changes < kHelpChanges ? info : std::string();
        // The count rises only here, when a command is stopped; turning from one direction to
        // another does not raise it.
        auto stopLast = [&] {
            ch->PTZControl(last, kStop, 0, 0, lastSpeed);
            ++changes;
        };
        if (X != 0 || Y != 0) {
            // A diagonal runs at the smaller of the two deflections: X -20 and Y 40 give
            // PTZ_LEFT_UP at speed 20. The branches below replace this when one axis is 0, as the
            // minimum would then be 0.
            speed = std::min(std::abs(X), std::abs(Y));
            // Zoom and focus are stopped before a movement; one direction replaces another without
            // a stop in between.
            if (last >= PTZ_ZOOM_OUT && last <= PTZ_FOCUS_FAR) stopLast();
            if (X < 0) {
                if (Y == 0) speed = std::abs(X);
                command = Y == 0 ? PTZ_LEFT : (Y > 0 ? PTZ_LEFT_UP : PTZ_LEFT_DOWN);
            } else if (X > 0) {
                if (Y == 0) speed = std::abs(X);
                command = Y == 0 ? PTZ_RIGHT : (Y > 0 ? PTZ_RIGHT_UP : PTZ_RIGHT_DOWN);
            } else {
                speed = std::abs(Y);
                command = Y > 0 ? PTZ_UP : PTZ_DOWN;
            }
            // Sent again with every poll while the stick is deflected, which carries speed changes
            // to the camera.
            ch->PTZControl(command, kStart, 0, 0, speed);
            text = JoyText(fJoyOSDMove, X, Y, Z);
        } else if (R != 0) {
            // The twist axis counts only while the stick is centred; button 1 switches it from
            // zoom to focus.
            if (b1) {
                if (last != PTZ_FOCUS_NEAR && last != PTZ_FOCUS_FAR) stopLast();
                // Focus runs at a quarter of the twist: R -60 gives PTZ_FOCUS_FAR at speed 15.
                speed = std::abs(R) / 4;
                command = R > 0 ? PTZ_FOCUS_NEAR : PTZ_FOCUS_FAR;
                text = JoyText(fJoyOSDFocus, R);
            } else {
                if (last != PTZ_ZOOM_OUT && last != PTZ_ZOOM_IN) stopLast();
                speed = std::abs(R);
                command = R > 0 ? PTZ_ZOOM_OUT : PTZ_ZOOM_IN;
                text = JoyText(fJoyOSDZoom, R);
            }
            ch->PTZControl(command, kStart, 0, 0, speed);
        } else if (last != PTZ_NONE) {
            // One stop is enough, since this poll stores PTZ_NONE and the next one finds nothing
            // running.
            stopLast();
        }
        ch->SetOSDText(text);
    }
    // 4. this poll, also without a channel, so the button edges stay right
    fJoyState.X = X;
    fJoyState.Y = Y;
    fJoyState.Z = Z;
    fJoyState.R = R;
    fJoyState.Button1 = b1;
    fJoyState.Button2 = b2;
    fJoyState.Button3 = b3;
    // Becomes "last" in the next poll and is the command StopJoystickCommand ends.
    fJoyState.Command = command;
    fJoyState.Speed = speed;
    fJoyState.Changes = changes;
    return fJoystickChannel != nullptr;
}
