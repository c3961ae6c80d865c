// Repair of a data file left open: checks the head, walks the groups and rewrites the index.
#include <vector>

#include "archive/TArchiveProgressUi.h"
#include "archive/TDataFileStream.h"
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
                bool seqBad = rem < SEQUENCE_HEAD_SIZE || spos + SEQUENCE_HEAD_SIZE > limit ||
                              !ReadSequenceAt(spos, s) || s.SeqType != 1 || s.SeqSize <= 0 ||
                              s.SeqSize > rem - SEQUENCE_HEAD_SIZE || s.SeqSize > limit - spos - SEQUENCE_HEAD_SIZE;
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
