#include "core/TSchedule.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/TInterface.h"
#include "core/TSystemTimer.h"
#include "core/TTrace.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {

std::mutex gTextLock;
TSchedule::TMessageText gMessageText;

const char* const kReadRange = "Group Schedule read index out of range";
const char* const kWriteRange = "Group Schedule write index out of range";

std::string ScheduleSection(int i) { return rtl::Format("Schedule%.3d", i); }
std::string ChannelSection(int i) { return rtl::Format("Channel %.4d", i); }

// Reads of the live copy.
struct TLiveRead {
    TLiveRead() { TSchedule::LiveLock().BeginRead(); }
    ~TLiveRead() { TSchedule::LiveLock().EndRead(); }
};
struct TLiveWrite {
    TLiveWrite() { TSchedule::LiveLock().BeginWrite(); }
    ~TLiveWrite() { TSchedule::LiveLock().EndWrite(); }
};

}  // namespace

void TSchedule::SetMessageTextSource(TMessageText source) {
    std::lock_guard<std::mutex> g(gTextLock);
    gMessageText = std::move(source);
}

std::string TSchedule::MessageText(std::string_view key) {
    TMessageText fn;
    {
        std::lock_guard<std::mutex> g(gTextLock);
        fn = gMessageText;
    }
    if (fn) return fn(key);
    return gInterface ? gInterface->ReadMessageText(key) : std::string(key);
}

rtl::TMultiReadExclusiveWriteSynchronizer& TSchedule::LiveLock() {
    static rtl::TMultiReadExclusiveWriteSynchronizer lock;
    return lock;
}

void TSchedule::TScheduleSet::Clear() {
    Count = 0;
    for (auto& r : Records) r = TScheduleRecord{};
    RecAssign.fill(-1);
    PresAssign.fill(-1);
}

TSchedule::TSchedule() {
    fLive.Clear();
    fEdit.Clear();
    LoadSchedules();
}

void TSchedule::MakeBuiltIn(TScheduleRecord& r, const std::string& name, int16_t mode) {
    r = TScheduleRecord{};
    r.Name = rtl::Utf8Truncate(name, 255);
    r.Kind = SCHEDULE_RECORDING;
    r.TimeBefore = 5;
    r.TimeAfter = 10;
    r.EnableSound = 0;
    for (auto& day : r.TimeAxis) day.fill(mode);
}

bool TSchedule::ReadRecord(const std::string& section, TScheduleRecord& r) const {
    r = TScheduleRecord{};
    gMemRegistry->OpenKey(section);
    const std::string path = gMemRegistry->CurrentPath();
    r.Name = rtl::Utf8Truncate(gMemRegistry->ReadString(path, "Name", ""), 255);
    r.ID = gMemRegistry->ReadInteger(path, "ID", -1);
    r.Kind = gMemRegistry->ReadInteger(path, "Kind", 0);
    r.TimeBefore = gMemRegistry->ReadInteger(path, "TimeBefore", 5);
    r.TimeAfter = gMemRegistry->ReadInteger(path, "TimeAfter", 10);
    r.EnableSound = gMemRegistry->ReadBool(path, "EnableSound", false) ? 1 : 0;
    for (int d = 0; d < ScheduleDays; ++d) {
        uint8_t bytes[ScheduleSlots * 2];
        int got = 0;
        try {
            got = gMemRegistry->ReadBinaryData(path, rtl::Format("TimeAxis%d", d), sizeof(bytes), bytes);
        } catch (const rtl::Exception&) {
            got = 0;  // not hexadecimal: the day stays empty
        }
        if (got < static_cast<int>(sizeof(bytes))) continue;  // missing or short: slots 0
        for (int s = 0; s < ScheduleSlots; ++s)
            r.TimeAxis[d][s] = static_cast<int16_t>(bytes[2 * s] | (bytes[2 * s + 1] << 8));
    }
    return !r.Name.empty() && r.ID != -1;
}

void TSchedule::WriteRecord(const std::string& section, const TScheduleRecord& r) const {
    gMemRegistry->OpenKey(section);
    const std::string path = gMemRegistry->CurrentPath();
    gMemRegistry->WriteString(path, "Name", r.Name);
    gMemRegistry->WriteInteger(path, "ID", r.ID);
    gMemRegistry->WriteInteger(path, "Kind", r.Kind);
    gMemRegistry->WriteInteger(path, "TimeBefore", r.TimeBefore);
    gMemRegistry->WriteInteger(path, "TimeAfter", r.TimeAfter);
    gMemRegistry->WriteBool(path, "EnableSound", r.EnableSound != 0);
    for (int d = 0; d < ScheduleDays; ++d) {
        uint8_t bytes[ScheduleSlots * 2];
        for (int s = 0; s < ScheduleSlots; ++s) {
            auto v = static_cast<uint16_t>(r.TimeAxis[d][s]);
            bytes[2 * s] = static_cast<uint8_t>(v & 0xFF);
            bytes[2 * s + 1] = static_cast<uint8_t>(v >> 8);
        }
        gMemRegistry->WriteBinaryData(path, rtl::Format("TimeAxis%d", d), sizeof(bytes), bytes);
    }
}

// The older layout kept the channels' hardware identifiers as "ID%d" values of the section
// "Channels" and per-channel sections "Channels\Channel %.3d"; the identifiers move into the
// channel sections as "HID".
void TSchedule::MigrateChannels() {
    for (int i = 0; i < 1000; ++i) {
        std::string sub = rtl::Format("Channel %.3d", i);
        if (!gMemRegistry->KeyExists("Channels", sub)) break;
        gMemRegistry->EraseKey("Channels", sub);
    }
    for (int i = 0; i < MaxScheduleChannels; ++i) {
        std::string hid = gMemRegistry->ReadString("Channels", rtl::Format("ID%d", i), "");
        if (hid.empty()) break;
        gMemRegistry->WriteString(ChannelSection(i), "HID", hid);
    }
    if (gMemRegistry->KeyExists("Channels")) gMemRegistry->EraseKey("Channels");
    gMemRegistry->UpdateFile();
}

// Loading:
// 1. both copies are cleared;
// 2. when the sections of schedules 0 and 1 do not both exist (first start of this layout):
//    the two built-in schedules are made with new IDs, made live and saved, then the older
//    "Channels" layout is migrated;
// 3. the schedules are read into the edit copy from "Schedule000" upward while the section
//    exists, up to the first one with an empty name or no ID;
// 4. every channel section from "Channel 0000" up to the first missing one gives its
//    assignments by the IDs "SchID" and "SchIDPr" (unknown or negative: none);
// 5. the edit copy becomes the live copy.
bool TSchedule::LoadSchedules() {
    if (!gMemRegistry) return false;
    {
        TLiveWrite w;
        fLive.Clear();
    }
    fEdit.Clear();
    if (!gMemRegistry->KeyExists(ScheduleSection(0)) || !gMemRegistry->KeyExists(ScheduleSection(1))) {
        SnapshotSchedules(0);
        TScheduleRecord r;
        MakeBuiltIn(r, MessageText("ScheduleSysGroupCont"), RECMODE_CONTINUOUS);
        AddSchedule(r);
        MakeBuiltIn(r, MessageText("ScheduleSysGroupMotn"), RECMODE_MOTION);
        AddSchedule(r);
        SnapshotSchedules(1);
        SaveSchedules();
        MigrateChannels();
    }
    // The records read below replace what step 2 put into the edit copy (they include it).
    fEdit.Clear();
    for (int i = 0; i < MaxSchedules; ++i) {
        const std::string section = ScheduleSection(i);
        if (!gMemRegistry->KeyExists(section)) break;
        TScheduleRecord r;
        if (!ReadRecord(section, r)) break;
        fEdit.Records[fEdit.Count++] = r;
    }
    auto indexOf = [this](int32_t id) {
        if (id < 0) return -1;
        for (int i = 0; i < fEdit.Count; ++i)
            if (fEdit.Records[i].ID == id) return i;
        return -1;
    };
    for (int ch = 0; ch < MaxScheduleChannels; ++ch) {
        const std::string section = ChannelSection(ch);
        if (!gMemRegistry->KeyExists(section)) break;
        fEdit.RecAssign[ch] = indexOf(gMemRegistry->ReadInteger(section, "SchID", -1));
        fEdit.PresAssign[ch] = indexOf(gMemRegistry->ReadInteger(section, "SchIDPr", -1));
    }
    SnapshotSchedules(1);
    return fEdit.Count > 0;
}

int TSchedule::Count() const {
    TLiveRead r;
    return fLive.Count;
}

const TScheduleRecord* TSchedule::ScheduleInForce(int index) const {
    TLiveRead r;
    if (index < 0 || index >= fLive.Count) throw rtl::Exception(kReadRange);
    return &fLive.Records[index];
}

TScheduleRecord TSchedule::CopyInForce(int index) const {
    TLiveRead r;
    if (index < 0 || index >= fLive.Count) throw rtl::Exception(kReadRange);
    return fLive.Records[index];
}

void TSchedule::SlotOf(rtl::TDateTime dt, int& day, int& slot) {
    int h, n, s, ms;
    rtl::DecodeTime(dt, h, n, s, ms);
    day = rtl::DayOfWeek(dt) - 1;
    slot = (h * 60 + n) / 15;
}

int TSchedule::SlotValueAt(int channel, int kind, int16_t& value, rtl::TDateTime dt) const {
    value = 0;
    if (channel < 0 || channel >= MaxScheduleChannels || (kind != SCHEDULE_RECORDING && kind != SCHEDULE_PRESENTATION))
        return -1;
    TLiveRead r;
    int index = kind == SCHEDULE_RECORDING ? fLive.RecAssign[channel] : fLive.PresAssign[channel];
    if (index < 0 || index >= MaxSchedules) return -1;
    int day, slot;
    SlotOf(dt, day, slot);
    if (day < 0 || day >= ScheduleDays || slot < 0 || slot >= ScheduleSlots) return -1;
    value = fLive.Records[index].TimeAxis[day][slot];
    return index;
}

int16_t TSchedule::ReadSlot(const TScheduleRecord* record, int day, int slot) {
    if (!record || day < 0 || day >= ScheduleDays || slot < 0 || slot >= ScheduleSlots) return 0;
    TLiveRead r;
    return record->TimeAxis[day][slot];
}

int TSchedule::LiveAssignment(int channel, int kind) const {
    if (channel < 0 || channel >= MaxScheduleChannels) return -1;
    TLiveRead r;
    return kind == SCHEDULE_RECORDING ? fLive.RecAssign[channel] : fLive.PresAssign[channel];
}

// Saving: schedule i of the live copy goes to "Schedule%.3d" (sections at or beyond the
// count are erased); then every channel section from "Channel 0000" up to the first missing
// one gets "SchID" and "SchIDPr" (-1 for none); finally the file is saved.
bool TSchedule::SaveSchedules() {
    if (!gMemRegistry) return false;
    try {
        TLiveRead r;
        for (int i = 0; i < MaxSchedules; ++i) {
            const std::string section = ScheduleSection(i);
            if (i < fLive.Count)
                WriteRecord(section, fLive.Records[i]);
            else if (gMemRegistry->KeyExists(section))
                gMemRegistry->EraseKey(section);
        }
        auto idOf = [this](int32_t index) {
            return (index < 0 || index >= fLive.Count) ? -1 : fLive.Records[index].ID;
        };
        for (int ch = 0; ch < MaxScheduleChannels; ++ch) {
            const std::string section = ChannelSection(ch);
            if (!gMemRegistry->KeyExists(section)) break;
            gMemRegistry->WriteInteger(section, "SchID", idOf(fLive.RecAssign[ch]));
            gMemRegistry->WriteInteger(section, "SchIDPr", idOf(fLive.PresAssign[ch]));
        }
        return gMemRegistry->UpdateFile();
    } catch (const std::exception& e) {
        TraceFmt(1, "SaveSchedules failed: %s", e.what());
        return false;
    }
}

TScheduleRecord TSchedule::GetSchedule(int index) const {
    if (index < 0 || index >= fEdit.Count) throw rtl::Exception(kReadRange);
    return fEdit.Records[index];
}

void TSchedule::SetSchedule(int index, const TScheduleRecord& record) {
    if (index < 0 || index >= fEdit.Count) throw rtl::Exception(kWriteRange);
    TScheduleRecord& stored = fEdit.Records[index];
    const int32_t keep = stored.ID;
    stored = record;
    stored.Name = rtl::Utf8Truncate(record.Name, 255);
    if (keep != 0) stored.ID = keep;
}

bool TSchedule::IdUsed(int32_t id) const {
    TLiveRead r;
    for (const auto& rec : fLive.Records)
        if (rec.ID == id) return true;
    for (const auto& rec : fEdit.Records)
        if (rec.ID == id) return true;
    return false;
}

int32_t TSchedule::NewID() const {
    // The DOS date-time changes every two seconds; a value in use waits for the clock. A clock
    // that does not move (a stopped test clock) must not hang the caller: after about 2.5
    // seconds of waiting the next free value above the current one is taken.
    // Only positive values are valid: the channel sections and the loading take a value <= 0
    // as "no schedule", and from the year 2044 on the DOS date-time has its top bit set (a
    // negative 32-bit value). A clock outside 1980..2043 does not come back within seconds,
    // so it takes the next free value above 1980-01-01 at once.
    uint32_t candidate = 0;
    bool clockValid = false;
    for (int attempt = 0; attempt < 250; ++attempt) {
        candidate = rtl::DateTimeToFileDate(GetNow());
        auto id = static_cast<int32_t>(candidate);
        clockValid = id > 0;
        if (!clockValid) break;
        if (!IdUsed(id)) return id;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!clockValid) candidate = rtl::DateTimeToFileDate(rtl::EncodeDate(1980, 1, 1));
    for (;;) {
        ++candidate;
        auto id = static_cast<int32_t>(candidate);
        if (id > 0 && !IdUsed(id)) return id;
    }
}

int TSchedule::AddSchedule(TScheduleRecord& record) {
    if (fEdit.Count >= MaxSchedules) return -1;
    if (record.ID == 0) record.ID = NewID();
    record.Name = rtl::Utf8Truncate(record.Name, 255);
    fEdit.Records[fEdit.Count] = record;
    return fEdit.Count++;
}

bool TSchedule::DeleteSchedule(int index) {
    if (index <= 1 || index >= fEdit.Count || index >= MaxSchedules) return false;
    for (int ch = 0; ch < MaxScheduleChannels; ++ch)
        if (fEdit.RecAssign[ch] == index || fEdit.PresAssign[ch] == index) return false;
    for (int i = index; i + 1 < fEdit.Count; ++i) fEdit.Records[i] = fEdit.Records[i + 1];
    fEdit.Records[fEdit.Count - 1] = TScheduleRecord{};
    for (int ch = 0; ch < MaxScheduleChannels; ++ch) {
        if (fEdit.RecAssign[ch] > index) --fEdit.RecAssign[ch];
        if (fEdit.PresAssign[ch] > index) --fEdit.PresAssign[ch];
    }
    --fEdit.Count;
    return true;
}

void TSchedule::SetSlots(TScheduleRecord& record, TRect rect, int16_t value) {
    auto clamp = [](int32_t v, int32_t hi) { return std::clamp<int32_t>(v, 0, hi); };
    int32_t l = clamp(rect.Left, ScheduleSlots - 1), r = clamp(rect.Right, ScheduleSlots - 1);
    int32_t t = clamp(rect.Top, ScheduleDays - 1), b = clamp(rect.Bottom, ScheduleDays - 1);
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    for (int d = t; d <= b; ++d)
        for (int s = l; s <= r; ++s) record.TimeAxis[d][s] = value;
}

void TSchedule::AssignChannel(int channel, int index, int kind) {
    if (channel < 0 || channel >= MaxScheduleChannels || index < -1 || index >= fEdit.Count) return;
    if (index >= 0)
        kind = fEdit.Records[index].Kind == SCHEDULE_RECORDING ? SCHEDULE_RECORDING : SCHEDULE_PRESENTATION;
    if (kind == SCHEDULE_RECORDING)
        fEdit.RecAssign[channel] = index;
    else
        fEdit.PresAssign[channel] = index;
}

int TSchedule::EditAssignment(int channel, int kind) const {
    if (channel < 0 || channel >= MaxScheduleChannels) return -1;
    return kind == SCHEDULE_RECORDING ? fEdit.RecAssign[channel] : fEdit.PresAssign[channel];
}

int TSchedule::FillScheduleList(TScheduleListView* list, int kind) const {
    if (list) list->BeginFill();
    int listed = 0;
    for (int i = 0; i < fEdit.Count; ++i) {
        if (kind != -1 && fEdit.Records[i].Kind != kind) continue;
        if (list) list->AddItem(fEdit.Records[i].Name, false, i);
        ++listed;
    }
    if (list) {
        list->SelectItem(listed > 0 ? 0 : -1);
        list->EndFill();
    }
    return listed;
}

// A channel section is listed when it is assigned to the schedule (checked), or with
// includeFree when it has no schedule of that kind. A section with a "SysName" is listed
// only while that channel is in the channel list, unless showInactive; one without a
// "SysName" only with showUndefined, under the undefined-channel text.
int TSchedule::FillChannelList(int index, TScheduleListView* list, bool showInactive, bool showUndefined,
                               bool includeFree) const {
    const std::string undefined = MessageText("DlgSysSetSct_UnDefChannel");
    const int kind = (index >= 0 && index < fEdit.Count && fEdit.Records[index].Kind != SCHEDULE_RECORDING)
                         ? SCHEDULE_PRESENTATION
                         : SCHEDULE_RECORDING;
    if (list) list->BeginFill();
    int assigned = 0;
    if (gMemRegistry) {
        for (int ch = 0; ch < MaxScheduleChannels; ++ch) {
            const std::string section = ChannelSection(ch);
            if (!gMemRegistry->KeyExists(section)) break;
            const int c = kind == SCHEDULE_RECORDING ? fEdit.RecAssign[ch] : fEdit.PresAssign[ch];
            const bool mine = index >= 0 && c == index;
            if (mine) ++assigned;
            if (!list || !(mine || (includeFree && c == -1))) continue;
            const std::string sysName = gMemRegistry->ReadString(section, "SysName", "");
            if (!sysName.empty()) {
                if (!showInactive && !(fChannelPresent && fChannelPresent(sysName))) continue;
                list->AddItem(sysName, mine, ch);
            } else if (showUndefined) {
                list->AddItem(undefined, mine, ch);
            }
        }
    }
    if (list) list->EndFill();
    return assigned;
}

void TSchedule::SnapshotSchedules(int mode) {
    if (mode == 0) {
        TLiveRead r;
        fEdit = fLive;
    } else if (mode == 1) {
        TLiveWrite w;
        fLive = fEdit;
    }
}

bool TSchedule::IsModified() const {
    TLiveRead r;
    return !(fLive == fEdit);
}
