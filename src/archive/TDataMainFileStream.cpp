/*
 * Keeps a disk's table of data file chains: one entry per channel, and one for the free list under
 * -1, names the chain's first and last file and its times, while the links from file to file sit
 * in the data files' own heads. The table lives in fHead and fLinks and is read and written as one
 * block. Opening an existing table raises its lock count and Destroy lowers it, so a count above
 * zero at open tells of a use that did not close, and Rebuild can then lay the chains again.
 * MoveFileToChannel rereads the table from disk, so changes in memory must be written before it is
 * called.
 */
#include "archive/TDataMainFileStream.h"

#include <dirent.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "archive/TArchiveProgressUi.h"
#include "archive/TDataFileStream.h"
#include "platform/os/DriveTable.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

using namespace archive;

namespace {

// A neighbour in a chain: borrowed from a recording slot, or opened here.
struct TChainFile {
    // Callers work through s in both cases; own is set just when the file was opened here, and
    // then s points into it.
    TDataFileStream* s = nullptr;
    std::unique_ptr<TDataFileStream> own;
    // A recording slot is asked first, so that a file it holds is edited through the slot's own
    // head and not through a second copy. With a null engine the file is opened here. On false s
    // is still null.
    bool Take(char disk, uint32_t number, TSlotFileFinder* engine) {
        if (engine) {
            if (TDataFileStream* slot = engine->FindSlotFile(disk, number)) {
                s = slot;
                return true;
            }
        }
        own = TDataFileStream::Open(disk, number, TDataFileMode::ReadWrite, false);
        if (!own) return false;
        s = own.get();
        return true;
    }
    // Closes a file opened here; a borrowed slot file is merely forgotten and stays open with its
    // owner.
    void Release() {
        own.reset();
        s = nullptr;
    }
};

// Messages are processed just when the percentage changes, so a loop over thousands of files does
// not pump them at each step.
void SetProgress(int& progress, int value) {
    if (value == progress) return;
    progress = value;
    ArchiveProcessMessages();
}

}  // namespace

// The constructor cannot return a failure, so it leaves the outcome in fOpened and fOpenError.
// Reason, when given, is filled on success as well; a failed object is destroyed here and the
// caller gets null.
std::unique_ptr<TDataMainFileStream> TDataMainFileStream::Open(char disk, TMainFileMode mode, bool dump, bool rebuild,
                                                               TFileError* Reason) {
    std::unique_ptr<TDataMainFileStream> m(new TDataMainFileStream(disk, mode, dump, rebuild));
    if (Reason) *Reason = m->fOpenError;
    if (!m->fOpened) return nullptr;
    return m;
}

// On failure Empty closes the file and clears its name, so the destructor's Destroy finds nothing
// open and does not lower a count. fOpenError is set after Empty and survives it.
TDataMainFileStream::TDataMainFileStream(char disk, TMainFileMode mode, bool dump, bool rebuild) {
    fDisk = ArchiveDiskLetter(disk);
    fMode = mode;
    const TFileError why = fDisk ? OpenOrCreate(dump, rebuild) : TFileError::Missing;
    if (why != TFileError::None) {
        Empty();
        fOpenError = why;
        return;
    }
    fOpened = true;
}

TFileError TDataMainFileStream::OpenOrCreate(bool dump, bool rebuild) {
    // The system error is preferred; with none recorded, as when a size or content check refuses,
    // the answer is the plain Failed.
    auto failed = [&] { return LastError() != 0 ? FileErrorOf(LastError()) : TFileError::Failed; };
    fFileName = ArchiveFileName(fDisk, 0);
    fRealName = os::MapDrivePath(fFileName);
    if (fRealName.empty()) return TFileError::Missing;
    if (fMode == TMainFileMode::Create) {
        fHead = NewMainFileHead(fDisk);
        fLinks.fill(TChannelFileLink{});
        static const uint8_t zero = 0;
        // Writing the last byte first gives the file its full size; WriteMain refuses a file
        // shorter than MAIN_FILE_SIZE. The chain of && stops at the first step that fails.
        return OpenReal(fmCreate) && WriteAt(MAIN_FILE_SIZE - 1, &zero, 1) && WriteMain() ? TFileError::None
                                                                                            : failed();
    }
    if (!rtl::FileExists(fRealName)) return TFileError::Missing;
    // The size is checked through a read-only open, so a file of the wrong size is turned away
    // before it is opened for writing.
    if (!OpenReal(fmOpenRead)) return failed();
    if (Size() != MAIN_FILE_SIZE) return TFileError::DamagedHead;
    CloseFile();
    if (!OpenReal(fmOpenReadWrite)) return failed();
    bool result = ReadMain();
    // Set before the rebuild and not after it: MoveFileToChannel, which the rebuild calls, refuses
    // to work while fOpened is false.
    fOpened = result;
    if (result && fHead.LockCount > 0 && rebuild) {
        int progress = 0;
        result = Rebuild(progress, dump);
        if (dump) DumpMap('R');
    }
    // A rebuild that succeeds leaves the count at 0, so it becomes 1 here, this open alone. The
    // cap keeps repeated unclosed uses from overflowing the field.
    if (fHead.LockCount < MAIN_LOCK_MAX) ++fHead.LockCount;
    if (result) WriteMain();
    CloseFile();
    // The table is read back from the reopened file, so what the object holds from here on is what
    // the disk holds.
    return OpenReal(fmOpenReadWrite) && ReadMain() ? TFileError::None : failed();
}

TDataMainFileStream::~TDataMainFileStream() { Destroy(); }

// Lowers the count in the table as it stands on disk: ReadMain replaces fHead and fLinks first, so
// changes not yet written by WriteMain are dropped here. A second call does nothing, because Empty
// has cleared the name.
void TDataMainFileStream::Destroy() {
    if (IsOpen() && !fFileName.empty()) {
        CloseFile();
        if (rtl::FileExists(fRealName) && OpenReal(fmOpenReadWrite)) {
            if (ReadMain()) {
                if (fHead.LockCount > 0) --fHead.LockCount;
                WriteMain();
            }
            CloseFile();
        }
    }
    Empty();
}

void TDataMainFileStream::Empty() {
    CloseFile();
    fFileName.clear();
    fRealName.clear();
    fOpened = false;
    fHead = {};
    fLinks.fill(TChannelFileLink{});
}

// The free list, channel -1, has index 0, so channel 5 is at index 6. Out of range gives null;
// callers that dereference the result directly must have checked the channel or take it from a
// loop over the valid range.
TChannelFileLink* TDataMainFileStream::Link(int channel) {
    if (channel < MIN_CHANNEL_ID || channel > MAX_CHANNEL_ID) return nullptr;
    return &fLinks[static_cast<size_t>(channel + 1)];
}

// The block is read whole before anything is unpacked, so a failed read leaves fHead and fLinks as
// they were.
bool TDataMainFileStream::ReadMain() {
    if (Size() < MAIN_FILE_SIZE) return false;
    std::vector<uint8_t> b(static_cast<size_t>(MAIN_FILE_SIZE));
    if (!ReadAt(0, b.data(), b.size())) return false;
    UnpackMainFileHead(b, fHead);
    for (int c = MIN_CHANNEL_ID; c <= MAX_CHANNEL_ID; ++c)
        UnpackChannelLink(std::span<const uint8_t>(b).subspan(static_cast<size_t>(ChannelLinkOffset(c))),
                          fLinks[static_cast<size_t>(c + 1)]);
    return true;
}

bool TDataMainFileStream::WriteMain() {
    if (Size() < MAIN_FILE_SIZE) return false;
    // The image starts as zeros, so bytes that neither the head nor a link packs go to disk as
    // zeros.
    std::vector<uint8_t> b(static_cast<size_t>(MAIN_FILE_SIZE), 0);
    PackMainFileHead(fHead, b);
    for (int c = MIN_CHANNEL_ID; c <= MAX_CHANNEL_ID; ++c)
        PackChannelLink(fLinks[static_cast<size_t>(c + 1)],
                        std::span<uint8_t>(b).subspan(static_cast<size_t>(ChannelLinkOffset(c))));
    return WriteAt(0, b.data(), b.size());
}

// Limits a damaged count by what the folder holds: a head that claims 1000000 files, with
// 0000012c.ter the highest name, gives 300. A count of zero or less gives 0, and so does a folder
// that cannot be read.
uint32_t TDataMainFileStream::FileCountBound() const {
    if (fHead.DataFileCount <= 0) return 0;
    return std::min<uint32_t>(static_cast<uint32_t>(fHead.DataFileCount), HighestFileNumber(fDisk));
}

uint32_t TDataMainFileStream::HighestFileNumber(char disk) {
    const char d = ArchiveDiskLetter(disk);
    if (!d) return 0;
    std::string folder = os::MapDrivePath(ArchiveFolder(d));
    uint32_t highest = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            // A data file name is eight hexadecimal digits and ".ter" in either case, 12
            // characters in all: 0000001F.ter is number 31. Other names are passed over, and gaps
            // in the numbering do not matter, since the highest number is wanted and not how many
            // there are.
            if (name.size() != 12 || !rtl::SameText(name.substr(8), ".ter")) continue;
            uint64_t n = 0;
            if (rtl::TryDigitsToInt(name.substr(0, 8), 16, n) && n > highest) highest = static_cast<uint32_t>(n);
        }
        ::closedir(dir);
    }
    return highest;
}

// ---- moving a file between chains ------------------------------------------------------

bool TDataMainFileStream::MoveFileToChannel(uint32_t fileNo, int channel, TSlotFileFinder* engine) {
    if (channel < MIN_CHANNEL_ID || channel > MAX_CHANNEL_ID || !fOpened || !Writable() || fileNo == 0) return false;
    std::unique_ptr<TDataFileStream> file = TDataFileStream::Open(fDisk, fileNo, TDataFileMode::ReadWrite, false);
    // The open made here counts as one, so another value means the file is also in use elsewhere
    // or was not closed. The move ends before a link has been touched.
    if (!file || !file->ReadHead() || file->Head().LockCount != 1) return false;
    // The table is taken fresh from disk, and unsaved changes to fHead and fLinks are lost.
    if (!ReadMain()) return false;
    TDataFileHead& h = file->Head();
    const uint8_t self = static_cast<uint8_t>(fDisk);

    // Neighbours.
    TChainFile pred, succ;
    // Both neighbours are taken before either is changed: if one cannot be opened, the move stops
    // with the chain still as it was. A link with a zero disk or number means no neighbour.
    if (h.LinkPredD != 0 && h.LinkPredN != 0 && !pred.Take(static_cast<char>(h.LinkPredD), h.LinkPredN, engine))
        return false;
    if (h.LinkNextD != 0 && h.LinkNextN != 0 && !succ.Take(static_cast<char>(h.LinkNextD), h.LinkNextN, engine))
        return false;

    // Unlink.
    if (pred.s && pred.s->Head().LinkNextD == self && pred.s->Head().LinkNextN == fileNo &&
        pred.s->Head().ChannelID == h.ChannelID) {
        // The neighbour is changed just when it points back at this file and belongs to the same
        // channel, so a one-sided link does not damage another chain. Taking 7 out of 4, 7, 9
        // makes 9 the next of 4, and below 4 the predecessor of 9.
        pred.s->Head().LinkNextD = h.LinkNextD;
        pred.s->Head().LinkNextN = h.LinkNextN;
        pred.s->WriteHead();
    }
    if (succ.s && succ.s->Head().LinkPredD == self && succ.s->Head().LinkPredN == fileNo &&
        succ.s->Head().ChannelID == h.ChannelID) {
        succ.s->Head().LinkPredD = h.LinkPredD;
        succ.s->Head().LinkPredN = h.LinkPredN;
        succ.s->WriteHead();
    }

    // The entry of the chain the file leaves.
    if (TChannelFileLink* from = Link(h.ChannelID)) {
        // The successor becomes the new first file, or the predecessor if there is no successor.
        // With 4 leaving 4, 7, 9 the entry starts at 7 and takes its begin time; a file that was
        // alone leaves 0 and no time.
        if (from->FirstFile == fileNo) {
            TChainFile& other = succ.s ? succ : pred;
            from->FirstFile = other.s ? other.s->Number() : 0;
            from->BeginTime = other.s ? other.s->Head().DTBegin : 0;
        }
        if (from->LastFile == fileNo) {
            TChainFile& other = pred.s ? pred : succ;
            from->LastFile = other.s ? other.s->Number() : 0;
            from->EndTime = other.s ? other.s->Head().DTEnd : 0;
        }
    }
    // The neighbours are let go before the target chain is walked: that walk opens files itself
    // and meets these again when the file returns to the same channel.
    pred.Release();
    succ.Release();
    bool ok = WriteMain();

    // Counts of the free list.
    if (h.ChannelID == -1 && channel != -1 && fHead.DataFreeCount > 0) --fHead.DataFreeCount;
    // The free count changes just when the file enters or leaves the free list; a move from
    // channel to channel, or from the free list to its own end, leaves it alone.
    if (h.ChannelID != -1 && channel == -1) ++fHead.DataFreeCount;

    // Empty the file. The old groups stay on disk, so the terminator goes back at the first
    // group position before the head says the file is empty: a repair walking from there
    // must not find the previous owner's recordings.
    h.ChannelID = channel;
    h.Status = 0;
    h.LinkPredD = h.LinkNextD = 0;
    h.LinkPredN = h.LinkNextN = 0;
    h.DTBegin = h.DTEnd = 0;
    h.StructSize = DATA_HEAD_SIZE;
    h.WriteOffset = DATA_HEAD_SIZE;
    h.GroupCount = 0;
    file->ClearGroupHead();
    static const uint8_t zeros[TERMINATOR_SIZE] = {};
    ok = file->WriteAt(DATA_HEAD_SIZE, zeros, sizeof zeros) && ok;

    // Append it to the target chain.
    TChannelFileLink& to = *Link(channel);
    // LastFile is where the search starts, not taken to be the end: the links are followed from
    // there to a file without a successor. FirstFile serves when LastFile is 0, and both at 0 mean
    // an empty chain.
    uint32_t start = to.LastFile ? to.LastFile : to.FirstFile;
    if (start != 0) {
        TChainFile tail;
        uint32_t n = start;
        std::set<uint32_t> seen;  // a chain that loops ends the search without a tail
        while (n != 0 && seen.insert(n).second) {
            TChainFile cur;
            // Meeting the moved file itself, or one that does not open, ends the search without a
            // tail; linking the file behind itself would close a loop.
            if (n == fileNo || !cur.Take(fDisk, n, engine)) break;
            if (cur.s->Head().LinkNextN == 0 || cur.s->Head().LinkNextD == 0) {
                // The move hands over own and copies s; the stream object stays where it is, so
                // tail.s remains valid after cur is gone.
                tail = std::move(cur);
                break;
            }
            n = cur.s->Head().LinkNextN;
        }
        if (tail.s) {
            tail.s->Head().LinkNextD = self;
            tail.s->Head().LinkNextN = fileNo;
            ok = tail.s->WriteHead() && ok;
            // LastFile moves on just when it named the tail. With links 4, 7, 9 and LastFile 7,
            // appending 12 links it behind 9 and LastFile stays 7.
            if (tail.s->Number() == to.LastFile) to.LastFile = fileNo;
            h.LinkPredD = self;
            h.LinkPredN = tail.s->Number();
        }
        if (channel == -1) {
            to.LastFile = fileNo;
            to.EndTime = 0;
        }
    } else {
        to.FirstFile = to.LastFile = fileNo;
        to.BeginTime = to.EndTime = 0;
    }

    // The count was checked to be 1 above, so the head goes to disk with 0, as a closed file.
    if (h.LockCount > 0) --h.LockCount;
    bool wrote = file->WriteHead();
    // WriteMain stands before && so that it runs even if the head was not written; the failure
    // still reaches the result.
    wrote = WriteMain() && wrote;
    file->Destroy();
    return ok && wrote;
}

// ---- rebuild --------------------------------------------------------------------------

bool TDataMainFileStream::Rebuild(int& progress, bool dump) {
    // Works by elimination through the lost mark: pass 1 sets it on the files, pass 2 clears it on
    // those a chain reaches, and pass 3 places those that still carry it. Progress runs 0 to 33,
    // 33 to 66 and 66 to 100.
    if (!IsOpen() || !Writable()) return false;
    ArchiveShowStartForm("StartForm_RestoreDBFile", fFileName);
    const uint32_t count = FileCountBound();
    progress = 0;

    // Pass 1: every file is marked lost and left as if not closed, so that the later
    // passes repair it when they open it.
    for (uint32_t i = 1; i <= count; ++i) {
        {
            auto f = TDataFileStream::Open(fDisk, i, TDataFileMode::ReadWrite, false);
            if (f && f->ReadHead()) {
                f->Head().Status |= DATA_STATUS_LOST;
                f->Head().LockCount = 2;
                f->WriteHead();
            }
        }
        // The 64-bit product cannot overflow for large file numbers: file 50 of 200 gives 1650 /
        // 200, so 8. With a count of 0 the loop does not run and nothing is divided by it.
        SetProgress(progress, static_cast<int>(int64_t(i) * 33 / count));
    }

    // Pass 2: walk every chain from its first file; each file met is confirmed.
    int confirmedFree = 0;
    const uint8_t self = static_cast<uint8_t>(fDisk);
    for (int c = MIN_CHANNEL_ID; c <= MAX_CHANNEL_ID; ++c) {
        TChannelFileLink& e = *Link(c);
        if (e.FirstFile == 0) {
            e = TChannelFileLink{};  // an entry without a first file names nothing
        } else {
            e.BeginTime = e.EndTime = 0;
            e.LastFile = e.FirstFile;
            uint32_t firstNotFull = 0;
            int confirmed = 0;
            // The previous file stays open while the next is examined, because its own forward
            // link and full flag depend on whether that one is accepted.
            std::unique_ptr<TDataFileStream> prev;
            // The previous file is finished once it is known whether its successor is
            // confirmed: a link to a file outside this chain is cleared.
            auto finish = [&](bool hasNext) {
                TDataFileHead& ph = prev->Head();
                if (hasNext) {
                    ph.Status |= DATA_STATUS_FULL;
                } else {
                    ph.LinkNextD = 0;
                    ph.LinkNextN = 0;
                }
                // A file with a successor has just been set full, so this can pick none but the
                // chain's last file. If that is full too, LastFile stays at the last file
                // confirmed.
                if (!(ph.Status & DATA_STATUS_FULL) && firstNotFull == 0) firstNotFull = prev->Number();
                prev->WriteHead();
                prev.reset();
            };
            uint32_t n = e.FirstFile;
            const uint32_t bound = count + 1;
            // The step limit ends a walk whose links run in circles. A file without the lost mark
            // ends it as well, so one file is not confirmed for two chains.
            for (uint32_t steps = 0; n != 0 && steps <= bound; ++steps) {
                auto f = TDataFileStream::Open(fDisk, n, TDataFileMode::ReadWrite, dump);
                if (!f || !f->ReadHead() || f->Head().ChannelID != c ||
                    !(f->Head().Status & DATA_STATUS_LOST))
                    break;
                TDataFileHead& fh = f->Head();
                fh.Status &= static_cast<uint16_t>(~DATA_STATUS_LOST);
                // The backward link is laid from the walk itself, whatever the head held before;
                // the first file of the chain gets none.
                fh.LinkPredD = prev ? self : 0;
                fh.LinkPredN = prev ? prev->Number() : 0;
                if (prev) finish(true);
                // A begin time of 0 means nothing recorded and must not win as the earliest: files
                // beginning at 0 and 45000.5 give the entry 45000.5.
                if (fh.DTBegin != 0 && (e.BeginTime == 0 || e.BeginTime > fh.DTBegin)) e.BeginTime = fh.DTBegin;
                if (e.EndTime == 0 || e.EndTime < fh.DTEnd) e.EndTime = fh.DTEnd;
                e.LastFile = n;
                ++confirmed;
                n = fh.LinkNextN;
                prev = std::move(f);
            }
            if (prev) finish(false);
            if (confirmed == 0 || e.BeginTime > e.EndTime) e = TChannelFileLink{};
            else if (firstNotFull != 0) e.LastFile = firstNotFull;
            if (c == -1) confirmedFree = confirmed;
        }
        SetProgress(progress, static_cast<int>(int64_t(c) * 33 / 2048 + 33));
    }
    fHead.DataFreeCount = confirmedFree;
    // Must be on disk before pass 3, whose moves start by reading the table back.
    WriteMain();

    // Pass 3: a file no chain reached that holds recordings of the channel its own head names
    // joins that channel's chain in the order of the times (damaged links cost no video);
    // the other files no chain reached go to the free list.
    std::map<int, std::vector<TPlacedFile>> lostOfChannel;
    // Indexed by file number, which starts at 1, so one place more than the count is needed and
    // place 0 stays unused.
    std::vector<bool> toFree(static_cast<size_t>(count) + 1, false);
    for (uint32_t j = 1; j <= count; ++j) {
        auto f = TDataFileStream::Open(fDisk, j, TDataFileMode::ReadWrite, false);
        if (!f || !f->ReadHead() || !(f->Head().Status & DATA_STATUS_LOST)) continue;
        const TDataFileHead& h = f->Head();
        if (h.ChannelID >= 0 && h.ChannelID <= MAX_CHANNEL_ID && h.GroupCount > 0 && h.DTBegin != 0) {
            lostOfChannel[h.ChannelID].push_back(TPlacedFile{h.DTBegin, j});
        } else {
            // The file is just noted here and moved after this loop: MoveFileToChannel opens it
            // itself and refuses it unless that open is the single one.
            f->Head().Status &= static_cast<uint16_t>(~DATA_STATUS_LOST);
            f->WriteHead();
            toFree[j] = true;
        }
    }
    for (auto& [channel, files] : lostOfChannel) JoinChain(channel, files);
    // The joined chains exist in memory alone until this write; the first move below would
    // otherwise replace them with the old entries.
    WriteMain();
    int moved = 0;
    for (uint32_t j = 1; j <= count; ++j) {
        if (toFree[j] && MoveFileToChannel(j, -1)) ++moved;
        SetProgress(progress, static_cast<int>(int64_t(j) * 34 / count + 66));
    }
    if (count == 0) SetProgress(progress, 100);

    if (!ReadMain()) return false;
    // Set from the files actually placed, since a moved file whose head already named -1 did not
    // raise the count: 10 confirmed and 3 moved give 13.
    fHead.DataFreeCount = confirmedFree + moved;
    fHead.LockCount = 0;
    return WriteMain() && Size() == MAIN_FILE_SIZE;
}

// A channel's chain laid again from the files pass 2 confirmed and the files whose own
// heads name the channel, ordered by their begin times.
void TDataMainFileStream::JoinChain(int channel, std::vector<TPlacedFile> files) {
    // The files come by value because the chain's present members are added to them. The new entry
    // is built apart and replaces e at the end; the caller writes it to disk.
    TChannelFileLink& e = *Link(channel);
    const uint8_t self = static_cast<uint8_t>(fDisk);
    std::set<uint32_t> seen;
    for (uint32_t n = e.FirstFile; n != 0 && seen.insert(n).second;) {
        auto f = TDataFileStream::Open(fDisk, n, TDataFileMode::ReadWrite, false);
        if (!f || !f->ReadHead() || f->Head().ChannelID != channel) break;
        files.push_back(TPlacedFile{f->Head().DTBegin, n});
        // A link to another disk ends the walk, as the numbers here are looked up on this disk
        // alone.
        n = f->Head().LinkNextD == self ? f->Head().LinkNextN : 0;
    }
    // Files that have recorded nothing go last, in the order they were met.
    std::stable_sort(files.begin(), files.end(), [](const TPlacedFile& a, const TPlacedFile& b) {
        // With begin times 0, 7, 3 the order becomes 3, 7, 0. Two files at 0 compare as equal,
        // which stable_sort needs to keep their order.
        if ((a.Begin == 0) != (b.Begin == 0)) return b.Begin == 0;
        return a.Begin != 0 && a.Begin < b.Begin;
    });
    std::vector<uint32_t> chain;
    std::set<uint32_t> placed;
    for (const TPlacedFile& p : files) {
        // A file that came both from the old chain and from the lost files is placed once.
        if (!placed.insert(p.Number).second) continue;
        auto f = TDataFileStream::Open(fDisk, p.Number, TDataFileMode::ReadWrite, false);
        if (!f || !f->ReadHead()) continue;
        // Only files that open enter the list, settled before linking starts, because each head is
        // written with the numbers of both its neighbours.
        chain.push_back(p.Number);
    }
    TChannelFileLink n{};
    uint32_t firstNotFull = 0;
    for (size_t k = 0; k < chain.size(); ++k) {
        auto f = TDataFileStream::Open(fDisk, chain[k], TDataFileMode::ReadWrite, false);
        if (!f || !f->ReadHead()) continue;
        TDataFileHead& h = f->Head();
        h.Status &= static_cast<uint16_t>(~DATA_STATUS_LOST);
        // In the chain 4, 7, 9 file 7 gets 4 as predecessor and 9 as successor; the ends get zeros
        // on their open side.
        h.LinkPredD = k > 0 ? self : 0;
        h.LinkPredN = k > 0 ? chain[k - 1] : 0;
        h.LinkNextD = k + 1 < chain.size() ? self : 0;
        h.LinkNextN = k + 1 < chain.size() ? chain[k + 1] : 0;
        if (k + 1 < chain.size()) h.Status |= DATA_STATUS_FULL;
        if (!(h.Status & DATA_STATUS_FULL) && firstNotFull == 0) firstNotFull = chain[k];
        f->WriteHead();
        if (h.DTBegin != 0 && (n.BeginTime == 0 || n.BeginTime > h.DTBegin)) n.BeginTime = h.DTBegin;
        if (n.EndTime < h.DTEnd) n.EndTime = h.DTEnd;
    }
    if (!chain.empty()) {
        n.FirstFile = chain.front();
        // Files before the last are set full above, so this comes out as the chain's last file
        // whether or not that one is full.
        n.LastFile = firstNotFull ? firstNotFull : chain.back();
    }
    e = n;
}

// ---- text map -------------------------------------------------------------------------

namespace {

// Time 0 stands for no recording and is shown as dashes, not as a date.
std::string MainDateTime(rtl::TDateTime dt) { return dt == 0 ? std::string("----") : MapDateTime(dt); }

}  // namespace

// Writes the head, then each channel's entry followed by the files met along its links, so the
// entry can be compared with what the file heads say. The suffix goes into the map's name; the
// open passes R after a rebuild.
bool TDataMainFileStream::DumpMap(char suffix) {
    if (!IsOpen() || fFileName.empty()) return false;
    using rtl::Format;
    const char* const sep = "----------------------------------";
    const std::string disk = DiskText(static_cast<uint8_t>(fDisk));
    std::string o;
    auto line = [&](const std::string& s) {
        o += s;
        o += "\r\n";
    };
    line(Format("File name : %s", fFileName));
    line(sep);
    line("MainFileHead");
    line(sep);
    line(Format("File ID       = %s", fHead.FileID));
    line(Format("Version       = %d.%d", fHead.VersionMajor, fHead.VersionMinor));
    line(Format("Lock Count    = %d", fHead.LockCount));
    line(Format("Disk Name     = %s", DiskText(fHead.DiskName)));
    line(Format("Struct Size   = %d", fHead.StructSize));
    line(Format("DataFileSize  = %d", fHead.DataFileSize));
    line(Format("DataFileCount = %d [0x%.8x]", fHead.DataFileCount, fHead.DataFileCount));
    line(Format("DataFreeCount = %d", fHead.DataFreeCount));
    line(sep);
    line("Data file links");
    line(sep);
    const uint32_t bound = FileCountBound() + 1;
    for (int c = MIN_CHANNEL_ID; c <= MAX_CHANNEL_ID; ++c) {
        const TChannelFileLink& e = *Link(c);
        if (e.FirstFile == 0 && e.LastFile == 0) {
            line(Format("Channel ID = %.5d - hasn't files", c));
            continue;
        }
        line(c == -1 ? std::string("Free files list") : Format("Channel ID = %.5d - has files", c));
        line(Format("\t First file number = %s:\\..\\%.8x.ter", disk, e.FirstFile));
        line(Format("\t  Last file number = %s:\\..\\%.8x.ter", disk, e.LastFile));
        line(Format("\t        Begin time = %s", MainDateTime(e.BeginTime)));
        line(Format("\t          End time = %s", MainDateTime(e.EndTime)));
        line("\t------------------------------");
        std::set<uint32_t> seen;
        uint32_t n = e.FirstFile;
        // The walk ends at a zero link, at a number already seen or past the bound, so a looped
        // chain still gives a finite map.
        for (int ordinal = 1; n != 0 && static_cast<uint32_t>(ordinal) <= bound && seen.insert(n).second; ++ordinal) {
            auto f = TDataFileStream::Open(fDisk, n, TDataFileMode::Read, false);
            if (!f) break;
            const TDataFileHead& h = f->Head();
            line(Format("\tFile №%.4d = %s:\\..\\%.8x.ter", ordinal, disk, n));
            if (h.LinkPredD != 0 && h.LinkPredN != 0)
                line(Format("\t\tPred file <- %s:\\...\\%.8x.ter", DiskText(h.LinkPredD), h.LinkPredN));
            else
                line("\t\tPred file <- xxxxx");
            if (h.LinkNextD != 0 && h.LinkNextN != 0)
                line(Format("\t\tNext file -> %s:\\...\\%.8x.ter", DiskText(h.LinkNextD), h.LinkNextN));
            else
                line("\t\tNext file <- xxxxx");
            line(Format("\t\tBegin time : %s", MainDateTime(h.DTBegin)));
            line(Format("\t\t  End time : %s", MainDateTime(h.DTEnd)));
            // The percent sign is added outside Format, where it would begin a new field. A write
            // offset at a quarter of the file size prints 25.0000%.
            line(Format("\t\t      Used : %7.4f", 100.0 * static_cast<double>(h.WriteOffset) / static_cast<double>(DATA_FILE_SIZE)) + "%");
            n = h.LinkNextN;
        }
    }
    return WriteArchiveText(ArchiveMapName(fDisk, 0, suffix), o);
}
