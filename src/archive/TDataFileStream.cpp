#include "archive/TDataFileStream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <sys/uio.h>
#include <vector>

#include "archive/TArchiveProgressUi.h"
#include "core/TSystemTimer.h"
#include "platform/os/DriveTable.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

using namespace archive;

namespace {

std::atomic<bool> gPreallocate{false};
const uint8_t kZeros[64] = {};

bool ValidGroupMode(uint16_t m) { return m != 0 && (m & ~GROUP_MODE_MASK) == 0; }

}  // namespace

void TDataFileStream::SetPreallocate(bool on) { gPreallocate.store(on); }
bool TDataFileStream::Preallocate() { return gPreallocate.load(); }

TDataFileStream::TDataFileStream(char disk, uint32_t number, int mode, bool dump) {
    fDisk = ArchiveDiskLetter(disk);
    fNumber = number;
    fMode = mode;
    if (!fDisk || number == 0) {
        Empty();
        return;
    }
    fFileName = ArchiveFileName(fDisk, number);
    fRealName = os::MapDrivePath(fFileName);
    bool ok = false;
    if (fRealName.empty()) {
        ok = false;
    } else if (mode == -1) {
        ok = CreateNew();
    } else if (rtl::FileExistsReal(fRealName) && OpenReal(fmOpenRead) && Size() == DATA_FILE_SIZE) {
        fFileSize = DATA_FILE_SIZE;
        CloseFile();
        if (mode == 0) {
            if (OpenReal(fmOpenReadWrite)) {
                bool read = ReadHead();
                if (read) {
                    if (fHead.LockCount < DATA_LOCK_MAX) ++fHead.LockCount;
                    read = WriteHead();
                }
                CloseFile();
                ok = read && OpenReal(fmOpenRead);
            }
        } else if (OpenReal(fmOpenReadWrite)) {
            bool result = ReadHead();
            if (result && fHead.LockCount > 0) {
                result = RestoreUnsaved();
                if (dump) DumpMap('R');
            }
            if (result) {
                if (fHead.LockCount < DATA_LOCK_MAX) ++fHead.LockCount;
                result = WriteHead();
            }
            CloseFile();
            ok = result && OpenReal(fmOpenReadWrite) && ReadHead();
        }
    }
    if (!ok) {
        Empty();
        return;
    }
    fSequencePos = -1;
    fOpenDone = true;
}

TDataFileStream::~TDataFileStream() { Destroy(); }

void TDataFileStream::Destroy() {
    if (IsOpen() && !fFileName.empty()) {
        if (Writable()) EndGroup();
        CloseFile();
        if (rtl::FileExistsReal(fRealName) && OpenReal(fmOpenReadWrite)) {
            fFileSize = Size();
            if (ReadHead()) {
                if (fHead.LockCount > 0) --fHead.LockCount;
                WriteHead();
            }
            CloseFile();
        }
    }
    Empty();
}

void TDataFileStream::Empty() {
    CloseFile();
    fFileName.clear();
    fRealName.clear();
    fFileSize = -1;
    fHead = {};
    fGroup = {};
    fSequence = {};
    fFrame = {};
    fIndex = {};
    fGroupPos = fSequencePos = fFramePos = -1;
    fHasSaved = false;
    fOpenDone = false;
    fPending.clear();
}

bool TDataFileStream::OpenReal(TOpenMode mode) { return OpenFile(fRealName, mode, true); }

bool TDataFileStream::CreateNew() {
    if (!OpenReal(fmCreate)) return false;
    bool sized = false;
    if (Preallocate()) {
        int err = Allocate(0, DATA_FILE_SIZE);
        if (err == 0) sized = true;
        else if (err != EOPNOTSUPP && err != EINVAL && err != ENOSYS) return false;  // e.g. the disk is full
    }
    if (!sized) {
        const int64_t marks[] = {0x3FFFFFF, 0x7FFFFFF, 0xBFFFFFF, 0xFFFFFFF};
        for (int64_t off : marks) {
            if (!WriteAt(off, kZeros, 1)) return false;
            ArchiveProcessMessages();
        }
    }
    if (Size() != DATA_FILE_SIZE) return false;
    fFileSize = DATA_FILE_SIZE;
    fHead = NewDataFileHead(fDisk, fNumber);
    return WriteHead() && WriteZeros(DATA_HEAD_SIZE, TERMINATOR_SIZE);
}

// ---- head, group, sequence and index access -------------------------------------------

bool TDataFileStream::ReadHead() {
    if (fFileSize <= DATA_HEAD_SIZE) return false;
    uint8_t b[DATA_HEAD_SIZE];
    if (!ReadAt(0, b, sizeof b)) return false;
    UnpackDataFileHead(b, fHead);
    fGroupPos = fHead.WriteOffset > 0 && fHead.WriteOffset < fFileSize ? fHead.WriteOffset : -1;
    return true;
}

bool TDataFileStream::WriteHead() {
    if (fFileSize <= DATA_HEAD_SIZE) return false;
    uint8_t b[DATA_HEAD_SIZE];
    PackDataFileHead(fHead, b);
    return WriteAt(0, b, sizeof b);
}

bool TDataFileStream::ReadGroupAt(int64_t pos, TDataGroupHead& g) const {
    if (pos < DATA_HEAD_SIZE || pos > fFileSize - GROUP_HEAD_SIZE) return false;
    uint8_t b[GROUP_HEAD_SIZE];
    if (!ReadAt(pos, b, sizeof b)) return false;
    UnpackGroupHead(b, g);
    return true;
}

bool TDataFileStream::ReadSequenceAt(int64_t pos, TDataSequenceHead& s) const {
    if (pos < DATA_HEAD_SIZE + GROUP_HEAD_SIZE || pos > fFileSize - SEQUENCE_HEAD_SIZE) return false;
    uint8_t b[SEQUENCE_HEAD_SIZE];
    if (!ReadAt(pos, b, sizeof b)) return false;
    UnpackSequenceHead(b, s);
    return true;
}

bool TDataFileStream::ReadFrameAt(int64_t pos, TDataFrameHead& f) const {
    if (pos < DATA_HEAD_SIZE + GROUP_HEAD_SIZE + SEQUENCE_HEAD_SIZE || pos > fFileSize - FRAME_HEAD_SIZE) return false;
    uint8_t b[FRAME_HEAD_SIZE];
    if (!ReadAt(pos, b, sizeof b)) return false;
    UnpackFrameHead(b, f);
    return true;
}

bool TDataFileStream::WriteZeros(int64_t pos, size_t n) {
    if (pos < DATA_HEAD_SIZE || pos + static_cast<int64_t>(n) > fFileSize || n > sizeof kZeros) return false;
    return WriteAt(pos, kZeros, n);
}

bool TDataFileStream::ReadGroupHead() {
    if (fGroupPos < DATA_HEAD_SIZE || fGroupPos >= fFileSize - GROUP_HEAD_SIZE) return false;
    return ReadGroupAt(fGroupPos, fGroup);
}

bool TDataFileStream::WriteGroupHead() {
    if (fGroupPos < std::max<int64_t>(fHead.StructSize, DATA_HEAD_SIZE) || fGroupPos >= fFileSize - GROUP_HEAD_SIZE)
        return false;
    uint8_t b[GROUP_HEAD_SIZE];
    PackGroupHead(fGroup, b);
    return WriteAt(fGroupPos, b, sizeof b);
}

bool TDataFileStream::ReadSequenceHead() {
    if (fSequencePos < DATA_HEAD_SIZE + GROUP_HEAD_SIZE || fSequencePos >= fFileSize - SEQUENCE_HEAD_SIZE) return false;
    return ReadSequenceAt(fSequencePos, fSequence);
}

bool TDataFileStream::WriteSequenceHead() {
    if (fSequence.SeqSize < 0 || fSequencePos < DATA_HEAD_SIZE + GROUP_HEAD_SIZE ||
        fSequencePos >= fFileSize - SEQUENCE_HEAD_SIZE - fSequence.SeqSize)
        return false;
    uint8_t b[SEQUENCE_HEAD_SIZE];
    PackSequenceHead(fSequence, b);
    return WriteAt(fSequencePos, b, sizeof b);
}

bool TDataFileStream::ReadIndexEntry(int i) {
    if (i < 0 || i >= fHead.GroupCount) return false;
    int64_t off = fFileSize - int64_t(INDEX_ENTRY_SIZE) * (int64_t(i) + 1);
    if (off < DATA_HEAD_SIZE) return false;
    uint8_t b[INDEX_ENTRY_SIZE];
    if (!ReadAt(off, b, sizeof b)) return false;
    UnpackIndexEntry(b, fIndex);
    return true;
}

bool TDataFileStream::ReadIndexEntries(int Count, std::vector<TDataGroupIndexEntry>& Entries) {
    Entries.clear();
    if (Count < 0 || Count > fHead.GroupCount) return false;
    const int64_t off = fFileSize - int64_t(INDEX_ENTRY_SIZE) * Count;
    if (off < DATA_HEAD_SIZE) return false;
    std::vector<uint8_t> b(static_cast<size_t>(INDEX_ENTRY_SIZE) * static_cast<size_t>(Count));
    if (Count > 0 && !ReadAt(off, b.data(), b.size())) return false;
    Entries.resize(static_cast<size_t>(Count));
    // Entry i lies i + 1 entries before the end of the file.
    for (int i = 0; i < Count; ++i)
        UnpackIndexEntry(b.data() + b.size() - static_cast<size_t>(INDEX_ENTRY_SIZE) * (static_cast<size_t>(i) + 1),
                         Entries[static_cast<size_t>(i)]);
    return true;
}

bool TDataFileStream::WriteIndexEntry(int i) {
    if (i < 0 || i >= fHead.GroupCount) return false;
    int64_t off = fFileSize - int64_t(INDEX_ENTRY_SIZE) * (int64_t(i) + 1);
    if (off < DATA_HEAD_SIZE) return false;
    uint8_t b[INDEX_ENTRY_SIZE];
    PackIndexEntry(fIndex, b);
    return WriteAt(off, b, sizeof b);
}

bool TDataFileStream::MakeIndexEntry() {
    fIndex.RecMode = fGroup.RecMode;
    fIndex.GroupPos = fGroupPos;
    fIndex.GroupSize = fGroup.Size;
    fIndex.DTBegin = fGroup.DTBegin;
    fIndex.DTEnd = fGroup.DTEnd;
    return fIndex.GroupSize > 0 && fIndex.GroupPos > 0 && fIndex.RecMode != 0;
}

int64_t TDataFileStream::FreeSize() const {
    if (fHead.WriteOffset < DATA_HEAD_SIZE || fHead.GroupCount < 0 || fFileSize < DATA_FILE_SIZE) return 0;
    int64_t r = (DATA_FILE_SIZE - INDEX_ENTRY_SIZE) - int64_t(INDEX_ENTRY_SIZE) * fHead.GroupCount -
                fHead.WriteOffset - 60;
    return r < 0 ? 0 : r;
}

int64_t TDataFileStream::IndexStart(bool pendingEntry) const {
    return fFileSize - int64_t(INDEX_ENTRY_SIZE) * (int64_t(fHead.GroupCount) + (pendingEntry ? 1 : 0));
}

bool TDataFileStream::SetFull(bool on) {
    if (!ReadHead()) return false;
    bool is = (fHead.Status & DATA_STATUS_FULL) != 0;
    if (is == on) return true;
    if (on) fHead.Status |= DATA_STATUS_FULL;
    else fHead.Status &= static_cast<uint16_t>(~DATA_STATUS_FULL);
    return WriteHead();
}

// ---- writing --------------------------------------------------------------------------

bool TDataFileStream::BeginGroup(uint16_t recMode) {
    if (HasOpenGroup()) CommitGroup();
    fGroupPos = fHead.WriteOffset;
    if (recMode == 0 || fHead.GroupCount < 0 || fHead.WriteOffset < std::max<int64_t>(fHead.StructSize, DATA_HEAD_SIZE) ||
        fHead.WriteOffset + GROUP_HEAD_SIZE + TERMINATOR_SIZE > IndexStart(true))
        return false;
    fGroup = {};
    if (!WriteGroupHead()) return false;
    fGroup.RecMode = recMode;
    fSequencePos = fGroupPos + GROUP_HEAD_SIZE;
    fSequence = {};
    return true;
}

bool TDataFileStream::BeginSequence(uint16_t seqType) {
    if (!HasOpenGroup()) return false;
    if (fSequence.SeqSize > 0) EndSequence();
    fSequence = {};
    fSequence.SeqType = seqType;
    return true;
}

// Checks a frame for the open sequence and gives the offset of its head; -1 when it may
// not be written.
int64_t TDataFileStream::FrameOffset(const TDataFrameHead& head, const void* payload) const {
    if (!HasOpenGroup() || fSequence.SeqType == 0 || head.Type == 0 || head.Size <= 0 || !payload) return -1;
    if (fSequencePos < DATA_HEAD_SIZE + GROUP_HEAD_SIZE || fSequence.SeqSize < 0) return -1;
    int64_t off = fSequencePos + SEQUENCE_HEAD_SIZE + fSequence.SeqSize;
    if (off + head.Size >= FRAME_PLACEMENT_LIMIT) return -1;
    // The frame, and the terminator after the group, must stay clear of the group index,
    // including the entry this group will take when it is new.
    int64_t end = off + FRAME_HEAD_SIZE + head.Size;
    if (end > IndexStart(fGroupPos == fHead.WriteOffset) - TERMINATOR_SIZE) return -1;
    if (int64_t(fSequence.SeqSize) + FRAME_HEAD_SIZE + head.Size > std::numeric_limits<int32_t>::max()) return -1;
    return off;
}

void TDataFileStream::CountFrame(const TDataFrameHead& head, int64_t off) {
    fFrame = head;
    fFramePos = off;
    if (fSequence.SeqSize == 0) {
        fSequence.DTBegin = head.Time;
        fSequence.DTEnd = head.Time;
    } else if (head.Time > fSequence.DTEnd) {
        fSequence.DTEnd = head.Time;
    }
    fSequence.SeqSize += FRAME_HEAD_SIZE + head.Size;
}

bool TDataFileStream::AppendFrame(const TDataFrameHead& head, const void* payload) {
    if (!fPending.empty() && !FlushFrames()) return false;
    const int64_t off = FrameOffset(head, payload);
    if (off < 0) return false;
    uint8_t b[FRAME_HEAD_SIZE];
    PackFrameHead(head, b);
    iovec parts[2] = {{b, sizeof b}, {const_cast<void*>(payload), static_cast<size_t>(head.Size)}};
    if (!WriteAtV(off, parts, 2)) return false;
    CountFrame(head, off);
    return true;
}

bool TDataFileStream::QueueFrame(const TDataFrameHead& head, const void* payload) {
    const int64_t off = FrameOffset(head, payload);
    if (off < 0) return false;
    if (fPending.empty()) fPendingPos = off;
    TPendingFrame p;
    PackFrameHead(head, p.head);
    p.payload = payload;
    p.size = static_cast<size_t>(head.Size);
    fPending.push_back(p);
    CountFrame(head, off);
    return true;
}

bool TDataFileStream::FlushFrames() {
    if (fPending.empty()) return true;
    fParts.clear();
    fParts.reserve(fPending.size() * 2);
    for (TPendingFrame& p : fPending) {
        fParts.push_back({p.head, sizeof p.head});
        fParts.push_back({const_cast<void*>(p.payload), p.size});
    }
    const bool ok = WriteAtV(fPendingPos, fParts.data(), static_cast<int>(fParts.size()));
    fPending.clear();
    return ok;
}

void TDataFileStream::DropFrames() {
    fPending.clear();
    fSequence = {};
}

bool TDataFileStream::EndSequence() {
    bool r = true;
    if (fSequence.SeqSize >= 1) {
        // The frames are on disk before the sequence head that counts them.
        r = FlushFrames() && WriteSequenceHead();
        if (r) {
            if (fGroup.DTBegin == 0 || fGroup.DTBegin > fSequence.DTBegin) fGroup.DTBegin = fSequence.DTBegin;
            if (fGroup.DTEnd < fSequence.DTEnd) fGroup.DTEnd = fSequence.DTEnd;
            fGroup.Size += SEQUENCE_HEAD_SIZE + fSequence.SeqSize;
            r = CommitGroup();
        }
    }
    fSequence = {};
    return r;
}

bool TDataFileStream::CommitGroup() {
    if (fGroup.Size <= 0 || fGroupPos < DATA_HEAD_SIZE) return false;
    if (!WriteGroupHead()) return false;
    if (fHead.DTBegin == 0 || fHead.DTBegin > fGroup.DTBegin) fHead.DTBegin = fGroup.DTBegin;
    if (fHead.DTEnd < fGroup.DTEnd) fHead.DTEnd = fGroup.DTEnd;
    if (fGroupPos == fHead.WriteOffset) ++fHead.GroupCount;
    MakeIndexEntry();
    fHead.WriteOffset = fGroupPos + GROUP_HEAD_SIZE + fGroup.Size;
    fSequencePos = fHead.WriteOffset;
    bool r = WriteIndexEntry(fHead.GroupCount - 1);
    r = WriteHead() && r;
    r = WriteZeros(fHead.WriteOffset, TERMINATOR_SIZE) && r;
    return r;
}

bool TDataFileStream::EndGroup() {
    bool r = true;
    if (HasOpenGroup() && fGroup.Size > 0) r = CommitGroup();
    ClearGroupHead();
    return r;
}

bool TDataFileStream::SeekGroup(int index) {
    int64_t oldGroup = fGroupPos, oldSeq = fSequencePos, oldFrame = fFramePos;
    bool ok = index >= 0 && ReadIndexEntry(index);
    if (ok) {
        fGroupPos = fIndex.GroupPos;
        ok = ReadGroupHead() && ValidGroupMode(fGroup.RecMode) && fGroup.Size > 0 &&
             fGroup.Size <= fFileSize && fGroupPos + GROUP_HEAD_SIZE + fGroup.Size == fHead.WriteOffset &&
             fHead.WriteOffset + TERMINATOR_SIZE <= IndexStart(false);
    }
    if (ok) {
        fSequencePos = fFramePos = fGroupPos + GROUP_HEAD_SIZE + fGroup.Size;
        fSequence = {};
        return true;
    }
    ReadHead();
    fGroupPos = oldGroup;
    if (!ReadGroupHead()) fGroup = {};
    fSequencePos = oldSeq;
    if (!ReadSequenceHead()) fSequence = {};
    fFramePos = oldFrame;
    return false;
}

// ---- reading --------------------------------------------------------------------------

bool TDataFileStream::NextGroup(int64_t& position) {
    int64_t pos;
    if (position < DATA_HEAD_SIZE) {
        if (!ReadHead()) return false;
        if (fHead.StructSize < DATA_HEAD_SIZE || fHead.StructSize > fFileSize) return false;
        pos = fHead.StructSize;
    } else {
        if (position != fGroupPos || fGroup.RecMode == 0 || fGroup.Size <= 0 || fGroup.Size > fFileSize) return false;
        pos = position + GROUP_HEAD_SIZE + fGroup.Size;
    }
    fGroupPos = pos;
    TDataGroupHead g;
    if (!ReadGroupAt(pos, g) || g.RecMode == 0 || g.Size <= 0 || g.Size > fFileSize - pos - GROUP_HEAD_SIZE) {
        fGroup = {};
        return false;
    }
    fGroup = g;
    position = pos;
    return true;
}

bool TDataFileStream::NextSequence(int64_t& position, int64_t& remaining) {
    int64_t pos;
    if (remaining == -1) {
        TDataGroupHead g;
        if (!ReadGroupAt(position, g) || g.Size <= 0 || g.Size > fFileSize - position - GROUP_HEAD_SIZE) return false;
        fGroupPos = position;
        fGroup = g;
        pos = position + GROUP_HEAD_SIZE;
        remaining = g.Size;
    } else {
        if (position != fSequencePos || fSequence.SeqSize <= 0) return false;
        pos = position + SEQUENCE_HEAD_SIZE + fSequence.SeqSize;
    }
    fSequencePos = pos;
    if (remaining < SEQUENCE_HEAD_SIZE) {
        remaining = 0;
        fSequence = {};
        return false;
    }
    TDataSequenceHead s;
    if (!ReadSequenceAt(pos, s) || s.SeqSize <= 0 || s.SeqSize > remaining - SEQUENCE_HEAD_SIZE ||
        s.SeqSize > fFileSize - pos - SEQUENCE_HEAD_SIZE) {
        remaining = 0;  // a damaged size ends the group's walk rather than repeating it
        fSequence = {};
        return false;
    }
    fSequence = s;
    remaining -= SEQUENCE_HEAD_SIZE + s.SeqSize;
    position = pos;
    return true;
}

int64_t TDataFileStream::ReadFrame(int64_t& position, int64_t& remaining, int64_t room, void* buffer) {
    int64_t pos, rem;
    if (remaining == -1) {
        TDataSequenceHead s;
        if (!ReadSequenceAt(position, s) || s.SeqSize <= 0 || s.SeqSize > fFileSize - position - SEQUENCE_HEAD_SIZE)
            return -1;
        fSequencePos = position;
        fSequence = s;
        pos = position + SEQUENCE_HEAD_SIZE;
        rem = s.SeqSize;
    } else {
        if (position != fFramePos || fFrame.Size <= 0) return -1;
        pos = position + FRAME_HEAD_SIZE + fFrame.Size;
        rem = remaining;
    }
    if (rem < FRAME_HEAD_SIZE) return -1;
    TDataFrameHead f;
    if (!ReadFrameAt(pos, f) || f.Type == 0 || f.Size <= 0 || f.Size > rem - FRAME_HEAD_SIZE ||
        f.Size > fFileSize - pos - FRAME_HEAD_SIZE)
        return -1;
    // Room 0 is no bound; any other room must exceed the frame and comes with a buffer.
    if (room != 0 && (f.Size >= room || !buffer)) return 0;
    if (buffer && !ReadAt(pos + FRAME_HEAD_SIZE, buffer, static_cast<size_t>(f.Size))) return -1;
    fFrame = f;
    fFramePos = pos;
    position = pos;
    remaining = rem - FRAME_HEAD_SIZE - f.Size;
    return f.Size;
}

bool TDataFileStream::PlaceSequence(int64_t position) {
    TDataSequenceHead s;
    if (!ReadSequenceAt(position, s) || s.SeqSize <= 0) return false;
    fSequence = s;
    fSequencePos = position;
    return true;
}

bool TDataFileStream::PlaceFrame(int64_t position) {
    TDataFrameHead f;
    if (!ReadFrameAt(position, f) || f.Type == 0 || f.Size <= 0) return false;
    fFrame = f;
    fFramePos = position;
    return true;
}

// ---- saved state ----------------------------------------------------------------------

void TDataFileStream::SaveState() {
    if (fHasSaved) throw rtl::Exception("Overwrite Saved data file state");
    fSaved = TState{fHead, fGroup, fSequence, fFrame, fIndex, fGroupPos, fSequencePos, fFramePos};
    fHasSaved = true;
}

void TDataFileStream::RestoreState() {
    if (!fHasSaved) throw rtl::Exception("Restore unsaved data file state");
    fHead = fSaved.head;
    fGroup = fSaved.group;
    fSequence = fSaved.sequence;
    fFrame = fSaved.frame;
    fIndex = fSaved.index;
    fGroupPos = fSaved.groupPos;
    fSequencePos = fSaved.sequencePos;
    fFramePos = fSaved.framePos;
    fHasSaved = false;
}

// ---- repair of a file left open -------------------------------------------------------

namespace {

// Index entries of the kept groups, compared with the file and written in runs.
class TIndexBatch {
public:
    explicit TIndexBatch(TDataFileStream& s) : fStream(s) {}
    void Put(int ordinal, const TDataGroupIndexEntry& e) {
        if (fEntries.empty()) fFirst = ordinal;
        fEntries.push_back(e);
        if (fEntries.size() >= 2048) Flush();
    }
    bool Flush() {
        if (fEntries.empty()) return fOk;
        const int64_t n = static_cast<int64_t>(fEntries.size());
        const int64_t last = fFirst + n - 1;
        const int64_t off = fStream.FileSize() - int64_t(INDEX_ENTRY_SIZE) * (last + 1);
        std::vector<uint8_t> want(static_cast<size_t>(n * INDEX_ENTRY_SIZE)), have(want.size());
        for (int64_t i = 0; i < n; ++i)
            PackIndexEntry(fEntries[static_cast<size_t>(i)], want.data() + (last - (fFirst + i)) * INDEX_ENTRY_SIZE);
        if (!fStream.ReadAt(off, have.data(), have.size()) || have != want)
            fOk = fStream.WriteAt(off, want.data(), want.size()) && fOk;
        fEntries.clear();
        return fOk;
    }

private:
    TDataFileStream& fStream;
    std::vector<TDataGroupIndexEntry> fEntries;
    int64_t fFirst = 0;
    bool fOk = true;
};

}  // namespace

bool TDataFileStream::RestoreUnsaved() {
    if (!IsOpen() || !Writable() || fFileSize != DATA_FILE_SIZE || !ReadHead()) return false;
    ArchiveShowStartForm("StartForm_RestoreDBFile", fFileName);
    bool result = true;
    int changes = 0;
    const rtl::TDateTime now = GetNow();
    const rtl::TDateTime lo = rtl::IncYear(now, -5), hi = rtl::IncYear(now, 5);
    auto inWindow = [&](rtl::TDateTime t) { return t >= lo && t <= hi; };
    TDataFileHead& h = fHead;

    // Head checks.
    if (h.VersionMajor != 1 || h.VersionMinor != 0 || h.FileID != DATA_FILE_ID || h.StructSize != DATA_HEAD_SIZE) {
        h.VersionMajor = 1;
        h.VersionMinor = 0;
        h.FileID = DATA_FILE_ID;
        h.StructSize = DATA_HEAD_SIZE;
        ++changes;
    }
    if (h.DiskName != static_cast<uint8_t>(fDisk) || h.FileNumber != fNumber) {
        h.DiskName = static_cast<uint8_t>(fDisk);
        h.FileNumber = fNumber;
        ++changes;
    }
    if (!(h.DTBegin <= h.DTEnd && inWindow(h.DTBegin) && inWindow(h.DTEnd))) {
        if (h.DTBegin != 0 || h.DTEnd != 0) ++changes;
        h.DTBegin = h.DTEnd = 0;
    }
    if (h.WriteOffset < DATA_HEAD_SIZE || h.WriteOffset > DATA_FILE_SIZE - 1) {
        h.WriteOffset = DATA_HEAD_SIZE;
        ++changes;
    }
    auto checkLink = [&](uint8_t& d, uint32_t& n) {
        if (d != 0 && n != 0) {
            if (d == static_cast<uint8_t>(fDisk) && rtl::FileExistsReal(os::MapDrivePath(ArchiveFileName(fDisk, n))))
                return;
            d = 0;
            n = 0;
            h.Status |= DATA_STATUS_LOST;
            ++changes;
            result = false;
        } else if (d != 0 || n != 0) {
            d = 0;
            n = 0;
        }
    };
    checkLink(h.LinkPredD, h.LinkPredN);
    checkLink(h.LinkNextD, h.LinkNextN);
    if (h.ChannelID < MIN_CHANNEL_ID || h.ChannelID > MAX_CHANNEL_ID) {
        h.ChannelID = -1;
        h.Status |= DATA_STATUS_LOST;
        ++changes;
        result = false;
    }
    if (changes > 0) WriteHead();
    if (!result) return false;

    // Walk of the content from the first group; the first bad element cuts the file.
    TIndexBatch index(*this);
    int64_t pos = DATA_HEAD_SIZE;
    int kept = 0;
    rtl::TDateTime fileBegin = 0, fileEnd = 0;
    int64_t keptSeqs = 0, keptSeqBytes = 0;
    bool cut = false;
    while (true) {
        TDataGroupHead g;
        if (!ReadGroupAt(pos, g)) break;
        if (g.RecMode == 0 || g.Size == 0) break;  // the terminator
        // What is kept must end, with a terminator after it, before its own index entry;
        // the index entries of the groups kept so far are never overwritten.
        const int64_t safeEnd = fFileSize - int64_t(INDEX_ENTRY_SIZE) * kept;
        const int64_t limit = safeEnd - INDEX_ENTRY_SIZE - TERMINATOR_SIZE;
        bool groupBad = !ValidGroupMode(g.RecMode) || g.Size < 0 || pos + GROUP_HEAD_SIZE > limit;
        bool cutInside = false;
        int64_t gSize = 0, gSeqs = 0, gSeqBytes = 0;
        rtl::TDateTime gBegin = 0, gEnd = 0;
        auto keepSequence = [&](const TDataSequenceHead& s) {
            if (gSeqs == 0 || s.DTBegin < gBegin) gBegin = s.DTBegin;
            if (gSeqs == 0 || s.DTEnd > gEnd) gEnd = s.DTEnd;
            gSize += SEQUENCE_HEAD_SIZE + s.SeqSize;
            gSeqBytes += SEQUENCE_HEAD_SIZE + s.SeqSize;
            ++gSeqs;
        };
        auto zeroAt = [&](int64_t at, size_t n) {
            if (at + static_cast<int64_t>(n) <= safeEnd) WriteZeros(at, n);
        };
        if (!groupBad) {
            int64_t spos = pos + GROUP_HEAD_SIZE, rem = g.Size;
            while (rem > 0) {
                TDataSequenceHead s;
                bool seqBad = rem < SEQUENCE_HEAD_SIZE || spos + SEQUENCE_HEAD_SIZE > limit || !ReadSequenceAt(spos, s) ||
                              s.SeqType != 1 || s.SeqSize <= 0 || s.SeqSize > rem - SEQUENCE_HEAD_SIZE ||
                              s.SeqSize > limit - spos - SEQUENCE_HEAD_SIZE;
                if (seqBad) {
                    zeroAt(spos, SEQUENCE_HEAD_SIZE);
                    cutInside = true;
                    break;
                }
                int64_t fpos = spos + SEQUENCE_HEAD_SIZE, frem = s.SeqSize, fsum = 0, nframes = 0;
                rtl::TDateTime sb = 0, se = 0;
                bool frameCut = false;
                while (frem > 0) {
                    TDataFrameHead f;
                    bool bad = frem < FRAME_HEAD_SIZE || !ReadFrameAt(fpos, f) || f.Type < 1 || f.Type > 510 ||
                               f.Size <= 0 || f.Size > frem - FRAME_HEAD_SIZE || !inWindow(f.Time);
                    if (bad) {
                        zeroAt(fpos, FRAME_HEAD_SIZE);
                        frameCut = true;
                        break;
                    }
                    if (nframes == 0 || f.Time < sb) sb = f.Time;
                    if (nframes == 0 || f.Time > se) se = f.Time;
                    fsum += FRAME_HEAD_SIZE + f.Size;
                    fpos += FRAME_HEAD_SIZE + f.Size;
                    frem -= FRAME_HEAD_SIZE + f.Size;
                    ++nframes;
                }
                if (frameCut) {
                    if (nframes > 0) {
                        s.SeqSize = static_cast<int32_t>(fsum);
                        s.DTBegin = sb;
                        s.DTEnd = se;
                        uint8_t b[SEQUENCE_HEAD_SIZE];
                        PackSequenceHead(s, b);
                        WriteAt(spos, b, sizeof b);
                        keepSequence(s);
                    } else {
                        zeroAt(spos, SEQUENCE_HEAD_SIZE);
                    }
                    cutInside = true;
                    break;
                }
                if (!(s.DTBegin > lo && s.DTBegin == sb && s.DTEnd < hi && s.DTEnd == se && s.DTBegin <= s.DTEnd)) {
                    zeroAt(spos, SEQUENCE_HEAD_SIZE);
                    cutInside = true;
                    break;
                }
                keepSequence(s);
                spos += SEQUENCE_HEAD_SIZE + s.SeqSize;
                rem -= SEQUENCE_HEAD_SIZE + s.SeqSize;
            }
            if (!cutInside && !(gSize == g.Size && g.DTBegin > lo && g.DTBegin == gBegin && g.DTEnd < hi &&
                                g.DTEnd == gEnd && g.DTBegin <= g.DTEnd))
                groupBad = true;
        }
        if (groupBad || (cutInside && gSeqs == 0)) {
            WriteZeros(pos, TERMINATOR_SIZE);
            cut = true;
            break;
        }
        if (cutInside) {
            g.Size = gSize;
            g.DTBegin = gBegin;
            g.DTEnd = gEnd;
            uint8_t b[GROUP_HEAD_SIZE];
            PackGroupHead(g, b);
            WriteAt(pos, b, sizeof b);
        }
        index.Put(kept, TDataGroupIndexEntry{g.RecMode, pos, g.Size, g.DTBegin, g.DTEnd});
        if (kept == 0 || g.DTBegin < fileBegin) fileBegin = g.DTBegin;
        if (kept == 0 || g.DTEnd > fileEnd) fileEnd = g.DTEnd;
        ++kept;
        keptSeqs += gSeqs;
        keptSeqBytes += gSeqBytes;
        pos += GROUP_HEAD_SIZE + g.Size;
        if (cutInside) {
            WriteZeros(pos, TERMINATOR_SIZE);
            cut = true;
            break;
        }
    }
    index.Flush();
    if (cut) ++changes;

    if (cut || h.DTBegin != fileBegin || h.DTEnd != fileEnd || h.WriteOffset != pos || h.GroupCount != kept) {
        h.DTBegin = fileBegin;
        h.DTEnd = fileEnd;
        h.WriteOffset = pos;
        h.GroupCount = kept;
    }
    if (h.WriteOffset == DATA_HEAD_SIZE || !inWindow(h.DTBegin) || !inWindow(h.DTEnd) || h.DTBegin > h.DTEnd) {
        h.DTBegin = h.DTEnd = 0;
        h.GroupCount = 0;
        // The chain flags stay: a rebuild relies on Is Lost of empty files as of any other.
        h.Status &= static_cast<uint16_t>(DATA_STATUS_LOST | DATA_STATUS_UNDELETE);
        h.WriteOffset = DATA_HEAD_SIZE;
        WriteZeros(DATA_HEAD_SIZE, TERMINATOR_SIZE);
        keptSeqs = 0;
    }
    if (changes > 0 && h.ErrorCount < 255) ++h.ErrorCount;
    // During an open the open raises the count again; on a file already open through this
    // object the count keeps that open, so a crash while recording is still seen.
    h.LockCount = fOpenDone ? 1 : 0;
    h.Status &= static_cast<uint16_t>(~DATA_STATUS_FULL);
    if (keptSeqs > 0 && FreeSize() < keptSeqBytes * 2 / keptSeqs) h.Status |= DATA_STATUS_FULL;
    fGroupPos = h.WriteOffset;
    return WriteHead();
}

// ---- text map -------------------------------------------------------------------------

namespace {

const char* const kSep = "----------------------------------";

void Line(std::string& out, const std::string& s) {
    out += s;
    out += "\r\n";
}

}  // namespace

bool TDataFileStream::DumpMap(char suffix) {
    if (!IsOpen() || fFileName.empty()) return false;
    using rtl::Format;
    std::string o;
    const TDataFileHead& h = fHead;
    Line(o, Format("File name : %s", fFileName));
    Line(o, kSep);
    Line(o, Format("DataFileHead (Offset=[0,%d])", DATA_HEAD_SIZE - 1));
    Line(o, kSep);
    Line(o, Format("File ID     = %s", h.FileID));
    Line(o, Format("Version     = %d.%d", h.VersionMajor, h.VersionMinor));
    Line(o, Format("Lock Count  = %d", h.LockCount));
    Line(o, Format("Error Count = %d", h.ErrorCount));
    Line(o, Format("Status mask = $%.4x", h.Status));
    if (h.Status & DATA_STATUS_FULL) Line(o, " - Is Full");
    if (h.Status & DATA_STATUS_UNDELETE) Line(o, " - Is Undelete");
    if (h.Status & DATA_STATUS_LOST) Line(o, " - Is Lost");
    Line(o, Format("Struct Size = %d", h.StructSize));
    Line(o, Format("Disk Name   = %s", DiskText(h.DiskName)));
    Line(o, Format("File Number = %d", h.FileNumber));
    Line(o, Format("Channel ID  = %d", h.ChannelID));
    Line(o, Format("DT Begin    = %s", MapDateTime(h.DTBegin)));
    Line(o, Format("DT End      = %s", MapDateTime(h.DTEnd)));
    Line(o, Format("Link Pred D = %s", DiskText(h.LinkPredD)));
    Line(o, Format("Link Pred N = %d", h.LinkPredN));
    Line(o, Format("Link Next D = %s", DiskText(h.LinkNextD)));
    Line(o, Format("Link Next N = %d", h.LinkNextN));
    Line(o, Format("Write Offset= %d", h.WriteOffset));
    Line(o, Format("Group Count = %d", h.GroupCount));

    int64_t headers = DATA_HEAD_SIZE, groups = 0, seqs = 0, frames = 0;
    int64_t pos = DATA_HEAD_SIZE;
    TDataGroupHead g;
    while (ReadGroupAt(pos, g) && g.RecMode != 0 && g.Size > 0 && g.Size <= fFileSize - pos - GROUP_HEAD_SIZE) {
        const int64_t next = pos + GROUP_HEAD_SIZE + g.Size;
        Line(o, kSep);
        Line(o, Format("DataGroupHead (Offset=[%d,%d])", pos, pos + GROUP_HEAD_SIZE - 1));
        Line(o, kSep);
        Line(o, Format("Rec Mode    = %.4xh", g.RecMode));
        Line(o, Format("Size (group)= %d", g.Size));
        Line(o, Format("DT Begin    = %s", MapDateTime(g.DTBegin)));
        Line(o, Format("DT End      = %s", MapDateTime(g.DTEnd)));
        Line(o, Format(">>> Next Grp offset : %d", next));
        Line(o, kSep);
        ++groups;
        headers += GROUP_HEAD_SIZE;
        int64_t spos = pos + GROUP_HEAD_SIZE, rem = g.Size;
        TDataSequenceHead s;
        while (rem >= SEQUENCE_HEAD_SIZE && ReadSequenceAt(spos, s) && s.SeqSize > 0 &&
               s.SeqSize <= rem - SEQUENCE_HEAD_SIZE) {
            const int64_t snext = spos + SEQUENCE_HEAD_SIZE + s.SeqSize;
            Line(o, Format("\tDataSequenceHead (Offset=[%d,%d])", spos, spos + SEQUENCE_HEAD_SIZE - 1));
            Line(o, "\t----------------------------------");
            Line(o, Format("\tSeq Type = %.4xh", s.SeqType));
            Line(o, Format("\tSeq Size = %d", s.SeqSize));
            Line(o, Format("\tDT Begin = %s", MapDateTime(s.DTBegin)));
            Line(o, Format("\tDT End   = %s", MapDateTime(s.DTEnd)));
            Line(o, Format("\t>>> Next Seq offset : %d", snext));
            ++seqs;
            headers += SEQUENCE_HEAD_SIZE;
            int64_t fpos = spos + SEQUENCE_HEAD_SIZE, frem = s.SeqSize;
            TDataFrameHead f;
            while (frem >= FRAME_HEAD_SIZE && ReadFrameAt(fpos, f) && f.Size > 0 && f.Size <= frem - FRAME_HEAD_SIZE) {
                const int64_t fnext = fpos + FRAME_HEAD_SIZE + f.Size;
                Line(o, Format("\t\tFrame [%.9d]: Tp=%.4xh Sz=%.6d Tm=%s >>> Next offs :%d", fpos, f.Type, f.Size,
                               MapDateTime(f.Time), fnext));
                ++frames;
                headers += FRAME_HEAD_SIZE;
                frem -= FRAME_HEAD_SIZE + f.Size;
                fpos = fnext;
            }
            rem -= SEQUENCE_HEAD_SIZE + s.SeqSize;
            spos = snext;
        }
        pos = next;
    }
    Line(o, kSep);
    Line(o, "Index map:");
    Line(o, kSep);
    const int64_t maxEntries = (fFileSize - DATA_HEAD_SIZE) / INDEX_ENTRY_SIZE;
    const int64_t count = std::min<int64_t>(std::max<int32_t>(h.GroupCount, 0), maxEntries);
    for (int64_t i = 0; i < count; ++i) {
        uint8_t b[INDEX_ENTRY_SIZE];
        if (!ReadAt(fFileSize - INDEX_ENTRY_SIZE * (i + 1), b, sizeof b)) break;
        TDataGroupIndexEntry e;
        UnpackIndexEntry(b, e);
        if (e.GroupPos < DATA_HEAD_SIZE || e.GroupPos >= fFileSize) break;  // no group there: the list ends
        Line(o, Format("Index №%.4d\tGrp Type = %.4xh\tGrp Pos  = %9d\tGrp Size = %d", i, e.RecMode, e.GroupPos,
                       e.GroupSize));
        Line(o, Format("\t\tDT Begin = %s", MapDateTime(e.DTBegin)));
        Line(o, Format("\t\tDT End   = %s", MapDateTime(e.DTEnd)));
    }
    Line(o, kSep);
    Line(o, "Summary");
    Line(o, kSep);
    const double wo = static_cast<double>(h.WriteOffset);
    Line(o, Format("       Used size : %10d", h.WriteOffset));
    Line(o, Format("    Headers size : %10d", headers));
    Line(o, Format("       Free size : %10d", FreeSize()));
    Line(o, Format("    Used persent : %10.4f", 100.0 * (wo - static_cast<double>(headers)) / static_cast<double>(fFileSize)) + "%");
    Line(o, Format(" Used in headers : %10.4f", wo != 0 ? 100.0 * static_cast<double>(headers) / wo : 0.0) + "%");
    Line(o, Format("    Groups Count : %5d", groups));
    Line(o, Format(" Sequences Count : %5d", seqs));
    Line(o, Format("    Frames Count : %5d", frames));
    return WriteArchiveText(ArchiveMapName(fDisk, fNumber, suffix), o);
}
