// File allocation for the recording pass and the release of a recording file.
#include <limits>
#include <set>

#include "archive/ArchiveFormat.h"
#include "archive/TFileStreamSwitch.h"

using namespace archive;

// Rotates the disk list so that the search starts at Disk and still covers the whole list: with
// CDE, D gives DEC. A Disk of 0 or one not in the list leaves the order as it is.
std::string TFileStreamSwitch::SearchOrder(char Disk) const {
    const std::string list = DiskList();
    size_t at = Disk ? list.find(Disk) : std::string::npos;
    if (at == std::string::npos) return list;
    return list.substr(at) + list.substr(0, at);
}

// Needs room for the new data behind the write offset plus a group head's worth of bytes for each
// group already in the file. The sum must stay below DATA_FILE_SIZE, so an exact fit is refused.
bool TFileStreamSwitch::FitsFile(TDataFileStream* F, int64_t NeedSize) const {
    const TDataFileHead& h = F->Head();
    return NeedSize + h.WriteOffset + int64_t(GROUP_HEAD_SIZE) * h.GroupCount < DATA_FILE_SIZE &&
           (h.Status & DATA_STATUS_FULL) == 0;
}

bool TFileStreamSwitch::IsBusyFile(char Disk, uint32_t Number) {
    return FindSlotFile(Disk, Number) != nullptr || (fExportDisk == Disk && fExportFile == Number);
}

// Tries in turn the channel's last file, the file linked behind it, a free file and finally the
// recycling of an old one; kAllocNext skips the first step, a higher Kind the second as well. Disk
// and FileNo are input and output: for kAllocNext they must name the file to go on from, since its
// head holds the link. The steps test for result < 0, so kAllocNone has to stay negative.
int TFileStreamSwitch::AllocateFile(int Channel, int64_t NeedSize, uint32_t& FileNo, char& Disk, int Kind) {
    // Held for the whole pass: the helpers below take no lock of their own and share fMainFile and
    // fReader.
    TEngineLock lock(*this);
    if (!InDiskList(Disk)) {
        Disk = ActiveDisk();
        if (!InDiskList(Disk)) {
            const std::string list = DiskList();
            Disk = list.empty() ? 0 : list[0];
        }
    }
    const std::string order = SearchOrder(Disk);
    int result = kAllocNone;
    if (Channel < 0 || Channel > MAX_CHANNEL_ID || order.empty()) return kAllocNone;

    if (Kind <= kAllocContinue) {
        // Kind 0: the channel's last file with the latest end over all disks; a last file
        // that has recorded nothing yet is taken at once.
        bool found = false;
        char bestDisk = 0;
        uint32_t bestFile = 0;
        rtl::TDateTime bestEnd = -std::numeric_limits<double>::infinity();
        for (char d : order) {
            if (!OpenMainFile(d, false)) continue;
            const TChannelFileLink* l = fMainFile->Link(Channel);
            if (!l || l->LastFile == 0) continue;
            if (l->EndTime == 0) {
                found = true;
                bestDisk = d;
                bestFile = l->LastFile;
                break;
            }
            if (l->EndTime > bestEnd) {
                found = true;
                bestEnd = l->EndTime;
                bestDisk = d;
                bestFile = l->LastFile;
            }
        }
        if (found) {
            // Both are set even if the file is then not continued: AllocateKind1 follows the link
            // from this file, and Recycle spares it.
            Disk = bestDisk;
            FileNo = bestFile;
            // Only a file of this channel that no slot is writing is continued.
            if (!IsBusyFile(Disk, FileNo) && OpenDataFile(Disk, FileNo) != kReaderFailed &&
                fReader->Head().ChannelID == Channel && FitsFile(fReader, NeedSize))
                result = kAllocContinue;
            CloseDataFile();
            if (result < 0 && AllocateKind1(Channel, NeedSize, FileNo, Disk, order)) result = kAllocNext;
        }
        CloseDataFile();
    } else if (Kind == kAllocNext) {
        if (AllocateKind1(Channel, NeedSize, FileNo, Disk, order)) result = kAllocNext;
    }
    if (result < 0) result = AllocateFree(Channel, FileNo, Disk, order);
    // Recycle only puts the old file on its disk's free list; the second AllocateFree then takes
    // it like any other free file.
    if (result < 0 && Recycle(FileNo, Disk, order)) {
        if (AllocateFree(Channel, FileNo, Disk, SearchOrder(Disk)) == kAllocFree) result = kAllocRecycled;
    }
    CloseDataFile();
    if (result != kAllocNone) fActiveDisk.store(Disk);
    return result;
}

bool TFileStreamSwitch::AllocateKind1(int Channel, int64_t NeedSize, uint32_t& FileNo, char& Disk,
                                      const std::string& order) {
    (void)order;
    if (OpenDataFile(Disk, FileNo) == kReaderFailed) return false;
    const uint8_t nd = fReader->Head().LinkNextD;
    const uint32_t nn = fReader->Head().LinkNextN;
    CloseDataFile();
    if (nd == 0 || nn == 0) return false;
    const char nextDisk = static_cast<char>(nd);
    bool ok = !IsBusyFile(nextDisk, nn) && OpenDataFile(nextDisk, nn) != kReaderFailed &&
              fReader->Head().ChannelID == Channel && FitsFile(fReader, NeedSize);
    CloseDataFile();
    if (!ok || !OpenMainFile(nextDisk, false)) return false;
    TChannelFileLink* l = fMainFile->Link(Channel);
    if (!l) return false;
    // This link is in the main file of the next file's disk, which can differ from the current
    // one. Disk and FileNo change only after WriteMain succeeded.
    l->LastFile = nn;
    if (!fMainFile->WriteMain()) return false;
    Disk = nextDisk;
    FileNo = nn;
    return true;
}

int TFileStreamSwitch::AllocateFree(int Channel, uint32_t& FileNo, char& Disk, const std::string& order) {
    CloseDataFile();
    for (char d : order) {
        if (!OpenMainFile(d, false)) continue;
        // A free list that does not hold up (a file on it that does not open as a free file,
        // a loop, a file of a channel) is laid again from the data files' own heads, so one
        // bad file neither stops recording nor hands one channel's video to another.
        bool laid = false;
        if (!FreeListSound(d)) {
            if (!RebuildFreeList(d)) continue;
            laid = true;
        }
        // Ends after at most one rebuild per disk: a failed move lays the list again and retries,
        // a second failure gives the disk up.
        for (;;) {
            const uint32_t first = fMainFile->Link(-1)->FirstFile;
            if (first == 0) break;
            if (fMainFile->MoveFileToChannel(first, Channel, this)) {
                Disk = d;
                FileNo = first;
                return kAllocFree;
            }
            if (laid || !OpenMainFile(d, false) || !RebuildFreeList(d)) break;
            laid = true;
        }
    }
    return kAllocNone;
}

// Walks each channel's chain to the first file that may be taken; the earliest end among these
// wins, so ends of 100.5 and 99.2 give the file ending at 99.2. Disk and FileNo name a file to
// spare, not the result.
bool TFileStreamSwitch::Recycle(uint32_t FileNo, char Disk, const std::string& order) {
    CloseDataFile();
    TRecordChannelList* channels = fChannels.load();
    bool found = false;
    char bestDisk = 0;
    uint32_t bestFile = 0;
    rtl::TDateTime bestEnd = std::numeric_limits<double>::infinity();
    for (char d : order) {
        if (!OpenMainFile(d, false)) continue;
        const uint32_t bound = fMainFile->FileCountBound();
        for (int j = 0; j <= MAX_CHANNEL_ID; ++j) {
            const TChannelFileLink l = *fMainFile->Link(j);
            if (l.FirstFile == 0) continue;
            // A live channel's only file is never taken.
            if (l.FirstFile == l.LastFile && channels && channels->HasSettingsNumber(j)) continue;
            // A channel that begins at or after the best end so far is skipped without opening its
            // files, as none of them should end earlier.
            if (l.BeginTime == 0 || !(l.BeginTime < bestEnd)) continue;
            uint32_t n = l.FirstFile;
            std::set<uint32_t> seen;
            // The bound and the set of seen numbers end the walk on a damaged link, be it out of
            // range or a loop.
            while (n != 0 && n <= bound && seen.insert(n).second) {
                TDataFileStream* slot = FindSlotFile(d, n);
                TDataFileHead h;
                if (slot) {
                    h = slot->Head();
                } else {
                    if (OpenDataFile(d, n) == kReaderFailed) break;
                    h = fReader->Head();
                    CloseDataFile();
                }
                const bool candidate = !slot && (h.Status & DATA_STATUS_UNDELETE) == 0 &&
                                       !(d == Disk && n == FileNo) && !(d == fExportDisk && n == fExportFile) &&
                                       !IsPlayedFile(d, n);
                if (candidate) {
                    if (h.DTEnd != 0 && h.DTEnd < bestEnd) {
                        found = true;
                        bestEnd = h.DTEnd;
                        bestDisk = d;
                        bestFile = n;
                    }
                    break;
                }
                if (h.LinkNextD != static_cast<uint8_t>(d)) break;
                n = h.LinkNextN;
            }
        }
    }
    if (!found || !OpenMainFile(bestDisk, false)) return false;
    return fMainFile->MoveFileToChannel(bestFile, -1, this);
}

// Takes over ownership, so File is null on return and the stream is destroyed when f goes out of
// scope.
void TFileStreamSwitch::ReleaseDataFile(std::unique_ptr<TDataFileStream>& File) {
    std::unique_ptr<TDataFileStream> f = std::move(File);
    if (!f) return;
    // A reader that borrows this file lets it go with it.
    if (fReader == f.get()) fReader = nullptr;
    const TDataFileHead h = f->Head();
    if (h.ChannelID >= 0 && OpenMainFile(f->Disk(), false)) {
        if (TChannelFileLink* l = fMainFile->Link(h.ChannelID)) {
            // The channel's span only widens, with 0 meaning not set yet: a span of 10 to 12 and a
            // file of 11.5 to 13.25 give 10 to 13.25.
            if (h.DTBegin != 0 && (l->BeginTime == 0 || l->BeginTime > h.DTBegin)) l->BeginTime = h.DTBegin;
            if (l->EndTime < h.DTEnd) l->EndTime = h.DTEnd;
            fMainFile->WriteMain();
        }
        if (fDebugDB) f->DumpMap('C');
    }
}
