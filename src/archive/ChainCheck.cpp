// Checks of the chains of one disk against the data files' own heads, the free list laid
// again from those heads, and the files set aside because they cannot be used.
#include <vector>

#include "archive/ArchiveFormat.h"
#include "archive/TFileStreamSwitch.h"
#include "core/TTrace.h"
#include "platform/os/DriveTable.h"
#include "platform/rtl/TFileStream.h"

using namespace archive;

namespace {

// The head a link names, for a chain walk: a sound head or none.
struct TPeekedHead {
    // Holds meaningful values only when Sound is true; a failed look can leave it at its defaults.
    TDataFileHead Head;
    // Set at the first look even when that look fails, so a damaged file is not read again.
    bool Read = false;
    bool Sound = false;
};

// True when a stored link (d, n) names that file of that disk. Number 0 means no neighbour, and
// then the disk byte must be 0 too: for disk 'D', (0, 0) matches number 0, but ('D', 0) does not.
bool LinkIs(uint8_t d, uint32_t n, char disk, uint32_t number) {
    return number == 0 ? d == 0 && n == 0 : d == static_cast<uint8_t>(disk) && n == number;
}

}  // namespace

// The insert doubles as the test for a repeat: a file already in fSetAside returns at once, so
// repeated checks do not trace or publish the same file again.
void TFileStreamSwitch::SetFileAside(char Disk, uint32_t Number) {
    if (!fSetAside.insert({Disk, Number}).second) return;
    MakeFilePath(Disk, Number);
    TraceLine(0, "TFileStreamSwitch: data file set aside, its head does not read as its own:", fFilePath);
    SetStatusMsg(SW_FILE_ERROR, 0x1219, fFilePath);
}

// Walks the free list from the link of channel -1 and compares each head with the file before it.
// It changes no chain; a head that does not read is set aside as well as making the list unsound.
bool TFileStreamSwitch::FreeListSound(char Disk) {
    if (!fMainFile || fMainFile->Disk() != Disk) return false;
    const TChannelFileLink l = *fMainFile->Link(-1);
    const uint32_t bound = fMainFile->FileCountBound();
    // One element more than the bound, so that file numbers index directly; element 0 stays
    // unused.
    std::vector<bool> seen(static_cast<size_t>(bound) + 1, false);
    uint32_t n = l.FirstFile, prev = 0;
    int32_t count = 0;
    while (n != 0) {
        // The bound is tested first because seen[n] is indexed right after it. A number met twice
        // is a loop, which would otherwise never end. A file in use also makes the answer false.
        if (n > bound || seen[n] || IsBusyFile(Disk, n) || IsPlayedFile(Disk, n)) return false;
        seen[n] = true;
        TDataFileHead h;
        int64_t size = 0;
        if (!TDataFileStream::PeekHead(Disk, n, h, size) || !TDataFileStream::HeadIsSound(h, Disk, n, size)) {
            SetFileAside(Disk, n);
            return false;
        }
        // The back link must name the file just visited, and the first file must have none (prev
        // is 0). A forward link may not lead to another disk.
        if (h.ChannelID != -1 || !LinkIs(h.LinkPredD, h.LinkPredN, Disk, prev) ||
            (h.LinkNextN != 0 && h.LinkNextD != static_cast<uint8_t>(Disk)))
            return false;
        ++count;
        prev = n;
        n = h.LinkNextN;
    }
    // The walk must end exactly at LastFile: the list 3, 7, 9 needs LastFile 9 and DataFreeCount
    // 3. An empty list passes only with both at 0.
    return prev == l.LastFile && count == fMainFile->Head().DataFreeCount;
}

// Works in two passes: the first collects the usable files of channel -1 in rising order, the
// second links them one behind the other. The main file's entry is replaced only after the second
// pass, so an early return leaves it as it was.
bool TFileStreamSwitch::RebuildFreeList(char Disk) {
    if (!fMainFile || fMainFile->Disk() != Disk) return false;
    const uint32_t bound = fMainFile->FileCountBound();
    std::vector<uint32_t> files;
    for (uint32_t n = 1; n <= bound; ++n) {
        // Files in use are neither read nor relinked, so they stay out of the new list.
        if (IsBusyFile(Disk, n) || IsPlayedFile(Disk, n)) continue;
        TDataFileHead h;
        int64_t size = 0;
        if (!TDataFileStream::PeekHead(Disk, n, h, size) || !TDataFileStream::HeadIsSound(h, Disk, n, size)) {
            SetFileAside(Disk, n);
            continue;
        }
        if (h.ChannelID != -1) continue;
        // Opened as an archive file (a file left open is repaired here) before it joins.
        if (!TDataFileStream::Open(Disk, n, TDataFileMode::ReadWrite, false)) {
            SetFileAside(Disk, n);
            continue;
        }
        files.push_back(n);
    }
    const uint8_t self = static_cast<uint8_t>(Disk);
    std::vector<uint32_t> linked;
    for (size_t k = 0; k < files.size(); ++k) {
        auto f = TDataFileStream::Open(Disk, files[k], TDataFileMode::ReadWrite, false);
        // A file that fails here is left out of linked, so the next one joins the last file that
        // was written.
        if (!f || !f->ReadHead()) continue;
        TDataFileHead& h = f->Head();
        const uint32_t pred = linked.empty() ? 0 : linked.back();
        h.LinkPredD = pred ? self : 0;
        h.LinkPredN = pred;
        // The file is first written as the end of the list, and only then does its predecessor
        // point to it. With 3 and 7, file 7 gets its back link to 3 before 3 gets its forward link
        // to 7.
        h.LinkNextD = 0;
        h.LinkNextN = 0;
        // A file in the list is no longer lost, and ChainsSound refuses a chain with this bit set.
        h.Status &= static_cast<uint16_t>(~DATA_STATUS_LOST);
        if (!f->WriteHead()) continue;
        if (pred) {
            auto p = TDataFileStream::Open(Disk, pred, TDataFileMode::ReadWrite, false);
            if (!p || !p->ReadHead()) return false;
            p->Head().LinkNextD = self;
            p->Head().LinkNextN = files[k];
            if (!p->WriteHead()) return false;
        }
        linked.push_back(files[k]);
    }
    TChannelFileLink& l = *fMainFile->Link(-1);
    // Clears the times too. With no file linked, both numbers stay 0, which ChainsSound accepts as
    // an empty chain.
    l = TChannelFileLink{};
    if (!linked.empty()) {
        l.FirstFile = linked.front();
        l.LastFile = linked.back();
    }
    // Counts the files really linked, not those collected, since the second pass may drop some.
    fMainFile->Head().DataFreeCount = static_cast<int32_t>(linked.size());
    MakeFolderPath(Disk);
    TraceFmt(0, "TFileStreamSwitch: the free list of %s laid again from the data files' heads: %d files", fFolderPath,
             static_cast<int>(linked.size()));
    return fMainFile->WriteMain();
}

// Walks the chains of channels -1 to 2048 with one shared record of the files seen, then looks at
// the files no chain reached. Needs the main file of this disk to be open already.
bool TFileStreamSwitch::ChainsSound(char Disk) {
    if (!fMainFile || fMainFile->Disk() != Disk) return false;
    const uint32_t bound = fMainFile->FileCountBound();
    std::vector<TPeekedHead> heads(static_cast<size_t>(bound) + 1);
    std::vector<bool> seen(static_cast<size_t>(bound) + 1, false);
    // Reads a head on first demand and keeps it for the later sweep. The number must not exceed
    // the bound; the references stay valid because heads is not resized.
    auto head = [&](uint32_t n) -> const TPeekedHead& {
        TPeekedHead& p = heads[n];
        if (!p.Read) {
            p.Read = true;
            int64_t size = 0;
            p.Sound =
                TDataFileStream::PeekHead(Disk, n, p.Head, size) && TDataFileStream::HeadIsSound(p.Head, Disk, n, size);
        }
        return p;
    };
    int32_t freeCount = 0;
    for (int c = MIN_CHANNEL_ID; c <= MAX_CHANNEL_ID; ++c) {
        const TChannelFileLink l = *fMainFile->Link(c);
        if (l.FirstFile == 0) {
            if (l.LastFile != 0) return false;
            continue;
        }
        uint32_t n = l.FirstFile, prev = 0;
        bool lastMet = false;
        int32_t length = 0;
        while (n != 0) {
            if (n > bound || seen[n]) return false;  // a loop, or a file in two chains
            seen[n] = true;
            const TPeekedHead& p = head(n);
            if (!p.Sound) return false;
            const TDataFileHead& h = p.Head;
            if (h.ChannelID != c || (h.Status & DATA_STATUS_LOST) || !LinkIs(h.LinkPredD, h.LinkPredN, Disk, prev) ||
                (h.LinkNextN != 0 && h.LinkNextD != static_cast<uint8_t>(Disk)))
                return false;
            // LastFile only has to occur somewhere in the chain, which is looser than
            // FreeListSound, where it must be the end.
            lastMet = lastMet || n == l.LastFile;
            ++length;
            prev = n;
            n = h.LinkNextN;
        }
        if (!lastMet) return false;
        if (c == -1) freeCount = length;
    }
    if (freeCount != fMainFile->Head().DataFreeCount) return false;
    // A sound file that no chain reaches is lost to its channel; one whose head does not read
    // stays out of every chain.
    bool sound = true;
    // Goes on after the first lost file, so that the remaining unreadable ones are still set
    // aside.
    for (uint32_t n = 1; n <= bound; ++n) {
        if (seen[n]) continue;
        if (head(n).Sound) sound = false;
        else SetFileAside(Disk, n);
    }
    return sound;
}

// True only when a new main file was made and written. False covers a sound file as well as no
// archive, no data files to count, or a failed creation.
bool TFileStreamSwitch::RemakeDamagedMainFile(char Disk) {
    const int64_t size = GetArchiveFileSize(Disk, 0);
    if (size < 0) return false;  // no main file: no archive on this disk
    bool sound = false;
    if (size == MAIN_FILE_SIZE) {
        rtl::TFileStream f;
        uint8_t b[MAIN_HEAD_SIZE];
        TMainFileHead h;
        if (f.OpenFile(os::MapDrivePath(fFilePath), rtl::TFileStream::fmOpenRead, false) && f.ReadAt(0, b, sizeof b)) {
            // The result needs no test, as the buffer is exactly MAIN_HEAD_SIZE bytes long.
            UnpackMainFileHead(b, h);
            // StructSize describes the whole file, not the head: 65 + 2050 * 28 = 57465.
            sound = h.FileID == MAIN_FILE_ID && h.StructSize == MAIN_FILE_SIZE && h.VersionMajor == 1 &&
                    h.VersionMinor == 0 && h.DiskName == static_cast<uint8_t>(Disk);
        }
    }
    if (sound) return false;
    const uint32_t count = TDataMainFileStream::HighestFileNumber(Disk);
    if (count == 0) return false;  // nothing to make it from: the open names the damaged file
    MakeFilePath(Disk, 0);
    TraceLine(0, "TFileStreamSwitch: the main file is damaged, made again from the data files:", fFilePath);
    auto m = TDataMainFileStream::Open(Disk, TMainFileMode::Create, false, false);
    if (!m) return false;
    m->Head().DataFileCount = static_cast<int32_t>(count);
    // The close lowers the count by one: the disk stays marked as not closed properly, so
    // the next open rebuilds every chain from the data files' own heads.
    m->Head().LockCount = 2;
    return m->WriteMain();
}
