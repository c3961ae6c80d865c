#include "channels/TEventControl.h"

#include <algorithm>
#include <climits>
#include <mutex>

#include "channels/SysHardware.h"
#include "channels/TVAC_Abstract.h"

namespace {
using TGuard = std::lock_guard<TMyCriticalSection>;
constexpr uint32_t kClearBit = 0x80000000u;

// A source whose events are never closed (its channel records without that event in its
// schedule, or not at all) counts on for as long as the station runs. Before a counter would
// pass the 32-bit range both are lowered by the events they share, which keeps every answer
// the counters give: the open count, whether every begun event ended, whether any ended.
// Begins without any end stop counting at the top of the range.
void KeepInRange(int32_t& begun, int32_t& ended) {
    if (begun < INT32_MAX && ended < INT32_MAX) return;
    const int32_t shared = std::min(begun, ended);
    if (shared > 1) {
        begun -= shared - 1;
        ended -= shared - 1;
    }
}
}  // namespace

TEventControl::TEventControl(TVAC_Abstract* Owner) : fOwner(Owner) {
    fBit = 0;
    ResetCounters();
    SetEnabled(false);
}

TEventControl::~TEventControl() {
    // A subclass that overrides SetEnabled disables itself in its own destructor.
    TEventControl::SetEnabled(false);
}

void TEventControl::SetEnabled(bool Enabled) {
    // The bit is cleared under the lock, so a begin that was counted just before cannot
    // set it again afterwards (begins and ends test the flag under the same lock).
    TGuard g(EventLock());
    fEnabled.store(Enabled ? 1 : 0);
    if (!Enabled) SetChannelBit(false);
}

bool TEventControl::ResetCounters() {
    const bool was = Enabled();
    {
        TGuard g(EventLock());
        fBegun = 0;
        fEnded = 0;
        fFirstTime = 0;
        fLastTime = 0;
        fHoldUntil = 0;
        SetChannelBit(false);
    }
    return was;
}

void TEventControl::SetChannelBit(bool On) {
    if (!fOwner || fBit == 0) return;
    fOwner->SetEventBit(On ? fBit : (fBit | kClearBit));
}

bool TEventControl::IsActive() {
    // The bit is written under the lock too: written after it, a stale answer could undo the
    // bit that a begin or end on another thread set meanwhile.
    TGuard g(EventLock());
    const bool active = Enabled() && fEnded < fBegun;
    SetChannelBit(active);
    return active;
}

bool TEventControl::IsFinished() {
    if (!Enabled()) return false;
    TGuard g(EventLock());
    return fEnded > 0 && fEnded == fBegun;
}

bool TEventControl::InHoldTime(rtl::TDateTime Time) {
    if (!Enabled()) return false;
    TGuard g(EventLock());
    const bool hold = fEnded >= fBegun && Time != 0 && Time < fHoldUntil;
    if (!hold) fHoldUntil = 0;
    return hold;
}

bool TEventControl::CloseEvent(double Seconds) {
    if (!Enabled()) return false;
    TGuard g(EventLock());
    const bool ended = fEnded > 0;
    if (ended) {
        const rtl::TDateTime holdEnd =
            rtl::MsToDateTime(rtl::DateTimeToMs(fLastTime) + rtl::Round(Seconds * 1000.0));
        const int32_t open = fBegun > fEnded ? fBegun - fEnded : 0;
        ResetCounters();
        fHoldUntil = holdEnd;
        fBegun = open;
    }
    return ended;
}

bool TEventControl::BeginEvent(rtl::TDateTime Time) {
    TGuard g(EventLock());
    if (!Enabled()) return false;
    if (fBegun == 0) fFirstTime = Time;
    if (Time > fLastTime) fLastTime = Time;
    KeepInRange(fBegun, fEnded);
    if (fBegun < INT32_MAX) ++fBegun;
    SetChannelBit(true);
    return true;
}

bool TEventControl::EndEvent(rtl::TDateTime Time) {
    TGuard g(EventLock());
    if (!Enabled()) return false;
    KeepInRange(fBegun, fEnded);
    if (fEnded < INT32_MAX) ++fEnded;
    fLastTime = Time;
    if (fBegun < fEnded) {
        fFirstTime = Time;
        fBegun = fEnded;
    }
    if (IsFinished()) SetChannelBit(false);
    return true;
}

bool TEventMotion::ReportMotion(bool Moving, rtl::TDateTime Time) {
    TGuard g(EventLock());
    if (!Enabled()) return false;
    if (Moving == fReportsMotion) return true;
    fReportsMotion = Moving;
    return Moving ? BeginEvent(Time) : EndEvent(Time);
}

bool TEventMotion::ReportsMotion() const {
    TGuard g(EventLock());
    return fReportsMotion;
}

int32_t TEventControl::Begun() const {
    TGuard g(EventLock());
    return fBegun;
}

int32_t TEventControl::Ended() const {
    TGuard g(EventLock());
    return fEnded;
}

rtl::TDateTime TEventControl::FirstTime() const {
    TGuard g(EventLock());
    return fFirstTime;
}

rtl::TDateTime TEventControl::LastTime() const {
    TGuard g(EventLock());
    return fLastTime;
}

rtl::TDateTime TEventControl::HoldUntil() const {
    TGuard g(EventLock());
    return fHoldUntil;
}

TEventMotion::TEventMotion(TVAC_Abstract* Owner) : TEventControl(Owner) { fBit = kBit; }
TEventAlarm::TEventAlarm(TVAC_Abstract* Owner) : TEventControl(Owner) { fBit = kBit; }
TEventManual::TEventManual(TVAC_Abstract* Owner) : TEventControl(Owner) { fBit = kBit; }
