// Repair of a data file left open: checks the head, walks the groups and rewrites the index.
#include <algorithm>
#include <vector>

#include "archive/TArchiveProgressUi.h"
#include "archive/TDataFileStream.h"
#include "channels/FrameKinds.h"
#include "core/TSystemTimer.h"
#include "platform/os/DriveTable.h"
#include "platform/rtl/SysUtils.h"

using namespace archive;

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
            PackIndexEntry(
                fEntries[static_cast<size_t>(i)],
                std::span<uint8_t>(want).subspan(static_cast<size_t>((last - (fFirst + i)) * INDEX_ENTRY_SIZE)));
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

// The file's original index entries, read a block of entries at a time from the end of the
// file downwards: a damaged count can name millions of them, and the walk may look through
// all of them for the next group they name.
class TIndexReader {
public:
    static constexpr int64_t kBlock = 2048;  // entries per read
    TIndexReader(TDataFileStream& s, int64_t count) : fStream(s), fCount(count) {}
    // Entry `ordinal` (0 .. count - 1); false when it does not read.
    bool Get(int64_t ordinal, TDataGroupIndexEntry& e) {
        if (ordinal < 0 || ordinal >= fCount) return false;
        if (ordinal < fFirst || ordinal >= fFirst + fLoaded) {
            const int64_t n = std::min(kBlock, fCount - ordinal);
            fBuffer.resize(static_cast<size_t>(n * INDEX_ENTRY_SIZE));
            fLoaded = 0;
            if (!fStream.ReadAt(Offset(ordinal + n - 1), fBuffer.data(), fBuffer.size())) return false;
            fFirst = ordinal;
            fLoaded = n;
        }
        // Entry i lies i + 1 entries before the end of the file: the block's last entry first.
        UnpackIndexEntry(std::span<const uint8_t>(fBuffer).subspan(
                             static_cast<size_t>((fLoaded - 1 - (ordinal - fFirst)) * INDEX_ENTRY_SIZE)),
                         e);
        return true;
    }
    // A write of n bytes at off: entries read before from those bytes are read again.
    void Written(int64_t off, int64_t n) {
        if (fLoaded > 0 && off < Offset(fFirst) + INDEX_ENTRY_SIZE && off + n > Offset(fFirst + fLoaded - 1))
            fLoaded = 0;
    }

private:
    int64_t Offset(int64_t ordinal) const { return fStream.FileSize() - int64_t(INDEX_ENTRY_SIZE) * (ordinal + 1); }
    TDataFileStream& fStream;
    int64_t fCount;
    int64_t fFirst = 0, fLoaded = 0;
    std::vector<uint8_t> fBuffer;
};

// Moves kept data up over dropped data (to the same place or before it), a run at a time.
class TMover {
public:
    explicit TMover(TDataFileStream& s) : fStream(s) {}
    void Move(int64_t from, int64_t to, int64_t n) {
        if (from == to || n <= 0) return;
        if (fBuffer.empty()) fBuffer.resize(1 << 20);
        for (int64_t done = 0; done < n;) {
            const size_t part = static_cast<size_t>(std::min<int64_t>(n - done, static_cast<int64_t>(fBuffer.size())));
            if (!fStream.ReadAt(from + done, fBuffer.data(), part) || !fStream.WriteAt(to + done, fBuffer.data(), part))
                return;
            done += static_cast<int64_t>(part);
        }
    }

private:
    TDataFileStream& fStream;
    std::vector<uint8_t> fBuffer;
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
            if (d == static_cast<uint8_t>(fDisk) && rtl::FileExists(os::MapDrivePath(ArchiveFileName(fDisk, n))))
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

    // Walk of the content from the first group. What is damaged is dropped and nothing
    // more: a group whose head does not read is passed over to the next group its index
    // names, a sequence keeps its frames from its first key frame up to a bad frame, a group
    // keeps the sequences that read; what is kept moves up over what was dropped, so the
    // file stays one run of groups. Times come from the frames.
    const int64_t indexed = std::clamp<int64_t>(h.GroupCount, 0, (fFileSize - DATA_HEAD_SIZE) / INDEX_ENTRY_SIZE);
    TIndexBatch index(*this);
    TIndexReader original(*this, indexed);
    TMover mover(*this);
    int64_t pos = DATA_HEAD_SIZE;  // where the walk reads
    int64_t out = DATA_HEAD_SIZE;  // where what is kept goes
    int64_t scan = 0;              // the next original index entry to look at
    int kept = 0;
    rtl::TDateTime fileBegin = 0, fileEnd = 0;
    int64_t keptSeqs = 0, keptSeqBytes = 0;
    bool cut = false;
    // The first original index entry at or after `from` that names a plausible group.
    // Entries from the kept count on are still the original ones (new ones go below it).
    auto nextIndexed = [&](int64_t from, TDataGroupIndexEntry& e) {
        for (scan = std::max<int64_t>(scan, kept); scan < indexed; ++scan) {
            if (!original.Get(scan, e)) return false;
            if (e.GroupPos >= from && ValidGroupMode(e.RecMode) && e.GroupSize > 0 && inWindow(e.DTBegin) &&
                inWindow(e.DTEnd))
                return true;
        }
        return false;
    };
    while (true) {
        // What is kept must end, with a terminator after it, before its own index entry;
        // the index entries of the groups kept so far are never overwritten.
        const int64_t safeEnd = fFileSize - int64_t(INDEX_ENTRY_SIZE) * kept;
        const int64_t limit = safeEnd - INDEX_ENTRY_SIZE - TERMINATOR_SIZE;
        TDataGroupHead g;
        if (pos + GROUP_HEAD_SIZE > limit || !ReadGroupAt(pos, g)) break;
        const bool terminator = g.RecMode == GROUP_MODE_NONE && g.Size == 0;
        if (terminator || !ValidGroupMode(g.RecMode) || g.Size <= 0 || g.Size > limit - pos - GROUP_HEAD_SIZE) {
            // The end, unless the index names a group further on: this head is damaged.
            TDataGroupIndexEntry e;
            if (nextIndexed(pos + 1, e) && e.GroupPos + GROUP_HEAD_SIZE <= limit) {
                pos = e.GroupPos;
                cut = true;
                continue;
            }
            if (!terminator) cut = true;
            break;
        }
        const int64_t groupPos = pos, groupOut = out;
        const bool cutBefore = cut;
        cut = false;
        int64_t gSize = 0, gSeqs = 0;
        rtl::TDateTime gBegin = 0, gEnd = 0;
        int64_t spos = pos + GROUP_HEAD_SIZE, rem = g.Size;
        int64_t seqOut = groupOut + GROUP_HEAD_SIZE;
        bool moved = groupOut != pos;
        while (rem > 0) {
            TDataSequenceHead s;
            if (rem < SEQUENCE_HEAD_SIZE || !ReadSequenceAt(spos, s) || s.SeqType != SEQUENCE_TYPE_GOP ||
                s.SeqSize <= 0 || s.SeqSize > rem - SEQUENCE_HEAD_SIZE) {
                cut = true;  // the rest of the group cannot be found: it is dropped
                break;
            }
            // Frames: from the first key frame to the first bad frame.
            int64_t fpos = spos + SEQUENCE_HEAD_SIZE, frem = s.SeqSize;
            int64_t keyPos = -1, keptEnd = -1, nframes = 0;
            rtl::TDateTime sb = 0, se = 0;
            while (frem > 0) {
                TDataFrameHead f;
                if (frem < FRAME_HEAD_SIZE || !ReadFrameAt(fpos, f) || f.Type < FRAME_TYPE_FIRST ||
                    f.Type > FRAME_TYPE_LAST || f.Size <= 0 || f.Size > frem - FRAME_HEAD_SIZE || !inWindow(f.Time)) {
                    cut = true;
                    break;
                }
                if (keyPos < 0 && IsKeyFrame(f.Type)) keyPos = fpos;
                if (keyPos >= 0) {
                    if (nframes == 0 || f.Time < sb) sb = f.Time;
                    if (nframes == 0 || f.Time > se) se = f.Time;
                    ++nframes;
                    keptEnd = fpos + FRAME_HEAD_SIZE + f.Size;
                }
                fpos += FRAME_HEAD_SIZE + f.Size;
                frem -= FRAME_HEAD_SIZE + f.Size;
            }
            if (keyPos != spos + SEQUENCE_HEAD_SIZE) cut = true;  // frames before the key frame go
            if (nframes > 0) {
                TDataSequenceHead k = s;
                k.SeqSize = static_cast<int32_t>(keptEnd - keyPos);
                k.DTBegin = sb;
                k.DTEnd = se;
                const bool same = seqOut == spos && keyPos == spos + SEQUENCE_HEAD_SIZE && k.SeqSize == s.SeqSize &&
                                  k.DTBegin == s.DTBegin && k.DTEnd == s.DTEnd;
                if (!same) {
                    if (k.SeqSize != s.SeqSize || k.DTBegin != s.DTBegin || k.DTEnd != s.DTEnd) cut = true;
                    // The frames first, then the head that counts them.
                    mover.Move(keyPos, seqOut + SEQUENCE_HEAD_SIZE, k.SeqSize);
                    original.Written(seqOut + SEQUENCE_HEAD_SIZE, k.SeqSize);
                    uint8_t b[SEQUENCE_HEAD_SIZE];
                    PackSequenceHead(k, b);
                    WriteAt(seqOut, b, sizeof b);
                    original.Written(seqOut, SEQUENCE_HEAD_SIZE);
                    moved = true;
                }
                if (gSeqs == 0 || k.DTBegin < gBegin) gBegin = k.DTBegin;
                if (gSeqs == 0 || k.DTEnd > gEnd) gEnd = k.DTEnd;
                gSize += SEQUENCE_HEAD_SIZE + k.SeqSize;
                ++gSeqs;
                seqOut += SEQUENCE_HEAD_SIZE + k.SeqSize;
            } else {
                cut = true;
            }
            spos += SEQUENCE_HEAD_SIZE + s.SeqSize;
            rem -= SEQUENCE_HEAD_SIZE + s.SeqSize;
        }
        // After a group that did not read whole only the groups its index names are
        // followed: a damaged size must not lead the walk into old data.
        const bool whole = !cut;
        cut = cut || cutBefore;
        pos += GROUP_HEAD_SIZE + g.Size;
        auto next = [&] {
            if (whole) return true;
            TDataGroupIndexEntry e;
            if (!nextIndexed(std::max(groupPos + 1, out), e)) return false;
            pos = e.GroupPos;
            return true;
        };
        if (gSeqs == 0) {
            cut = true;
            if (!next()) break;
            continue;
        }
        if (moved || gSize != g.Size || gBegin != g.DTBegin || gEnd != g.DTEnd) {
            if (!moved) cut = true;
            g.Size = gSize;
            g.DTBegin = gBegin;
            g.DTEnd = gEnd;
            uint8_t b[GROUP_HEAD_SIZE];
            PackGroupHead(g, b);
            WriteAt(groupOut, b, sizeof b);
            original.Written(groupOut, GROUP_HEAD_SIZE);
        }
        index.Put(kept, TDataGroupIndexEntry{g.RecMode, groupOut, g.Size, g.DTBegin, g.DTEnd});
        if (kept == 0 || g.DTBegin < fileBegin) fileBegin = g.DTBegin;
        if (kept == 0 || g.DTEnd > fileEnd) fileEnd = g.DTEnd;
        ++kept;
        keptSeqs += gSeqs;
        keptSeqBytes += gSize;
        out = groupOut + GROUP_HEAD_SIZE + gSize;
        if (!next()) break;
    }
    index.Flush();
    if (cut) {
        ++changes;
        WriteZeros(out, TERMINATOR_SIZE);
    }
    pos = out;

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
