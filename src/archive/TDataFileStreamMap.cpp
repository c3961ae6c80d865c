// The text map of a data file: its head, groups, sequences and index, one item a line.
#include <algorithm>
#include <string>

#include "archive/TDataFileStream.h"
#include "platform/rtl/Format.h"

using namespace archive;

namespace {

const char* const kSep = "----------------------------------";

// CR LF is added here, so the strings passed in carry no line end of their own.
void Line(std::string& out, const std::string& s) {
    out += s;
    out += "\r\n";
}

}  // namespace

// Builds the whole map in memory and writes it in one go at the end; the result is that of this
// final write. The walk reads heads through the const ReadGroupAt, ReadSequenceAt and ReadFrameAt
// into locals, so the group, sequence and frame cursors that NextGroup, NextSequence and ReadFrame
// depend on stay where they are.
bool TDataFileStream::DumpMap(char suffix) {
    if (!IsOpen() || fFileName.empty()) return false;
    using rtl::Format;
    std::string o;
    // The head comes from memory and is not read again here, so a change not yet written by
    // WriteHead shows in the map, while the groups below come from the disk.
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

    // The count of head bytes starts with the file head itself; index entries are never added to
    // it.
    int64_t headers = DATA_HEAD_SIZE, groups = 0, seqs = 0, frames = 0;
    int64_t pos = DATA_HEAD_SIZE;
    TDataGroupHead g;
    // A group that does not read, has no mode or claims more than the file holds ends the walk.
    // The size is compared with the room left instead of being added to pos first, so a damaged
    // value cannot overflow, and a size above 0 makes pos grow on each pass.
    while (ReadGroupAt(pos, g) && g.RecMode != GROUP_MODE_NONE && g.Size > 0 &&
           g.Size <= fFileSize - pos - GROUP_HEAD_SIZE) {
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
        // Sequences are bounded by their group, not by the file. A damaged sequence ends only this
        // group's list, because the outer loop goes on from next, which was worked out from the
        // group's own size.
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
            // The same bounds hold one level down, within the sequence. The frame type is not
            // tested, so a frame of type FK_NONE with a valid size is listed here, although
            // ReadFrame stops at one.
            while (frem >= FRAME_HEAD_SIZE && ReadFrameAt(fpos, f) && f.Size > 0 && f.Size <= frem - FRAME_HEAD_SIZE) {
                const int64_t fnext = fpos + FRAME_HEAD_SIZE + f.Size;
                Line(o, Format("\t\tFrame [%.9d]: Tp=%.4xh Sz=%.6d Tm=%s >>> Next offs :%d", fpos, f.Type, f.Size,
                               MapDateTime(f.Time), fnext));
                ++frames;
                headers += FRAME_HEAD_SIZE;
                frem -= FRAME_HEAD_SIZE + f.Size;
                fpos = fnext;
            }
            // rem falls by exactly what spos gains, so spos + rem stays at the end of the group.
            rem -= SEQUENCE_HEAD_SIZE + s.SeqSize;
            spos = snext;
        }
        pos = next;
    }
    Line(o, kSep);
    Line(o, "Index map:");
    Line(o, kSep);
    // GroupCount is a stored number and may be damaged, so it is held between 0 and the entries
    // that fit behind the file head. A count of -3 lists nothing, and a huge one cannot lead to
    // reads inside the head.
    const int64_t maxEntries = (fFileSize - DATA_HEAD_SIZE) / INDEX_ENTRY_SIZE;
    const int64_t count = std::min<int64_t>(std::max<int32_t>(h.GroupCount, 0), maxEntries);
    for (int64_t i = 0; i < count; ++i) {
        uint8_t b[INDEX_ENTRY_SIZE];
        // The index grows backwards from the end of the file. With entries of 40 bytes in a file
        // of 1000, entry 0 would lie at 960 and entry 1 at 920.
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
    // Share of the file taken by written data other than heads. With 600 bytes used, 100 of them
    // heads, in a file of 1000, this gives 50.0000. The percent sign is appended outside the
    // format string, where it would begin a conversion.
    Line(o, Format("    Used persent : %10.4f",
                   100.0 * (wo - static_cast<double>(headers)) / static_cast<double>(fFileSize)) +
                "%");
    // Heads as a share of the used bytes, 16.6667 for the same numbers; a write offset of 0 gives
    // 0 instead of a division by zero.
    Line(o, Format(" Used in headers : %10.4f", wo != 0 ? 100.0 * static_cast<double>(headers) / wo : 0.0) + "%");
    Line(o, Format("    Groups Count : %5d", groups));
    Line(o, Format(" Sequences Count : %5d", seqs));
    Line(o, Format("    Frames Count : %5d", frames));
    return WriteArchiveText(ArchiveMapName(fDisk, fNumber, suffix), o);
}
