/*
 * Reads and writes one data file of fixed size: the head comes first, groups of frame sequences
 * grow up from it, and the group index grows down from the end. Writing runs through BeginGroup,
 * BeginSequence, QueueFrame or AppendFrame, EndSequence and EndGroup. EndSequence commits what was
 * added, and WriteOffset in the head then marks the end of the committed data, where the next
 * group starts. Opening an existing file raises its Lock Count and Destroy lowers it, so a count
 * above zero found by a writing open leads to a repair.
 */
#include "archive/TDataFileStream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#include "archive/TArchiveProgressUi.h"
#include "core/TSystemTimer.h"
#include "core/TTrace.h"
#include "platform/os/DriveTable.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

using namespace archive;

namespace {

std::atomic<bool> gPreallocate{false};
const uint8_t kZeros[64] = {};

}  // namespace

void TDataFileStream::SetPreallocate(bool on) { gPreallocate.store(on); }
bool TDataFileStream::Preallocate() { return gPreallocate.load(); }

// Looks at a head without a full open: the Lock Count is not raised and nothing is repaired. Size
// stays -1 when the file could not be opened, and Head is filled only when the result is true.
bool TDataFileStream::PeekHead(char Disk, uint32_t Number, TDataFileHead& Head, int64_t& Size) {
    Size = -1;
    const char d = ArchiveDiskLetter(Disk);
    if (!d || Number == 0) return false;
    const std::string real = os::MapDrivePath(ArchiveFileName(d, Number));
    if (real.empty()) return false;
    rtl::TFileStream f;
    if (!f.OpenFile(real, rtl::TFileStream::fmOpenRead, false)) return false;
    Size = f.Size();
    uint8_t b[DATA_HEAD_SIZE];
    if (Size < DATA_HEAD_SIZE || !f.ReadAt(0, b, sizeof b)) return false;
    UnpackDataFileHead(b, Head);
    return true;
}

// A size below DATA_FILE_SIZE is accepted, so a file cut short still passes while its WriteOffset
// lies inside what is left.
bool TDataFileStream::HeadIsSound(const TDataFileHead& h, char Disk, uint32_t Number, int64_t Size) {
    return Size > DATA_HEAD_SIZE && Size <= DATA_FILE_SIZE && h.FileID == DATA_FILE_ID && h.VersionMajor == 1 &&
           h.VersionMinor == 0 && h.StructSize == DATA_HEAD_SIZE &&
           h.DiskName == static_cast<uint8_t>(ArchiveDiskLetter(Disk)) && h.FileNumber == Number &&
           h.WriteOffset >= DATA_HEAD_SIZE && h.WriteOffset <= Size && h.ChannelID >= MIN_CHANNEL_ID &&
           h.ChannelID <= MAX_CHANNEL_ID;
}

std::unique_ptr<TDataFileStream> TDataFileStream::Open(char disk, uint32_t number, TDataFileMode mode, bool dump,
                                                       TFileError* Reason) {
    std::unique_ptr<TDataFileStream> f(new TDataFileStream(disk, number, mode, dump));
    // The reason is copied out first, since a failed object is destroyed on the return below.
    if (Reason) *Reason = f->fOpenError;
    if (!f->fOpenDone) return nullptr;
    return f;
}

TDataFileStream::TDataFileStream(char disk, uint32_t number, TDataFileMode mode, bool dump) {
    fDisk = ArchiveDiskLetter(disk);
    fNumber = number;
    fMode = mode;
    const TFileError why = !fDisk || number == 0 ? TFileError::Missing : OpenOrCreate(dump);
    if (why != TFileError::None) {
        // The reason has been worked out by now; FailedReason reads the last error of the stream,
        // so it has to run before Empty closes the file.
        Empty();
        fOpenError = why;
        return;
    }
    fSequencePos = -1;
    fOpenDone = true;
}

TFileError TDataFileStream::FailedReason() const {
    return LastError() != 0 ? FileErrorOf(LastError()) : TFileError::Failed;
}

TFileError TDataFileStream::LastFileError() const {
    return LastError() != 0 ? FileErrorOf(LastError()) : TFileError::None;
}

// An existing file is opened read-only to check its size, then for writing to raise its Lock
// Count, and last in the access its mode needs. Only the modes other than Read extend a cut file
// or repair an unclosed one; a reader takes the file as it finds it.
TFileError TDataFileStream::OpenOrCreate(bool dump) {
    fFileName = ArchiveFileName(fDisk, fNumber);
    fRealName = os::MapDrivePath(fFileName);
    if (fRealName.empty()) return TFileError::Missing;
    if (fMode == TDataFileMode::Create) return CreateNew() ? TFileError::None : FailedReason();
    if (!rtl::FileExists(fRealName)) return TFileError::Missing;
    if (fMode != TDataFileMode::Read) ExtendCutShortFile();
    if (!OpenReal(fmOpenRead)) return FailedReason();
    // A file of another size is no data file (one cut short with a sound head got its size
    // back above).
    if (Size() != DATA_FILE_SIZE) return TFileError::DamagedHead;
    fFileSize = DATA_FILE_SIZE;
    CloseFile();
    if (!OpenReal(fmOpenReadWrite) || !ReadHead()) return FailedReason();
    if (fMode == TDataFileMode::Read) {
        // Readers are counted too, which is why a Read open also needs write access for a moment.
        // The count stops at DATA_LOCK_MAX instead of wrapping round to 0, which would look like a
        // closed file.
        if (fHead.LockCount < DATA_LOCK_MAX) ++fHead.LockCount;
        const bool written = WriteHead();
        CloseFile();
        return written && OpenReal(fmOpenRead) ? TFileError::None : FailedReason();
    }
    if (fHead.LockCount > 0) {
        // A file left open: its repair refuses a head that names lost links or no channel.
        const bool repaired = RestoreUnsaved();
        if (dump) DumpMap('R');
        if (!repaired) return TFileError::DamagedHead;
    }
    if (fHead.LockCount < DATA_LOCK_MAX) ++fHead.LockCount;
    const bool written = WriteHead();
    CloseFile();
    // The head is read again through the new handle, which also puts fGroupPos at WriteOffset,
    // ready for the next group.
    return written && OpenReal(fmOpenReadWrite) && ReadHead() ? TFileError::None : FailedReason();
}

// A data file cut short (a copy that stopped, a full disk, a damaged file system) while its
// head is sound and everything it has written lies inside what is left: the file gets its size
// back and is marked for the repair an unclosed file gets, which walks what it holds, rebuilds
// its index and keeps it in its channel's chain. A file whose head cannot be read stays as it
// is (it does not open).
bool TDataFileStream::ExtendCutShortFile() {
    if (!OpenReal(fmOpenReadWrite)) return true;  // the normal open says why
    const int64_t size = Size();
    if (size > DATA_HEAD_SIZE && size < DATA_FILE_SIZE) {
        fFileSize = size;
        TDataFileHead h;
        uint8_t b[DATA_HEAD_SIZE];
        if (ReadAt(0, b, sizeof b)) {
            UnpackDataFileHead(b, h);
            const bool sound = h.FileID == DATA_FILE_ID && h.VersionMajor == 1 && h.VersionMinor == 0 &&
                               h.StructSize == DATA_HEAD_SIZE && h.DiskName == static_cast<uint8_t>(fDisk) &&
                               h.FileNumber == fNumber && h.WriteOffset >= DATA_HEAD_SIZE && h.WriteOffset <= size;
            // ftruncate fills the regained part with zeros, so the index at the end of the file
            // holds no entries until it is rebuilt. The Lock Count of at least 1 set below is what
            // makes OpenOrCreate call RestoreUnsaved.
            if (sound && ::ftruncate(Handle(), DATA_FILE_SIZE) == 0) {
                if (h.LockCount == 0) h.LockCount = 1;  // repaired at this open, as after a crash
                PackDataFileHead(h, b);
                if (WriteAt(0, b, sizeof b))
                    TraceLine(0, "TDataFileStream: data file cut short, its size given back for the repair:",
                          fFileName + rtl::Format(" (%d of %d bytes)", size, DATA_FILE_SIZE));
            }
        }
        fFileSize = -1;
    }
    CloseFile();
    return true;
}

TDataFileStream::~TDataFileStream() { Destroy(); }

// Commits the open group, then lowers the Lock Count through a fresh writable handle, since a Read
// stream has none. If the process dies before this, the count stays raised and the next writing
// open repairs the file. A failed open has already run Empty, so its name is blank and the file is
// not touched here.
void TDataFileStream::Destroy() {
    if (IsOpen() && !fFileName.empty()) {
        if (Writable()) EndGroup();
        CloseFile();
        if (rtl::FileExists(fRealName) && OpenReal(fmOpenReadWrite)) {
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
        // Allocate gives 0 or an error number. The three numbers tested below mean that the file
        // system cannot preallocate, and the byte writes take over; other errors fail the
        // creation.
        int err = Allocate(0, DATA_FILE_SIZE);
        if (err == 0) sized = true;
        else if (err != EOPNOTSUPP && err != EINVAL && err != ENOSYS) return false;  // e.g. the disk is full
    }
    if (!sized) {
        // One byte at each mark stretches the file in four steps of 64 MiB, with the window's
        // events served between them. The last byte, at offset 268435455, makes the size
        // 268435456, and the check below requires that to equal DATA_FILE_SIZE.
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
    // fFileSize has to be set before this call; at -1 the read is refused.
    if (fFileSize <= DATA_HEAD_SIZE) return false;
    uint8_t b[DATA_HEAD_SIZE];
    if (!ReadAt(0, b, sizeof b)) return false;
    UnpackDataFileHead(b, fHead);
    // This moves fGroupPos to the end of the committed data, so a group still open in memory loses
    // its place. Commit it with EndGroup before the head is read again.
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
    // The length limit keeps the write from reading past the end of kZeros.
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
    // The head is written after its frames, so the whole sequence it describes must fit in the
    // file, not just the head itself.
    if (fSequence.SeqSize < 0 || fSequencePos < DATA_HEAD_SIZE + GROUP_HEAD_SIZE ||
        fSequencePos >= fFileSize - SEQUENCE_HEAD_SIZE - fSequence.SeqSize)
        return false;
    uint8_t b[SEQUENCE_HEAD_SIZE];
    PackSequenceHead(fSequence, b);
    return WriteAt(fSequencePos, b, sizeof b);
}

bool TDataFileStream::ReadIndexEntry(int i) {
    if (i < 0 || i >= fHead.GroupCount) return false;
    // Entry 0 is the last one in the file and entry 2 begins three entries before the end, so a
    // new group adds its entry below the others without moving them.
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
    // The entry with the highest number lies lowest, so one read from there to the end of the file
    // takes them all.
    const int64_t off = fFileSize - int64_t(INDEX_ENTRY_SIZE) * Count;
    if (off < DATA_HEAD_SIZE) return false;
    std::vector<uint8_t> b(static_cast<size_t>(INDEX_ENTRY_SIZE) * static_cast<size_t>(Count));
    if (Count > 0 && !ReadAt(off, b.data(), b.size())) return false;
    Entries.resize(static_cast<size_t>(Count));
    // Entry i lies i + 1 entries before the end of the file.
    for (int i = 0; i < Count; ++i)
        UnpackIndexEntry(std::span<const uint8_t>(b).subspan(b.size() - static_cast<size_t>(INDEX_ENTRY_SIZE) *
                                                                            (static_cast<size_t>(i) + 1)),
                         Entries[static_cast<size_t>(i)]);
    return true;
}

bool TDataFileStream::WriteIndexEntry(int i) {
    // An entry can be written only once GroupCount covers it, so CommitGroup raises the count
    // first.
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
    return fIndex.GroupSize > 0 && fIndex.GroupPos > 0 && fIndex.RecMode != GROUP_MODE_NONE;
}

int64_t TDataFileStream::FreeSize() const {
    // A head with impossible values, or a file below full size, reports no room. WriteGroup then
    // sees each group as too large and writes nothing into it.
    if (fHead.WriteOffset < DATA_HEAD_SIZE || fHead.GroupCount < 0 || fFileSize < DATA_FILE_SIZE) return 0;
    int64_t r = (DATA_FILE_SIZE - INDEX_ENTRY_SIZE) - int64_t(INDEX_ENTRY_SIZE) * fHead.GroupCount -
                fHead.WriteOffset - 60;
    return r < 0 ? 0 : r;
}

// Gives the lowest offset the index takes up. With pendingEntry it includes the entry of a group
// that GroupCount does not cover yet.
int64_t TDataFileStream::IndexStart(bool pendingEntry) const {
    return fFileSize - int64_t(INDEX_ENTRY_SIZE) * (int64_t(fHead.GroupCount) + (pendingEntry ? 1 : 0));
}

bool TDataFileStream::SetFull(bool on) {
    // The head is read afresh, which replaces fHead and fGroupPos. The recording code therefore
    // calls EndGroup before this.
    if (!ReadHead()) return false;
    bool is = (fHead.Status & DATA_STATUS_FULL) != 0;
    if (is == on) return true;
    if (on) fHead.Status |= DATA_STATUS_FULL;
    else fHead.Status &= static_cast<uint16_t>(~DATA_STATUS_FULL);
    return WriteHead();
}

// ---- writing --------------------------------------------------------------------------

bool TDataFileStream::BeginGroup(uint16_t recMode) {
    // Commits the group that is open, so its data counts in WriteOffset before the new group takes
    // that offset.
    if (HasOpenGroup()) CommitGroup();
    fGroupPos = fHead.WriteOffset;
    if (recMode == GROUP_MODE_NONE || fHead.GroupCount < 0 ||
        fHead.WriteOffset < std::max<int64_t>(fHead.StructSize, DATA_HEAD_SIZE) ||
        fHead.WriteOffset + GROUP_HEAD_SIZE + TERMINATOR_SIZE > IndexStart(true))
        return false;
    // An empty group head goes to disk first; the record mode is set in memory only and reaches
    // the file with the first commit. Until then WriteOffset on disk points at a zeroed head.
    fGroup = {};
    if (!WriteGroupHead()) return false;
    fGroup.RecMode = recMode;
    fSequencePos = fGroupPos + GROUP_HEAD_SIZE;
    fSequence = {};
    return true;
}

bool TDataFileStream::BeginSequence(uint16_t seqType) {
    if (!HasOpenGroup()) return false;
    // A sequence that already has frames is committed before its counters are cleared for the new
    // one.
    if (fSequence.SeqSize > 0) EndSequence();
    fSequence = {};
    fSequence.SeqType = seqType;
    return true;
}

// Checks a frame for the open sequence and gives the offset of its head; -1 when it may
// not be written.
int64_t TDataFileStream::FrameOffset(const TDataFrameHead& head, const void* payload) const {
    if (!HasOpenGroup() || fSequence.SeqType == SEQUENCE_TYPE_NONE || head.Type == FK_NONE || head.Size <= 0 ||
        !payload)
        return -1;
    if (fSequencePos < DATA_HEAD_SIZE + GROUP_HEAD_SIZE || fSequence.SeqSize < 0) return -1;
    int64_t off = fSequencePos + SEQUENCE_HEAD_SIZE + fSequence.SeqSize;
    if (off + head.Size >= FRAME_PLACEMENT_LIMIT) return -1;
    // The frame, and the terminator after the group, must stay clear of the group index,
    // including the entry this group will take when it is new.
    int64_t end = off + FRAME_HEAD_SIZE + head.Size;
    // A group that starts at WriteOffset has not been committed yet, so room for its index entry
    // is kept as well.
    if (end > IndexStart(fGroupPos == fHead.WriteOffset) - TERMINATOR_SIZE) return -1;
    // SeqSize is a 32-bit field; the sum is made in 64 bits to catch a frame that would overflow
    // it.
    if (int64_t(fSequence.SeqSize) + FRAME_HEAD_SIZE + head.Size > std::numeric_limits<int32_t>::max()) return -1;
    return off;
}

void TDataFileStream::CountFrame(const TDataFrameHead& head, int64_t off) {
    fFrame = head;
    fFramePos = off;
    // A size of 0 marks the first frame, which sets both times; later frames can only move the end
    // forward. Two frames of 100 and 50 bytes give a SeqSize of 150 plus two frame heads.
    if (fSequence.SeqSize == 0) {
        fSequence.DTBegin = head.Time;
        fSequence.DTEnd = head.Time;
    } else if (head.Time > fSequence.DTEnd) {
        fSequence.DTEnd = head.Time;
    }
    fSequence.SeqSize += FRAME_HEAD_SIZE + head.Size;
}

bool TDataFileStream::AppendFrame(const TDataFrameHead& head, const void* payload) {
    // Queued frames go out first because their offsets lie before this one.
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

// Only the pointer to the payload is kept, so the caller's buffer must stay unchanged until
// FlushFrames or DropFrames. The frame is counted at once, which places the next one directly
// behind it; one start offset is therefore enough for the whole queue.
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
    // The parts point at the head bytes inside fPending, so this needs references, not copies, and
    // the queue must not change before the write is done.
    for (TPendingFrame& p : fPending) {
        fParts.push_back({p.head, sizeof p.head});
        fParts.push_back({const_cast<void*>(p.payload), p.size});
    }
    const bool ok = WriteAtV(fPendingPos, fParts.data(), static_cast<int>(fParts.size()));
    // The queue is emptied after a failed write too, while the sequence still counts those frames.
    // The caller has to answer false with DropFrames, as WriteGroup does, or EndSequence would
    // commit frames that are not on disk.
    fPending.clear();
    return ok;
}

// Forgets the whole open sequence, including frames already flushed; groups and sequences
// committed before it are not affected.
void TDataFileStream::DropFrames() {
    fPending.clear();
    fSequence = {};
}

// An empty sequence succeeds and writes nothing. After a failure before the commit fGroup is
// unchanged and fSequencePos has not moved, so the next sequence is written over the failed one.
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

// Runs after each sequence, so one group is committed again and again as it grows. Its head, index
// entry and the file head are rewritten with the new size each time.
bool TDataFileStream::CommitGroup() {
    if (fGroup.Size <= 0 || fGroupPos < DATA_HEAD_SIZE) return false;
    if (!WriteGroupHead()) return false;
    if (fHead.DTBegin == 0 || fHead.DTBegin > fGroup.DTBegin) fHead.DTBegin = fGroup.DTBegin;
    if (fHead.DTEnd < fGroup.DTEnd) fHead.DTEnd = fGroup.DTEnd;
    // Only the first commit finds the group at WriteOffset. With 4 groups it raises the count to 5
    // and writes entry 4; the next commit of this group keeps 5 and rewrites entry 4. The test
    // must come before WriteOffset moves on.
    if (fGroupPos == fHead.WriteOffset) ++fHead.GroupCount;
    MakeIndexEntry();
    fHead.WriteOffset = fGroupPos + GROUP_HEAD_SIZE + fGroup.Size;
    // The next sequence of this group starts where the terminator is written below and replaces
    // it.
    fSequencePos = fHead.WriteOffset;
    bool r = WriteIndexEntry(fHead.GroupCount - 1);
    r = WriteHead() && r;
    r = WriteZeros(fHead.WriteOffset, TERMINATOR_SIZE) && r;
    return r;
}

bool TDataFileStream::EndGroup() {
    bool r = true;
    // A group without a committed sequence has size 0 and is dropped without being counted; its
    // offset is used again by the next group.
    if (HasOpenGroup() && fGroup.Size > 0) r = CommitGroup();
    ClearGroupHead();
    return r;
}

// Reopens a group so that recording can append to it. Only the last group qualifies, because its
// end has to meet WriteOffset; the sequence position is then set to that end.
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
    // ReadHead changes fGroupPos, so the old positions are put back after it, and the heads that
    // belong to them are read again from the file.
    ReadHead();
    fGroupPos = oldGroup;
    if (!ReadGroupHead()) fGroup = {};
    fSequencePos = oldSeq;
    if (!ReadSequenceHead()) fSequence = {};
    fFramePos = oldFrame;
    return false;
}

// ---- saved state ----------------------------------------------------------------------

void TDataFileStream::SaveState() {
    // There is one place for a saved state: a second save without a restore throws instead of
    // losing the first. Only fields in memory are saved, not the contents of the file.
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
    // The saved state can be used once; another restore needs a new SaveState.
    fHasSaved = false;
}
