// One open archive data file: opening and closing with the head's Lock Count, repair of a
// file left open, the primitives the recorder writes groups, sequences and frames with,
// and the cursors the readers walk them with. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sys/uio.h>

#include "archive/ArchiveFileError.h"
#include "archive/ArchiveFormat.h"
#include "platform/rtl/TFileStream.h"

// How a data file is opened, with the station's numbers of the open modes.
enum class TDataFileMode : int {
    Create = -1,    // a fresh file, replacing any file of that name
    Read = 0,       // read-only (Lock Count on disk counts the open)
    Record = 1,     // read-write for a recording slot; a file left open is repaired first
    ReadWrite = 2,  // read-write; a file left open is repaired first
};

class TDataFileStream : public rtl::TFileStream {
public:
    // The open file, or nullptr with the reason in *Reason (when given): the file is missing,
    // another open holds it, its size or head is not that of this archive file (a file left
    // open whose head names lost links or no channel), the disk is full at creation.
    static std::unique_ptr<TDataFileStream> Open(char disk, uint32_t number, TDataFileMode mode, bool dump,
                                                 archive::TFileError* Reason = nullptr);
    // Commits an open group and closes, lowering Lock Count on disk.
    ~TDataFileStream() override;
    // The destructor's work; the object is empty afterwards.
    void Destroy();

    // Creation reserves the whole file with posix_fallocate when set (a full disk shows at
    // creation), falling back to four single-byte writes where refused.
    static void SetPreallocate(bool on);
    static bool Preallocate();

    // Reads the head of data file Number of Disk straight from the disk, without opening it
    // as an archive file (Lock Count and content stay as they are); Size is the file's size.
    // False when the file does not open or is shorter than a head.
    static bool PeekHead(char Disk, uint32_t Number, archive::TDataFileHead& Head, int64_t& Size);
    // Whether a head read that way is the sound head of that file: the file id, version and
    // struct size of a data file, its own disk and number, and its written data inside it.
    static bool HeadIsSound(const archive::TDataFileHead& Head, char Disk, uint32_t Number, int64_t Size);

    const std::string& FileName() const { return fFileName; }
    char Disk() const { return fDisk; }
    uint32_t Number() const { return fNumber; }
    TDataFileMode Mode() const { return fMode; }
    int64_t FileSize() const { return fFileSize; }
    // Why the last failed read or write of the open file failed (None: none failed yet).
    archive::TFileError LastFileError() const;

    archive::TDataFileHead& Head() { return fHead; }
    archive::TDataGroupHead& GroupHead() { return fGroup; }
    archive::TDataSequenceHead& SequenceHead() { return fSequence; }
    archive::TDataFrameHead& FrameHead() { return fFrame; }
    archive::TDataGroupIndexEntry& IndexEntry() { return fIndex; }
    int64_t GroupPos() const { return fGroupPos; }
    int64_t SequencePos() const { return fSequencePos; }
    int64_t FramePos() const { return fFramePos; }
    void SetGroupPos(int64_t p) { fGroupPos = p; }
    void SetSequencePos(int64_t p) { fSequencePos = p; }

    bool ReadHead();
    bool WriteHead();
    bool ReadGroupHead();
    bool WriteGroupHead();
    void ClearGroupHead() { fGroup = {}; }
    bool ReadSequenceHead();
    bool WriteSequenceHead();
    bool ReadIndexEntry(int i);
    // Index entries 0 .. Count - 1 (Count at most the group count) in one read, entry i at
    // Entries[i]; false when they do not read.
    bool ReadIndexEntries(int Count, std::vector<archive::TDataGroupIndexEntry>& Entries);
    bool WriteIndexEntry(int i);
    bool MakeIndexEntry();
    int64_t FreeSize() const;
    bool SetFull(bool on);
    bool HasOpenGroup() const { return fGroup.RecMode != archive::GROUP_MODE_NONE; }

    bool BeginGroup(uint16_t recMode);
    bool BeginSequence(uint16_t seqType);
    bool AppendFrame(const archive::TDataFrameHead& head, const void* payload);
    // AppendFrame without the write: the frame counts in the open sequence at once, and
    // FlushFrames (or EndSequence, which flushes before it writes the sequence head) writes
    // the held frames with their heads in one gathered write. The payloads must stay valid
    // and unchanged until then; DropFrames forgets them and gives up the open sequence.
    bool QueueFrame(const archive::TDataFrameHead& head, const void* payload);
    bool FlushFrames();
    void DropFrames();
    bool EndSequence();
    bool CommitGroup();
    bool EndGroup();
    bool SeekGroup(int index);

    bool NextGroup(int64_t& position);
    bool NextSequence(int64_t& position, int64_t& remaining);
    // -1: no further frame; 0: the frame does not fit room (nothing moves); else its size.
    // Room 0 is no bound: the payload is read into buffer when one is given.
    int64_t ReadFrame(int64_t& position, int64_t& remaining, int64_t room, void* buffer);
    // Puts the sequence or frame cursor back on a position a walk reached before (the head
    // there is read again), so a walk interrupted by other users of the object goes on with
    // NextSequence or ReadFrame. False when no head reads there.
    bool PlaceSequence(int64_t position);
    bool PlaceFrame(int64_t position);

    void SaveState();     // raises "Overwrite Saved data file state" when a copy is held
    void RestoreState();  // raises "Restore unsaved data file state" without one

    bool RestoreUnsaved();
    bool DumpMap(char suffix);

private:
    struct TState {
        archive::TDataFileHead head;
        archive::TDataGroupHead group;
        archive::TDataSequenceHead sequence;
        archive::TDataFrameHead frame;
        archive::TDataGroupIndexEntry index;
        int64_t groupPos = -1, sequencePos = -1, framePos = -1;
    };

    TDataFileStream(char disk, uint32_t number, TDataFileMode mode, bool dump);
    // The open's work: None, or why the file did not open.
    archive::TFileError OpenOrCreate(bool dump);
    // The reason of the call that failed last (Failed when the system gave none).
    archive::TFileError FailedReason() const;
    bool OpenReal(TOpenMode mode);
    bool CreateNew();
    bool ExtendCutShortFile();
    void Empty();
    bool ReadGroupAt(int64_t pos, archive::TDataGroupHead& g) const;
    bool ReadSequenceAt(int64_t pos, archive::TDataSequenceHead& s) const;
    bool ReadFrameAt(int64_t pos, archive::TDataFrameHead& f) const;
    bool WriteZeros(int64_t pos, size_t n);
    int64_t FrameOffset(const archive::TDataFrameHead& head, const void* payload) const;
    void CountFrame(const archive::TDataFrameHead& head, int64_t off);
    // Offset where the group index begins, with one entry more for a group not yet counted.
    int64_t IndexStart(bool pendingEntry) const;

    std::string fFileName;
    std::string fRealName;
    char fDisk = 0;
    uint32_t fNumber = 0;
    TDataFileMode fMode = TDataFileMode::Read;
    int64_t fFileSize = -1;

    archive::TDataFileHead fHead;
    archive::TDataGroupHead fGroup;
    archive::TDataSequenceHead fSequence;
    archive::TDataFrameHead fFrame;
    archive::TDataGroupIndexEntry fIndex;
    int64_t fGroupPos = -1, fSequencePos = -1, fFramePos = -1;

    struct TPendingFrame {
        uint8_t head[archive::FRAME_HEAD_SIZE];
        const void* payload;
        size_t size;
    };
    std::vector<TPendingFrame> fPending;  // frames held back by QueueFrame, from fPendingPos on
    std::vector<iovec> fParts;
    int64_t fPendingPos = -1;

    TState fSaved;
    bool fHasSaved = false;
    bool fOpenDone = false;  // the open finished: this object's own open counts in Lock Count
    archive::TFileError fOpenError = archive::TFileError::None;  // why the open failed
};
