// Record counts and searches over the chains of data files on every archive disk. Each runs
// on the main thread with the engine paused (every recording file closed), so the reader
// never shares a recording slot's object here; the pause state found is put back on every
// exit.
#include <algorithm>
#include <chrono>
#include <set>
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/RecordName.h"
#include "archive/TFileStreamSwitch.h"
#include "core/TTrace.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/MainThread.h"

using namespace archive;

namespace {

// How long a count or a search waits for the engine to pause.
constexpr unsigned kPauseLimitMs = 10000;
// The 10 in this text repeats kPauseLimitMs in seconds, so the two have to change together.
constexpr const char* kPauseTimeoutText = "Архив не перешёл в режим паузы за 10 с: поиск записей прерван";

// The window's events between the steps of a walk: after every file, and between records
// at least every few milliseconds (a list of thousands of records stays quick and the
// window stays responsive).
constexpr auto kEventsEvery = std::chrono::milliseconds(10);

// Always skips the time test but not the thread test: off the main thread no events are served.
void ServeEvents(bool Always, std::chrono::steady_clock::time_point& Last) {
    if (!rtl::IsMainThread()) return;
    const auto now = std::chrono::steady_clock::now();
    if (!Always && now - Last < kEventsEvery) return;
    rtl::ProcessMessages();
    // The clock is read again so that the time the events themselves took does not count towards
    // the next interval.
    Last = std::chrono::steady_clock::now();
}

// The file's index entries: in one read, else one by one (those that read).
std::vector<TDataGroupIndexEntry> IndexEntries(TDataFileStream& f, std::vector<bool>& Valid) {
    std::vector<TDataGroupIndexEntry> entries;
    const int32_t n = f.Head().GroupCount;
    if (f.ReadIndexEntries(n, entries)) {
        Valid.assign(entries.size(), true);
        return entries;
    }
    // A negative count gives an empty list. An entry that cannot be read keeps its place with
    // Valid false, because SearchRecords writes the place in this list into the record name.
    entries.assign(static_cast<size_t>(std::max(n, 0)), TDataGroupIndexEntry{});
    Valid.assign(entries.size(), false);
    for (int32_t i = 0; i < n; ++i)
        if (f.ReadIndexEntry(i)) {
            entries[static_cast<size_t>(i)] = f.IndexEntry();
            Valid[static_cast<size_t>(i)] = true;
        }
    return entries;
}

// Both ends are inclusive: a record from 10:00 to 10:05 overlaps a period that begins at 10:05.
bool Overlaps(rtl::TDateTime Begin, rtl::TDateTime End, rtl::TDateTime From, rtl::TDateTime To) {
    return Begin <= To && End >= From;
}

}  // namespace

bool TFileStreamSwitch::PauseForSearch(TPauseGuard& Pause) {
    if (Pause.Paused()) return true;
    SetStatus(SW_ERROR, kPauseTimeoutText);
    TraceLine(0, "TFileStreamSwitch:", kPauseTimeoutText);
    return false;
}

// Opens the files of a chain one after another, hands each to Visit and closes it; false from
// Visit ends the walk. The callers hold the engine lock and have opened the main file of the disk,
// which supplies the highest file number allowed.
void TFileStreamSwitch::WalkChain(char Disk, uint32_t First, const std::function<bool(TDataFileStream&)>& Visit) {
    if (!fMainFile) return;
    const uint32_t bound = fMainFile->FileCountBound();
    std::set<uint32_t> seen;
    // Damaged links cannot keep the walk going: a number above the bound ends it, and so does one
    // met before. A chain 5, 9, 5 visits 5 and 9 and stops.
    for (uint32_t n = First; n != 0 && n <= bound && seen.insert(n).second;) {
        if (OpenDataFile(Disk, n) == kReaderFailed) break;
        // The head is copied because the link to the next file is still needed after
        // CloseDataFile.
        const TDataFileHead h = fReader->Head();
        const bool more = Visit(*fReader);
        CloseDataFile();
        if (!more || h.LinkNextD != static_cast<uint8_t>(Disk)) break;
        n = h.LinkNextN;
    }
}

// Character k of Mask belongs to channel k of the list. A '?' becomes '+' once the main file of
// some disk links the channel to a first file with a begin or end time; other characters are left
// alone.
bool TFileStreamSwitch::MarkChannelsWithRecords(std::string& Mask) {
    TRecordChannelList* list = fChannels.load();
    if (!list || Mask.find('?') == std::string::npos || static_cast<int64_t>(Mask.size()) > list->ChannelCount())
        return false;
    TPauseGuard pause(this, 1, kPauseLimitMs);
    if (!PauseForSearch(pause)) return false;
    // The lock comes after the pause. RecordStep needs this same lock to release its files and
    // confirm the pause, so waiting with the lock held would block the very step waited for.
    TEngineLock lock(*this);
    for (char d : DiskList()) {
        if (!OpenMainFile(d, false)) return false;
        for (size_t k = 0; k < Mask.size(); ++k) {
            if (Mask[k] != '?') continue;
            TRecordChannel* ch = list->ChannelAt(static_cast<int32_t>(k));
            const int32_t number = ch ? ch->SettingsNumber() : -1;
            if (number < 0 || number > MAX_CHANNEL_ID) continue;
            const TChannelFileLink* l = fMainFile->Link(number);
            if (l && l->FirstFile != 0 && (l->BeginTime != 0 || l->EndTime != 0)) Mask[k] = '+';
        }
        if (Mask.find('?') == std::string::npos) break;
    }
    return true;
}

// Gives -1 when the engine did not pause and 0 for a channel number out of range. With To equal to
// 0 the question is only whether the day of From has a record: the walk stops at the first hit, so
// the answer is 0 or 1.
int32_t TFileStreamSwitch::CountRecords(int32_t Channel, rtl::TDateTime From, rtl::TDateTime To) {
    if (Channel < 0 || Channel > MAX_CHANNEL_ID) return 0;
    const bool dayMode = To == 0;
    if (dayMode) {
        From = rtl::DateOf(From);
        // A From of 14:30 becomes 00:00:00.000 to 23:59:59.999 of that day; the millisecond taken
        // off keeps the next midnight out of the inclusive test.
        To = rtl::IncMilliSecond(From, rtl::MSecsPerDay - 1);
    }
    TPauseGuard pause(this, 1, kPauseLimitMs);
    if (!PauseForSearch(pause)) return -1;
    TEngineLock lock(*this);
    int32_t count = 0;
    for (char d : DiskList()) {
        if (dayMode && count > 0) break;
        if (!OpenMainFile(d, false)) continue;
        const TChannelFileLink l = *fMainFile->Link(Channel);
        if (l.FirstFile == 0 || l.BeginTime == 0 || !Overlaps(l.BeginTime, l.EndTime, From, To)) continue;
        WalkChain(d, l.FirstFile, [&](TDataFileStream& f) {
            const TDataFileHead& h = f.Head();
            // True moves on to the next file: one file outside the period does not end the walk.
            if (h.DTBegin == 0 || !Overlaps(h.DTBegin, h.DTEnd, From, To)) return true;
            std::vector<bool> valid;
            const std::vector<TDataGroupIndexEntry> entries = IndexEntries(f, valid);
            for (size_t i = 0; i < entries.size(); ++i) {
                if (!valid[i] || !Overlaps(entries[i].DTBegin, entries[i].DTEnd, From, To)) continue;
                ++count;
                if (dayMode) return false;
            }
            return true;
        });
    }
    return count;
}

bool TFileStreamSwitch::SearchRecords(int32_t ChannelIndex, TChannelRecordsView* View, TTextControl* Label,
                                      TProgressBarControl* Bar) {
    TRecordChannelList* list = fChannels.load();
    TRecordChannel* ch = list ? list->ChannelAt(ChannelIndex) : nullptr;
    if (!ch || !View || !(View->PeriodFrom() < View->PeriodTo())) return false;
    const int32_t number = ch->SettingsNumber();
    if (number < 0 || number > MAX_CHANNEL_ID) return false;
    const rtl::TDateTime from = View->PeriodFrom(), to = View->PeriodTo();

    TPauseGuard pause(this, 1, kPauseLimitMs);
    if (!PauseForSearch(pause)) return false;
    const std::string kept = Label ? Label->Text() : std::string();
    bool added = false;
    bool overflow = false;
    auto served = std::chrono::steady_clock::now();
    const std::string disks = DiskList();
    int k = 0;
    for (char d : disks) {
        ++k;
        if (overflow) break;
        {
            // The lock is held for one disk at a time and let go before the next.
            TEngineLock lock(*this);
            if (!OpenMainFile(d, false)) continue;
            const TChannelFileLink l = *fMainFile->Link(number);
            if (l.FirstFile == 0 || l.BeginTime == 0 || !Overlaps(l.BeginTime, l.EndTime, from, to)) continue;
            WalkChain(d, l.FirstFile, [&](TDataFileStream& f) {
                const TDataFileHead h = f.Head();
                if (h.DTBegin != 0 && Overlaps(h.DTBegin, h.DTEnd, from, to)) {
                    std::vector<bool> valid;
                    const std::vector<TDataGroupIndexEntry> entries = IndexEntries(f, valid);
                    for (size_t i = 0; i < entries.size() && !overflow; ++i) {
                        const TDataGroupIndexEntry& e = entries[i];
                        if (!valid[i] || !Overlaps(e.DTBegin, e.DTEnd, from, to) || e.GroupPos < DATA_HEAD_SIZE) continue;
                        // The index in the name is the place in the file's group index, not a
                        // count of the records listed, so skipped entries still use up their
                        // number.
                        const std::string name = MakeRecordName(d, h.FileNumber, static_cast<int32_t>(i), e.GroupPos);
                        TRecordEntry entry;
                        try {
                            if (View->AddRecordInfo(ChannelIndex, e.RecMode, e.DTBegin, e.DTEnd, name,
                                                    static_cast<uint32_t>(e.GroupSize & 0xFFFFFFFFu), entry))
                                added = true;
                        } catch (const std::exception& x) {
                            // The channel's list is full: the search ends with what it added.
                            overflow = true;
                            SetStatus(SW_ERROR, x.what());
                            TraceLine(0, "TFileStreamSwitch.SearchRecords:", x.what());
                            // This leaves the entry loop only; overflow then makes the visitor
                            // return false and stops the disk loop.
                            break;
                        }
                        if (Bar) {
                            // Within a file the bar counts seconds from the start of the period to
                            // the end of the record: from 10:00 to 10:05 gives 300, capped at Max,
                            // and it is only moved forward.
                            const int64_t s = (rtl::DateTimeToMs(entry.End) - rtl::DateTimeToMs(from)) / 1000;
                            const int32_t p = static_cast<int32_t>(std::min<int64_t>(s, Bar->Max()));
                            if (p > Bar->Position()) Bar->SetPosition(p);
                        }
                        if (Label) Label->SetText(kept + " : " + entry.Name.Text());
                        ServeEvents(false, served);
                    }
                }
                // The window stays responsive over files without a listed record too.
                ServeEvents(true, served);
                return !overflow;
            });
        }
        // After a walked disk the bar goes to that disk's share: with Max 3600, the first of two
        // disks gives 1800. The 64-bit product keeps a large Max from overflowing.
        if (Bar && !disks.empty())
            Bar->SetPosition(static_cast<int32_t>(int64_t(Bar->Max()) * k / static_cast<int64_t>(disks.size())));
    }
    if (Label) Label->SetText(kept);
    return added;
}
