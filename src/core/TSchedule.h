// TSchedule: up to 16 weekly schedules of 7 days x 96 quarter-hour slots and the assignment
// of every channel (by its settings number) to one recording and one presentation schedule.
//
// Two complete copies are kept: the live copy, read by the recording pass, the presentation
// engine and the channels, and the edit copy, changed by the setup dialogs and then made the
// live copy with SnapshotSchedules(1).
//
// Threads: the live copy is read per frame by recording and device threads while the main
// thread may replace it. Every read of the live copy (ScheduleInForce's copy, SlotValueAt,
// ReadSlot, IsModified, SaveSchedules) takes LiveLock() for reading; every write of it
// (SnapshotSchedules(1), loading) takes it for writing. The records of both copies live in
// fixed arrays inside the object, so a record pointer handed out by ScheduleInForce stays
// valid (and names the same slot) for the object's life. The edit copy belongs to the main
// thread.
//
// Settings: "Schedule%.3d" per schedule of the live copy ("Name", "ID", "Kind",
// "TimeBefore", "TimeAfter", "EnableSound", "TimeAxis0".."TimeAxis6" as 192 bytes of
// little-endian 16-bit slot values each) and "SchID" / "SchIDPr" (the schedule's ID, -1 for
// none) in every channel section "Channel %.4d".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/TTerMemRegistry.h"
#include "core/TerTypeConst.h"
#include "platform/rtl/TDateTime.h"
#include "platform/rtl/TMultiReadExclusiveWriteSynchronizer.h"

constexpr int MaxSchedules = 16;
constexpr int MaxScheduleChannels = 2048;
constexpr int ScheduleDays = 7;
constexpr int ScheduleSlots = 96;

// Schedule kinds ("Kind"): recording schedules; any other value is a presentation schedule.
constexpr int32_t SCHEDULE_RECORDING = 0;
constexpr int32_t SCHEDULE_PRESENTATION = 1;

// One weekly schedule. Slot values of a recording schedule are record-mode bits (RECMODE_*,
// 0 = no recording); those of a presentation schedule are presentation flags.
struct TScheduleRecord {
    std::string Name;                   // up to 255 bytes
    int32_t ID = 0;                     // unique; what the channel sections store
    int32_t Kind = SCHEDULE_RECORDING;  // SCHEDULE_RECORDING, else a presentation schedule
    int32_t TimeBefore = 0;             // seconds recorded before an event
    int32_t TimeAfter = 0;              // seconds recorded after an event
    uint8_t EnableSound = 0;
    // Day 0 is Sunday .. day 6 Saturday; slot s covers minutes 15*s .. 15*s+14.
    std::array<std::array<int16_t, ScheduleSlots>, ScheduleDays> TimeAxis{};

    bool operator==(const TScheduleRecord&) const = default;
};

// What the schedule lists are filled into (a list view of the setup pages; tests fake it).
class TScheduleListView {
public:
    virtual ~TScheduleListView() = default;
    // Detaches the change handler and removes every item.
    virtual void BeginFill() = 0;
    // Appends an item with its caption, check mark and data value.
    virtual void AddItem(const std::string& caption, bool checked, int32_t data) = 0;
    // Selects the item at index (-1: none).
    virtual void SelectItem(int index) = 0;
    // Re-attaches the change handler.
    virtual void EndFill() = 0;
};

class TSchedule {
public:
    // Language texts by key of the "Messages" section (the built-in schedule names and the
    // undefined-channel caption): the installed source, else gInterface's message texts,
    // else (no language object) the key itself.
    using TMessageText = std::function<std::string(std::string_view key)>;
    static void SetMessageTextSource(TMessageText source);
    static std::string MessageText(std::string_view key);

    // Whether a channel with this system name is in the current channel list (used by
    // FillChannelList to tell inactive channels). Without one no channel counts as present.
    using TChannelPresent = std::function<bool(const std::string& sysName)>;
    void SetChannelPresentQuery(TChannelPresent query) { fChannelPresent = std::move(query); }

    // Loads itself from the settings store (LoadSchedules).
    TSchedule();
    TSchedule(const TSchedule&) = delete;
    TSchedule& operator=(const TSchedule&) = delete;

    // Clears both copies and loads them from the settings (see the .cpp for the steps):
    // on a first start the two built-in schedules are made and saved and the older
    // "Channels" layout is migrated. True when at least one schedule exists.
    bool LoadSchedules();

    // --- Live copy -------------------------------------------------------------------------
    int Count() const;
    // The record in place; raises rtl::Exception "Group Schedule read index out of range"
    // for an index outside 0..Count()-1. Read its slots through ReadSlot (or copy it with
    // CopyInForce) from threads other than the main thread.
    const TScheduleRecord* ScheduleInForce(int index) const;
    // A copy of a live record taken under the read lock (same range check).
    TScheduleRecord CopyInForce(int index) const;
    // The slot value of the channel's schedule of that kind (0 recording, 1 presentation) at
    // the date-time; returns the schedule index, or -1 with value 0 when the channel number,
    // the kind or its assignment is out of range.
    int SlotValueAt(int channel, int kind, int16_t& value, rtl::TDateTime dt) const;
    // One slot of a live record under the read lock (0 for nil or out-of-range day/slot).
    static int16_t ReadSlot(const TScheduleRecord* record, int day, int slot);
    // Day (0 = Sunday) and slot (minute of day div 15) of a date-time.
    static void SlotOf(rtl::TDateTime dt, int& day, int& slot);
    // The lock that guards every live copy.
    static rtl::TMultiReadExclusiveWriteSynchronizer& LiveLock();
    // Writes the live copy to the settings (see the .cpp); false on any failure.
    bool SaveSchedules();
    // Live assignment of a channel (-1 none; -1 for a number out of range).
    int LiveAssignment(int channel, int kind) const;

    // --- Edit copy -------------------------------------------------------------------------
    int EditCount() const { return fEdit.Count; }
    // A copy; raises rtl::Exception "Group Schedule read index out of range".
    TScheduleRecord GetSchedule(int index) const;
    // Replaces the record (a stored non-zero ID stays); raises rtl::Exception
    // "Group Schedule write index out of range".
    void SetSchedule(int index, const TScheduleRecord& record);
    // Appends the record (a zero ID gets a new one, also in the caller's record); the new
    // index, or -1 when 16 schedules exist.
    int AddSchedule(TScheduleRecord& record);
    // Refuses the built-ins (0, 1), an index outside 0..EditCount()-1 and a schedule any
    // channel uses; otherwise removes it and lowers the later assignments so every channel
    // keeps its schedule.
    bool DeleteSchedule(int index);
    // Sets every slot of the rectangle (Left..Right slots, Top..Bottom days, bounds included,
    // clamped and ordered) to value.
    static void SetSlots(TScheduleRecord& record, TRect rect, int16_t value);
    // Assigns the channel to the schedule (-1 takes it out of the kind's assignment). A
    // schedule index always goes to the assignment of that schedule's own Kind. Ignored
    // unless channel is 0..2047 and index -1..EditCount()-1.
    void AssignChannel(int channel, int index, int kind);
    // Edit assignment of a channel (-1 none; -1 for a number out of range).
    int EditAssignment(int channel, int kind) const;
    // Lists the schedules whose Kind equals kind (all for -1): caption the name, data the
    // index; selects the first. Returns how many were listed. list may be nil.
    int FillScheduleList(TScheduleListView* list, int kind) const;
    // Lists the channel sections for the schedule (see the .cpp); returns how many channel
    // sections are assigned to it, listed or not. list may be nil.
    int FillChannelList(int index, TScheduleListView* list, bool showInactive, bool showUndefined,
                        bool includeFree) const;

    // --- Copy and compare ------------------------------------------------------------------
    // 0: live copy into the edit copy; 1: edit copy becomes the live copy.
    void SnapshotSchedules(int mode);
    bool IsModified() const;

    // A new unique ID: the current local time as a DOS date-time, drawn again until it is
    // valid (positive) and differs from the ID of every stored record of both copies.
    int32_t NewID() const;

private:
    struct TScheduleSet {
        int32_t Count = 0;
        std::array<TScheduleRecord, MaxSchedules> Records{};
        std::array<int32_t, MaxScheduleChannels> RecAssign{};
        std::array<int32_t, MaxScheduleChannels> PresAssign{};
        void Clear();
        bool operator==(const TScheduleSet&) const = default;
    };
    static void MakeBuiltIn(TScheduleRecord& r, const std::string& name, int16_t mode);
    bool ReadRecord(const std::string& section, TScheduleRecord& r) const;
    void WriteRecord(const std::string& section, const TScheduleRecord& r) const;
    void MigrateChannels();
    bool IdUsed(int32_t id) const;

    TScheduleSet fLive;
    TScheduleSet fEdit;
    TChannelPresent fChannelPresent;
};
