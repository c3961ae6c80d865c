// Record counts and searches over the chains of data files on every archive disk. Each runs
// on the main thread with the engine paused (every recording file closed), so the reader
// never shares a recording slot's object here; the pause state found is put back on every
// exit.
#include <set>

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
constexpr const char* kPauseTimeoutText = "Архив не перешёл в режим паузы за 10 с: поиск записей прерван";

void ServeEvents() {
    if (rtl::IsMainThread()) rtl::ProcessMessages();
}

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

void TFileStreamSwitch::WalkChain(char Disk, uint32_t First, const std::function<bool(TDataFileStream&)>& Visit) {
    if (!fMainFile) return;
    const uint32_t bound = fMainFile->FileCountBound();
    std::set<uint32_t> seen;
    for (uint32_t n = First; n != 0 && n <= bound && seen.insert(n).second;) {
        if (OpenDataFile(Disk, n) == 0) break;
        const TDataFileHead h = fReader->Head();
        const bool more = Visit(*fReader);
        CloseDataFile();
        if (!more || h.LinkNextD != static_cast<uint8_t>(Disk)) break;
        n = h.LinkNextN;
    }
}

bool TFileStreamSwitch::MarkChannelsWithRecords(std::string& Mask) {
    TRecordChannelList* list = fChannels.load();
    if (!list || Mask.find('?') == std::string::npos || static_cast<int64_t>(Mask.size()) > list->ChannelCount())
        return false;
    TPauseGuard pause(this, 1, kPauseLimitMs);
    if (!PauseForSearch(pause)) return false;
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

int32_t TFileStreamSwitch::CountRecords(int32_t Channel, rtl::TDateTime From, rtl::TDateTime To) {
    if (Channel < 0 || Channel > MAX_CHANNEL_ID) return 0;
    const bool dayMode = To == 0;
    if (dayMode) {
        From = rtl::DateOf(From);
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
            if (h.DTBegin == 0 || !Overlaps(h.DTBegin, h.DTEnd, From, To)) return true;
            for (int32_t i = 0; i < h.GroupCount; ++i) {
                if (!f.ReadIndexEntry(i)) continue;
                const TDataGroupIndexEntry& e = f.IndexEntry();
                if (!Overlaps(e.DTBegin, e.DTEnd, From, To)) continue;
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
    const std::string disks = DiskList();
    int k = 0;
    for (char d : disks) {
        ++k;
        if (overflow) break;
        {
            TEngineLock lock(*this);
            if (!OpenMainFile(d, false)) continue;
            const TChannelFileLink l = *fMainFile->Link(number);
            if (l.FirstFile == 0 || l.BeginTime == 0 || !Overlaps(l.BeginTime, l.EndTime, from, to)) continue;
            WalkChain(d, l.FirstFile, [&](TDataFileStream& f) {
                const TDataFileHead h = f.Head();
                if (h.DTBegin != 0 && Overlaps(h.DTBegin, h.DTEnd, from, to)) {
                    for (int32_t i = 0; i < h.GroupCount && !overflow; ++i) {
                        // The window's events ran since the last entry: the reader is taken
                        // again (it stays the same file unless an event used the engine).
                        if (OpenDataFile(d, h.FileNumber) == 0) return false;
                        TDataFileStream& r = *fReader;
                        if (!r.ReadIndexEntry(i)) continue;
                        const TDataGroupIndexEntry e = r.IndexEntry();
                        if (!Overlaps(e.DTBegin, e.DTEnd, from, to) || e.GroupPos < DATA_HEAD_SIZE) continue;
                        const std::string name = MakeRecordName(d, h.FileNumber, i, e.GroupPos);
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
                            break;
                        }
                        if (Bar) {
                            const int64_t s = (rtl::DateTimeToMs(entry.End) - rtl::DateTimeToMs(from)) / 1000;
                            const int32_t p = static_cast<int32_t>(std::min<int64_t>(s, Bar->Max()));
                            if (p > Bar->Position()) Bar->SetPosition(p);
                        }
                        if (Label) Label->SetText(rtl::Format("%s : %s", kept, entry.Name.Text()));
                        ServeEvents();
                    }
                }
                // The window stays responsive over files without a listed record too.
                ServeEvents();
                return !overflow;
            });
        }
        if (Bar && !disks.empty())
            Bar->SetPosition(static_cast<int32_t>(int64_t(Bar->Max()) * k / static_cast<int64_t>(disks.size())));
    }
    if (Label) Label->SetText(kept);
    return added;
}
