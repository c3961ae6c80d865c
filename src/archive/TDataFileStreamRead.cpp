// Reading a data file group by group, sequence by sequence and frame by frame.
#include "archive/TDataFileStream.h"

using namespace archive;

// A position below DATA_HEAD_SIZE starts the walk and reads the head again; later calls must pass
// back the position last returned, since the step uses the size in fGroup. When no further group
// is found, position keeps its value but fGroup is emptied, so calling again with it also fails.
bool TDataFileStream::NextGroup(int64_t& position) {
    int64_t pos;
    if (position < DATA_HEAD_SIZE) {
        if (!ReadHead()) return false;
        if (fHead.StructSize < DATA_HEAD_SIZE || fHead.StructSize > fFileSize) return false;
        // Groups begin after the head length stored in the file, which may be larger than
        // DATA_HEAD_SIZE.
        pos = fHead.StructSize;
    } else {
        if (position != fGroupPos || fGroup.RecMode == GROUP_MODE_NONE || fGroup.Size <= 0 || fGroup.Size > fFileSize)
            return false;
        pos = position + GROUP_HEAD_SIZE + fGroup.Size;
    }
    // Set before the read, so after a failed one GroupPos() tells where the walk stopped.
    fGroupPos = pos;
    TDataGroupHead g;
    if (!ReadGroupAt(pos, g) || g.RecMode == GROUP_MODE_NONE || g.Size <= 0 ||
        g.Size > fFileSize - pos - GROUP_HEAD_SIZE) {
        fGroup = {};
        return false;
    }
    fGroup = g;
    position = pos;
    return true;
}

// With remaining at -1, position names a group; afterwards it names the sequence returned. With
// heads of 20 bytes, a group of 500 whose first sequence holds 180 leaves remaining at 300.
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
        // The step relies on fSequence, so a walk disturbed by another one must call PlaceSequence
        // first.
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

// The step is worked out in pos and rem, and the caller's values change only on success. After a
// return of 0 the same call can therefore be repeated with a larger buffer.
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
    if (!ReadFrameAt(pos, f) || f.Type == FK_NONE || f.Size <= 0 || f.Size > rem - FRAME_HEAD_SIZE ||
        f.Size > fFileSize - pos - FRAME_HEAD_SIZE)
        return -1;
    // Room 0 is no bound; any other room must exceed the frame and comes with a buffer.
    if (room != 0 && (f.Size >= room || !buffer)) return 0;
    // The payload is read before the frame cursor moves, so a failed read leaves fFrame and
    // fFramePos on the previous frame.
    if (buffer && !ReadAt(pos + FRAME_HEAD_SIZE, buffer, static_cast<size_t>(f.Size))) return -1;
    fFrame = f;
    fFramePos = pos;
    position = pos;
    remaining = rem - FRAME_HEAD_SIZE - f.Size;
    return f.Size;
}

// Only the sequence cursor is restored; the caller must have kept the remaining value that belongs
// to this position.
bool TDataFileStream::PlaceSequence(int64_t position) {
    TDataSequenceHead s;
    if (!ReadSequenceAt(position, s) || s.SeqSize <= 0) return false;
    fSequence = s;
    fSequencePos = position;
    return true;
}

// The head is checked in a local first, so a failed call leaves the old frame cursor in place.
bool TDataFileStream::PlaceFrame(int64_t position) {
    TDataFrameHead f;
    if (!ReadFrameAt(position, f) || f.Type == FK_NONE || f.Size <= 0) return false;
    fFrame = f;
    fFramePos = position;
    return true;
}
