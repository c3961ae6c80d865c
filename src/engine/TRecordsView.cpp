// TRecordsView: the channels of the view and their record lists.
#include "engine/TRecordsView.h"

#include <algorithm>
#include <cstring>

#include "core/TTrace.h"
#include "engine/RecordsViewTime.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

using namespace rtl;
using namespace recview;

// Open-addressing index of a slot's entries over every field the duplicate check compares
// (the name over its whole storage): 0 is an empty cell; otherwise the low 13 bits hold
// n + 1 for entry n and the high 3 bits the top of its hash, so most probes need not look
// at the entry. 32 KiB a slot: the slot being loaded stays in the cache.
struct TRecordsView::THashIndex {
    // Cell numbers are cut out with kCells - 1, so the size must stay a power of two. At most
    // 8,000 of the 16,384 cells are ever taken, so the probe loops, which end at an empty cell,
    // always find one.
    static constexpr uint32_t kCells = 16384;  // a power of two above twice 8,001
    static constexpr uint16_t kIndexMask = 0x1FFF;
    static_assert(kDayRecEntries < kIndexMask);
    std::array<uint16_t, kCells> Cells{};
};

namespace {
// Moves the top three bits of the hash into bits 13 to 15: top bits 101 give 0xA000. The tag may
// be 0, yet a used cell is never 0 because its low bits hold n + 1.
uint16_t Tag(uint64_t h) { return static_cast<uint16_t>((h >> 61) << 13); }
}  // namespace

namespace {

uint64_t Word(double v) {
    uint64_t w;
    std::memcpy(&w, &v, 8);
    return w;
}

// Mixes 64-bit words so that every input bit reaches the low bits the table uses.
uint64_t Mix(uint64_t h, uint64_t w) {
    // The multiplication carries bits only upwards, so the shift afterwards brings the high half
    // back down to where the cell number is taken.
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 31);
}

uint64_t HashEntry(const TRecordEntry& e) {
    uint64_t h = Mix(e.Kind, Word(e.Begin));
    h = Mix(h, Word(e.End));
    h = Mix(h, e.Size);
    const std::string_view name = e.Name.View();
    size_t i = 0;
    for (; i + 8 <= name.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, name.data() + i, 8);
        h = Mix(h, w);
    }
    // The last 0 to 7 bytes are shifted in behind the length. A name view of 11 bytes gives one
    // full word, then 11 followed by the three remaining bytes.
    uint64_t w = name.size();
    for (; i < name.size(); ++i) w = (w << 8) | static_cast<unsigned char>(name[i]);
    h = Mix(h, w);
    // The final mix of splitmix64.
    h ^= h >> 30;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    return h ^ (h >> 31);
}

}  // namespace

TRecordsView::TRecordsView(const TRecordsViewArgs& Args)
    : fSystem(Args.System),
      fSkin(Args.Skin),
      fScreens(Args.Screens),
      fPanels(Args.Panels),
      fFont(Args.Font),
      fChannelRec(std::make_unique<std::array<TDayRecInfo, kRecordsViewSlots>>()),
      fIndex(std::make_unique<THashIndex[]>(kRecordsViewSlots)),
      fTimes(std::make_unique<TSlotTimes[]>(kRecordsViewSlots)) {
    // Interval 0 is what TimerEnabled reads as off; setting it here does not start the timer.
    fTimer.setInterval(0);
    fTimer.setSingleShot(false);
    QObject::connect(&fTimer, &QTimer::timeout, [this] {
        // Nothing leaves a timer event: a failure stops the timer and is traced.
        try {
            TimerTick();
        } catch (const std::exception& e) {
            SetTimerEnabled(false);
            TraceLine(0, "TRecordsView.PlayTick", e.what());
        }
    });
}

TRecordsView::~TRecordsView() {
    fTimer.stop();
    // The panels go with the view: no channel may go on playing into one.
    for (int s = 0; s < fCount; ++s) {
        TVAC_Abstract* ch = ChannelAt((*fChannelRec)[static_cast<size_t>(s)].Channel);
        // States above rvStopped are playing, paused and stepping. This must happen here in the
        // destructor body, because the panels are destroyed with the members right after it.
        if (ch && ch->fPlayState > rvStopped) ch->PlayBackStop(true);
    }
    if (fHost) fHost->SetEvents(nullptr);
    fHost = nullptr;
    fEnlarged = nullptr;
}

// Null stands for no system, an empty slot's -1 or a place past the end of the channel list, so
// callers test the result before using it.
TVAC_Abstract* TRecordsView::ChannelAt(int32_t Place) const {
    if (!fSystem || Place < 0 || Place >= fSystem->ChannelCount()) return nullptr;
    return fSystem->Channel(Place);
}

const TDayRecInfo* TRecordsView::Slot(int s) const {
    return s >= 0 && s < kRecordsViewSlots ? &(*fChannelRec)[static_cast<size_t>(s)] : nullptr;
}

// The test against fCount matters for Place -1: unused slots hold -1 as their channel and would
// otherwise match.
int TRecordsView::FindChannelSlot(int32_t Place) const {
    for (int s = kRecordsViewSlots - 1; s >= 0; --s)
        if ((*fChannelRec)[static_cast<size_t>(s)].Channel == Place && s < fCount) return s;
    return -1;
}

// Entries, index and cached times are emptied together, since the index cells point into the
// entries. Channel, Caption, Panel and Sorted are left to the caller, which lets the panel survive
// for the next channel.
void TRecordsView::ClearSlot(int s) {
    TDayRecInfo& r = (*fChannelRec)[static_cast<size_t>(s)];
    r.Count = 0;
    r.Entries.fill(TRecordEntry{});
    r.PlayingChannel = nullptr;
    r.Position = 0;
    r.SpeedStep = 0;
    fIndex[static_cast<size_t>(s)].Cells.fill(0);
    fTimes[static_cast<size_t>(s)].Valid = false;
}

const TRecordsView::TSlotTimes& TRecordsView::SlotTimes(int s) {
    // Sorting comes before the Valid test because it can reorder entries, shorten their ends and
    // drop Valid. Only the first Count places of the cache are filled, so readers must stop at
    // Count.
    SortRecords(s);
    TSlotTimes& t = fTimes[static_cast<size_t>(s)];
    if (!t.Valid) {
        const TDayRecInfo& r = (*fChannelRec)[static_cast<size_t>(s)];
        for (int i = 0; i < r.Count; ++i) {
            t.BeginMs[static_cast<size_t>(i)] = MsQuick(r.Entries[static_cast<size_t>(i)].Begin);
            t.EndMs[static_cast<size_t>(i)] = MsQuick(r.Entries[static_cast<size_t>(i)].End);
            t.Kind[static_cast<size_t>(i)] = r.Entries[static_cast<size_t>(i)].Kind;
        }
        t.Valid = true;
    }
    return t;
}

// Returns Place both for a new channel and for one already present, whose caption is then not
// changed either. A negative place or a seventeenth channel gives -1.
int32_t TRecordsView::AddChannel(int32_t Place, const std::string& Caption) {
    int s = FindChannelSlot(Place);
    if (s >= 0) return Place;  // present: its list stays
    if (Place < 0 || fCount >= kRecordsViewSlots) return -1;
    s = fCount++;
    TDayRecInfo& r = (*fChannelRec)[static_cast<size_t>(s)];
    // A slot freed by RemoveChannel still owns a panel, so the factory is asked only when the slot
    // has none.
    if (!r.Panel && fPanels) r.Panel = fPanels->CreatePanel(this);
    r.Channel = Place;
    r.Sorted = true;
    r.Caption = Caption;
    ClearSlot(s);
    if (r.Panel) {
        r.Panel->SetVisible(false);
        r.Panel->SetTag(kRecordsPanelTag);
        r.Panel->SetText(Caption);
        r.Panel->SetHost(fHost);
    }
    fEnlarged = nullptr;
    if (fCount == 1) fActive = Place;
    return Place;
}

bool TRecordsView::RemoveChannel(int32_t Place) {
    const int s = FindChannelSlot(Place);
    if (s < 0) return false;
    if (fActive == Place) {
        fActive = -1;
        ArrangePanels();
    }
    auto& rec = *fChannelRec;
    // The panel is taken out first, because moving the next slot over this one would destroy it.
    // With four channels, removing slot 1 moves slots 2 and 3 down, and slot 3 receives the
    // removed channel's panel for reuse.
    std::unique_ptr<TRecordsPanel> panel = std::move(rec[static_cast<size_t>(s)].Panel);
    for (int i = s; i + 1 < fCount; ++i) {
        rec[static_cast<size_t>(i)] = std::move(rec[static_cast<size_t>(i + 1)]);
        // Index cells hold entry numbers within a slot, not slot numbers, so a plain copy stays
        // right after the move. The cached times are only marked stale and are refilled on demand.
        fIndex[static_cast<size_t>(i)] = fIndex[static_cast<size_t>(i + 1)];
        fTimes[static_cast<size_t>(i)].Valid = false;
    }
    const int last = fCount - 1;
    --fCount;
    TDayRecInfo& freed = rec[static_cast<size_t>(last)];
    freed.Channel = -1;
    freed.Sorted = false;
    freed.Caption.clear();
    ClearSlot(last);
    if (panel) {
        panel->SetVisible(false);
        panel->SetHost(nullptr);
        if (fEnlarged == panel.get()) fEnlarged = nullptr;
    }
    freed.Panel = std::move(panel);
    // The removed channel may have held the earliest or latest record, and the range kept by
    // AddRecordInfo can only grow, so it is computed afresh.
    UpdateRecordsRange();
    if (fCount == 0) fPlayState = rvNoRecords;
    else if (fCount == 1) fActive = rec[0].Channel;
    return true;
}

int32_t TRecordsView::GetRecordCount(int32_t Place) const {
    const int s = FindChannelSlot(Place);
    return s < 0 ? 0 : (*fChannelRec)[static_cast<size_t>(s)].Count;
}

TChannelPanel* TRecordsView::GetChannelPanel(int32_t Place) { return GetRecordsPanel(Place); }

TRecordsPanel* TRecordsView::GetRecordsPanel(int32_t Place) {
    const int s = FindChannelSlot(Place);
    return s < 0 ? nullptr : (*fChannelRec)[static_cast<size_t>(s)].Panel.get();
}

int32_t TRecordsView::ChannelOfPanel(const TChannelPanel* Panel) const {
    // Without a panel factory the slots hold null panels, and a null argument would match the
    // first of them. Panels kept in freed slots lie past fCount and give -1.
    if (!Panel) return -1;
    for (int s = 0; s < fCount; ++s)
        if ((*fChannelRec)[static_cast<size_t>(s)].Panel.get() == Panel) return (*fChannelRec)[static_cast<size_t>(s)].Channel;
    return -1;
}

// Requiring a positive Step also keeps AddRecordInfo from dividing by zero when it looks for the
// first slice.
bool TRecordsView::TimeSelectionOn() const { return fFilter.TimeSelOn && fFilter.Step > 0 && fFilter.Length > 0; }

bool TRecordsView::IndexHas(int s, const TRecordEntry& e, uint64_t h) const {
    const THashIndex& ix = fIndex[static_cast<size_t>(s)];
    const TDayRecInfo& r = (*fChannelRec)[static_cast<size_t>(s)];
    const uint16_t tag = Tag(h);
    uint32_t c = static_cast<uint32_t>(h) & (THashIndex::kCells - 1);
    while (ix.Cells[c] != 0) {
        const uint16_t cell = ix.Cells[c];
        // A cell of 0xA005 carries tag 0xA000 and means entry 4. A matching tag is only a hint;
        // the full comparison decides.
        if ((cell & ~THashIndex::kIndexMask) == tag && r.Entries[(cell & THashIndex::kIndexMask) - 1u] == e) return true;
        c = (c + 1) & (THashIndex::kCells - 1);
    }
    return false;
}

// Does not look for duplicates; AddRecordInfo asks IndexHas first. Single entries are never taken
// out of the index, so a probe chain has no gaps, and changes to stored entries need RebuildIndex.
void TRecordsView::IndexAdd(int s, int n, uint64_t h) {
    THashIndex& ix = fIndex[static_cast<size_t>(s)];
    uint32_t c = static_cast<uint32_t>(h) & (THashIndex::kCells - 1);
    while (ix.Cells[c] != 0) c = (c + 1) & (THashIndex::kCells - 1);
    ix.Cells[c] = static_cast<uint16_t>(Tag(h) | static_cast<uint16_t>(n + 1));
}

void TRecordsView::RebuildIndex(int s) {
    fIndex[static_cast<size_t>(s)].Cells.fill(0);
    const int n = (*fChannelRec)[static_cast<size_t>(s)].Count;
    const TDayRecInfo& r = (*fChannelRec)[static_cast<size_t>(s)];
    for (int i = 0; i < n; ++i) IndexAdd(s, i, HashEntry(r.Entries[static_cast<size_t>(i)]));
}

// True means the record passed the period and kind tests, not that the list grew: a duplicate, or
// a record of one second or less, also returns true. Entry receives the last entry built, even a
// duplicate.
bool TRecordsView::AddRecordInfo(int32_t Place, uint16_t Kind, TDateTime Begin, TDateTime End, const std::string& Name,
                                 uint32_t Size, TRecordEntry& Entry) {
    // A search adds the records of one channel after another: its slot is tried first.
    int s = fLastSlot;
    if (s < 0 || s >= fCount || (*fChannelRec)[static_cast<size_t>(s)].Channel != Place) s = fLastSlot = FindChannelSlot(Place);
    if (s < 0) return false;
    const int64_t b = MsQuick(Begin), e = MsQuick(End), from = MsQuick(fFrom), to = MsQuick(fTo);
    // Records may stick out of the period by up to one second at either end; empty or reversed
    // ones are refused.
    if (b >= e || b < from - 1000 || e > to + 1000) return false;
    if (fFilter.KindsOn && (Kind & fFilter.Kinds) == 0) return false;
    TDayRecInfo& r = (*fChannelRec)[static_cast<size_t>(s)];

    const bool slices = TimeSelectionOn();
    int64_t start = b, end = e;
    uint32_t size = Size;
    int64_t stepMs = 0, lenMs = 0;
    if (slices) {
        stepMs = int64_t(fFilter.Step) * 1000;
        lenMs = int64_t(fFilter.Length) * 1000;
        // Finds the first slice that reaches into the record. With Step 60, Length 10 and a record
        // from 125 s to 200 s of the period, k is 2 and start is 120 s. The slices become 125–130
        // s and 180–190 s; the next would start at 240 s, past the end. Size 750,000 over 75 s
        // gives each slice 100,000.
        const int64_t k = ((b - from) / 1000) / fFilter.Step;
        start = from + k * stepMs;
        while (start + lenMs < b) start += stepMs;
        end = std::min(start + lenMs, e);
        const int64_t secs = (e - b) / 1000;
        // 64-bit: the product overflows 32 bits for records of some gigabytes.
        size = secs == 0 ? 0 : static_cast<uint32_t>(int64_t(Size) * fFilter.Length / secs);
    }
    TRecordEntry n;
    n.Kind = Kind;
    n.Size = size;
    n.Name = Name;
    while (e - start > 1000) {
        // Checked before the entry is written, so the free place below always lies inside the
        // array. A full list therefore throws even for a record it already holds.
        if (r.Count >= kDayRecMaxCount)
            throw Exception(Format("Reccord info (Channel=%d,Count=%d) overflow", Place, r.Count));
        // Where a slice does not cut the record, the caller's own date-time is kept rather than
        // one rebuilt from milliseconds, so that the same record found again compares equal.
        n.Begin = start <= b ? Begin : Dt(start);
        n.End = end == e ? End : Dt(end);
        Entry = n;
        const uint64_t h = HashEntry(n);
        // The free place takes the entry while the index is asked (a dropped one is cleared).
        TRecordEntry& place = r.Entries[static_cast<size_t>(r.Count)];
        place = n;
        if (IndexHas(s, n, h)) {
            place = TRecordEntry{};
        } else {
            IndexAdd(s, r.Count, h);
            ++r.Count;
            fTimes[static_cast<size_t>(s)].Valid = false;
            // The range only widens while entries are added.
            if (n.Begin < fFirstBegin) fFirstBegin = n.Begin;
            if (n.End > fLastEnd) fLastEnd = n.End;
        }
        if (fPlayState < rvStopped) fPlayState = rvStopped;
        if (r.Count > 1) r.Sorted = false;
        if (!slices) break;
        start += stepMs;
        end = std::min(start + lenMs, e);
    }
    return true;
}

// Leaves the entries ordered by begin, with those of equal begin in the order they were added, and
// cuts overlaps. An entry from 10:00:00.000 to 10:00:10.000 followed by one at 10:00:08.000 then
// ends at 10:00:07.960. Only ends change, so the order holds.
bool TRecordsView::SortRecords(int s) {
    if (s < 0 || s >= fCount) return false;
    TDayRecInfo& r = (*fChannelRec)[static_cast<size_t>(s)];
    if (r.Sorted) return true;
    auto first = r.Entries.begin(), last = first + r.Count;
    std::stable_sort(first, last, [](const TRecordEntry& a, const TRecordEntry& b) { return a.Begin < b.Begin; });
    for (int i = 0; i + 1 < r.Count; ++i) {
        TRecordEntry& a = r.Entries[static_cast<size_t>(i)];
        const int64_t next = Ms(r.Entries[static_cast<size_t>(i + 1)].Begin);
        // An entry never ends before it begins.
        if (Ms(a.End) > next) a.End = Dt(std::max(Ms(a.Begin), next - 40));
    }
    // Sorting gives entries new numbers and shortened ends change their hashes, so the old index
    // no longer fits.
    RebuildIndex(s);
    fTimes[static_cast<size_t>(s)].Valid = false;
    r.Sorted = true;
    return true;
}

// The slot must be sorted. With entries 10–20 and 30–40 and t = 25, Direction 1 gives the second,
// -1 the first and 0 gives -1. An entry holding t wins whatever the direction.
int TRecordsView::FindEntry(int s, int64_t t, int32_t Direction) const {
    const TDayRecInfo& r = (*fChannelRec)[static_cast<size_t>(s)];
    const auto first = r.Entries.begin(), last = first + r.Count;
    // The first entry beginning after t; the one before it is the last beginning at or
    // before t.
    const auto up = std::upper_bound(first, last, t, [](int64_t v, const TRecordEntry& e) { return v < Ms(e.Begin); });
    // This is -1 when every entry begins after t, or when there are none.
    const int i = static_cast<int>(up - first) - 1;
    // Entries of equal begin may stand before i: look at the neighbours for one holding t.
    for (int j = i; j >= 0 && j >= i - 2; --j) {
        const TRecordEntry& e = r.Entries[static_cast<size_t>(j)];
        if (Ms(e.Begin) <= t && t <= Ms(e.End)) return j;
    }
    if (Direction > 0) {
        // The next record: the first ending at or after t.
        for (int j = std::max(i, 0); j < r.Count; ++j)
            if (Ms(r.Entries[static_cast<size_t>(j)].End) >= t) return j;
        return -1;
    }
    if (Direction < 0) return i;
    return -1;
}

bool TRecordsView::FindRecordAt(int32_t Place, TDateTime& Time, TRecordEntry& Entry, int32_t Direction) {
    const int s = FindChannelSlot(Place);
    if (s < 0) return false;
    const int64_t t = Ms(Time);
    if (t < Ms(fFrom) || t > Ms(fTo)) return false;
    const TDayRecInfo& r = (*fChannelRec)[static_cast<size_t>(s)];
    if (r.Count <= 0) return false;
    SortRecords(s);
    const int i = FindEntry(s, t, Direction);
    if (i < 0) return false;
    Entry = r.Entries[static_cast<size_t>(i)];
    // Time moves only when it lies outside the record found: to its begin for a later record, to
    // its end for an earlier one. On failure, Time and Entry stay as passed.
    if (t < Ms(Entry.Begin)) Time = Entry.Begin;
    else if (t > Ms(Entry.End)) Time = Entry.End;
    return true;
}

bool TRecordsView::FillRecordList(int32_t Place, IRecordListView* List) {
    // The list is cleared before the channel is looked up, so an unknown channel leaves it empty
    // rather than showing old rows.
    if (List) List->Clear();
    const int s = FindChannelSlot(Place);
    if (s < 0 || !List) return false;
    SortRecords(s);
    const TDayRecInfo& r = (*fChannelRec)[static_cast<size_t>(s)];
    const int cols = List->ColumnCount();
    std::vector<int64_t> tags(static_cast<size_t>(std::max(cols, 0)));
    for (int c = 0; c < cols; ++c) tags[static_cast<size_t>(c)] = List->TextWidth(List->ColumnCaption(c));
    auto widen = [&](int c, const std::string& text) {
        if (c < cols) tags[static_cast<size_t>(c)] = std::max<int64_t>(tags[static_cast<size_t>(c)], List->TextWidth(text));
    };
    for (int i = 0; i < r.Count; ++i) {
        const TRecordEntry& e = r.Entries[static_cast<size_t>(i)];
        std::vector<std::string> sub{std::to_string(e.Kind), FormatTime(-3, false, e.Begin), FormatTime(-3, true, e.End),
                                     std::to_string(e.Size / 1024 + 1)};
        const std::string caption = e.Name.Text();
        widen(0, caption);
        for (size_t k = 0; k < sub.size(); ++k) widen(static_cast<int>(k) + 1, sub[k]);
        List->AddItem(caption, sub);
    }
    // Starting from the column count keeps the divisor above zero even if every text has width 0.
    // Two columns needing 100 and 300 give 402; with a list width of 221, 201 is shared out as 50
    // and 150.
    int64_t sum = cols;
    for (int64_t t : tags) sum += t;
    const int64_t avail = List->Width() - 20;
    for (int c = 0; c < cols; ++c)
        List->SetColumnWidth(c, static_cast<int>(RoundDiv(tags[static_cast<size_t>(c)] * avail, sum)));
    return true;
}

void TRecordsView::UpdateRecordsRange() {
    // Date-times compare in the order of their milliseconds.
    TDateTime first = fTo, last = fFrom;
    for (int s = 0; s < fCount; ++s) {
        const TDayRecInfo& r = (*fChannelRec)[static_cast<size_t>(s)];
        for (int i = 0; i < r.Count; ++i) {
            first = std::min(first, r.Entries[static_cast<size_t>(i)].Begin);
            last = std::max(last, r.Entries[static_cast<size_t>(i)].End);
        }
    }
    fFirstBegin = first;
    fLastEnd = last;
}
