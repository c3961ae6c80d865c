// The event sources of a channel: board or device motion (TEventMotion), alarm input
// (TEventAlarm), operator recording (TEventManual) and software motion detection
// (TEventMotionSoft, in TEventMotionSoft.h).
//
// A source counts events that began and ended, keeps the first and last event time and a
// hold-until time, and mirrors whether an event is active into one bit of its channel's
// state word (TVAC_Abstract::SetEventBit).
//
// Who calls what: capture boards and IP devices begin and end events (BeginEvent, EndEvent,
// from their callback threads); the archive engine's recording pass asks IsActive,
// IsFinished and InHoldTime, closes events with CloseEvent and keeps the manual source in
// step with the operator's switch.
//
// Locking: every read-modify-write of counters and times happens under the re-entrant
// "GlobalEventLockData" (EventLock(), SysHardware.h), the innermost lock of the station; the
// operations call each other while holding it. The channel bit is written through
// SetEventBit, which needs no lock. The enabled flag is atomic.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/rtl/TDateTime.h"

class TVAC_Abstract;

class TEventControl {
public:
    // Owner: the channel (may be nil in tests of the counters alone). Counters reset, source
    // disabled, no channel bit.
    explicit TEventControl(TVAC_Abstract* Owner);
    // Disables the source (clearing its channel bit).
    virtual ~TEventControl();
    TEventControl(const TEventControl&) = delete;
    TEventControl& operator=(const TEventControl&) = delete;

    // Under the lock stores the flag; disabling clears the channel bit. Counters stay.
    virtual void SetEnabled(bool Enabled);

    // Under the lock: counters and times 0, channel bit cleared. Returns the enabled flag.
    bool ResetCounters();
    // The channel's SetEventBit with fBit (On) or with fBit and the high bit (clear).
    void SetChannelBit(bool On);
    // Disabled: False. Else True while more events began than ended. The channel bit is
    // then set to the result.
    bool IsActive();
    // Disabled: False. Else True when events ended and every begun one ended.
    bool IsFinished();
    // Disabled: False. Else True when no event is open, Time is not 0 and Time lies before
    // the hold end; a False answer clears the hold end.
    bool InHoldTime(rtl::TDateTime Time);
    // Disabled: False. Else, when events ended: opens the hold window fLastTime + Seconds,
    // resets the counters (clearing the bit) and keeps the still-open events as begun.
    // Returns whether events had ended.
    bool CloseEvent(double Seconds);
    // Counts a begun event (first and latest time, channel bit set). Returns the enabled
    // flag; a disabled source changes nothing.
    bool BeginEvent(rtl::TDateTime Time);
    // Counts an ended event; an end without a begin counts as a begun and ended event. The
    // channel bit is cleared once every begun event ended. Returns the enabled flag.
    bool EndEvent(rtl::TDateTime Time);

    // Reads (each under the lock).
    bool Enabled() const { return fEnabled.load() != 0; }
    int32_t Begun() const;
    int32_t Ended() const;
    rtl::TDateTime FirstTime() const;
    rtl::TDateTime LastTime() const;
    rtl::TDateTime HoldUntil() const;
    uint32_t Bit() const { return fBit; }
    TVAC_Abstract* Owner() const { return fOwner; }

protected:
    TVAC_Abstract* const fOwner;
    std::atomic<uint8_t> fEnabled{0};
    int32_t fBegun = 0;
    int32_t fEnded = 0;
    rtl::TDateTime fFirstTime = 0;
    rtl::TDateTime fLastTime = 0;
    rtl::TDateTime fHoldUntil = 0;
    uint32_t fBit = 0;  // set by the subclass constructor
};

// The last motion record of a capture board (written by the board stream reader).
// Motion packet formats of the boards, with their numbers (TMotionGrid::Mode).
constexpr uint8_t MOTION_PACKET_NONE = 0;
constexpr uint8_t MOTION_PACKET_HE = 1;  // HighEasy: one 16-bit value per cell
constexpr uint8_t MOTION_PACKET_HW = 2;  // Hawell or Hikvision

struct TMotionGrid {
    uint8_t Mode = MOTION_PACKET_NONE;
    int32_t Columns = 0;
    int32_t Rows = 0;
    std::array<uint64_t, 64> RowMask{};  // bit c of row r: column c shows motion
};

// Board or device motion; state bit $10000.
class TEventMotion : public TEventControl {
public:
    static constexpr uint32_t kBit = 0x10000;
    explicit TEventMotion(TVAC_Abstract* Owner);

    // Detection grid, set by the channel's InitMotionParams: cell size in pixels and grid
    // size (at most 64 x 64).
    int32_t fCellWidth = 0;
    int32_t fCellHeight = 0;
    int32_t fColumns = 0;
    int32_t fRows = 0;
    // Detection area: bit c of row r set = cell (c, r) belongs to it.
    std::array<uint64_t, 64> fAreaMask{};
    TMotionGrid fMotionGrid;

    // One motion report of the channel's board, one a packet: the first report with motion
    // begins one event, the first quiet report after it ends that event; reports that repeat
    // the present state count nothing, so the event ends with the motion. Returns the
    // enabled flag.
    bool ReportMotion(bool Moving, rtl::TDateTime Time);
    bool ReportsMotion() const;

private:
    bool fReportsMotion = false;  // under the event lock
};

// Alarm input; state bit $20000.
class TEventAlarm : public TEventControl {
public:
    static constexpr uint32_t kBit = 0x20000;
    explicit TEventAlarm(TVAC_Abstract* Owner);
};

// Operator recording; state bit $40000.
class TEventManual : public TEventControl {
public:
    static constexpr uint32_t kBit = 0x40000;
    explicit TEventManual(TVAC_Abstract* Owner);
};
