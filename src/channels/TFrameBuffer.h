// TFrameBuffer: the ring of recent frames of one channel.
//
// Frames are stored as records in one block allocated by SetSize. Every record starts at a
// multiple of 4 and is a 24-byte TFrameRecordHead followed by its payload; the next record
// starts at position + 24 + Size rounded up to 4, or at 0 when the ring wraps. The oldest
// records are dropped as the writer comes round. After each key frame ($11 main, $41 second
// stream) the ring inserts a key-frame marker record (kind $8001) whose TKeyFrameMarker
// payload counts the group of pictures (GOP) that the key frame opens; the next key frame
// of the same stream closes it with its own position.
//
// Room: behind the write slot the ring always keeps fMaxFrameSize + 24 bytes free and inside
// the block, so a frame of up to fMaxFrameSize bytes always fits. A larger frame that still
// fits before the block's end is stored (older records are dropped to make room) and raises
// fMaxFrameSize to 110 % of its size; one that does not fit, or one whose raised reserve
// would make the slot wrap onto the frame itself, is refused with an exception and the ring
// stays unchanged.
//
// Who calls what, and the locking rules:
// - Writers (capture-board callbacks, network-library callbacks) call WriteFrame, or the
//   direct-write bracket BeginDirectWrite ... WriteFrame. A writer holds the write lock for
//   exactly one frame. Writers on a library's thread catch rtl::Exception from WriteFrame and
//   drop the frame; no exception may reach the library.
// - The reader (the archive engine's recording pass) registers with SetClient, then for each
//   GOP: SeekToKeyFrame (takes the read lock and keeps it on success), ReadNextFrame for the
//   GOP's further frames (pointers into the ring, valid while the read lock is held), and
//   EndRead or SetClientPosition to release the lock. The writer waits meanwhile. A reader
//   that copies a whole GOP pins it instead (PinGroup, inside the SeekToKeyFrame bracket):
//   the read lock is let go at once, the GOP's records stay in the ring unchanged until
//   UnpinGroup, and the reader walks them with ReadPinned without any lock. A writer that
//   would drop a pinned record (it has come round the whole ring to it) waits for the unpin;
//   SetSize and SetClient wait for every pin. While it holds a pin a reader takes no lock of
//   the ring.
// - SetSize and SetClient take the write lock; they are called by the channel and the
//   registration code, not from a reader's bracket.
// - Lock order (outermost first): ring list lock, ring lock.
//
// Records are read and written field by field at their byte offsets (little-endian).
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "channels/FrameKinds.h"
#include "platform/rtl/TDateTime.h"
#include "platform/rtl/TMultiReadExclusiveWriteSynchronizer.h"

static_assert(std::endian::native == std::endian::little, "ring records are little-endian");

// Head of one ring record (24 bytes on the wire).
struct TFrameRecordHead {
    static constexpr int kSize = 24;
    static constexpr int kOffNext = 0;    // i32: position of the following record; -1 in the write slot
    static constexpr int kOffKind = 4;    // u16: frame kind
    static constexpr int kOffSize = 6;    // i32: payload bytes
    static constexpr int kOffTime = 10;   // f64: date-time of the frame (unaligned)
    static constexpr int kOffExtra = 18;  // 6 bytes: writers set the first four to 0

    int32_t Next = -1;
    TFrameKind Kind = FK_NONE;
    int32_t Size = 0;
    rtl::TDateTime Time = 0;
    uint8_t Extra[6] = {};

    void Store(uint8_t* p) const {
        std::memcpy(p + kOffNext, &Next, 4);
        std::memcpy(p + kOffKind, &Kind, 2);
        std::memcpy(p + kOffSize, &Size, 4);
        std::memcpy(p + kOffTime, &Time, 8);
        std::memcpy(p + kOffExtra, Extra, 6);
    }
    static TFrameRecordHead Load(const uint8_t* p) {
        TFrameRecordHead h;
        std::memcpy(&h.Next, p + kOffNext, 4);
        std::memcpy(&h.Kind, p + kOffKind, 2);
        std::memcpy(&h.Size, p + kOffSize, 4);
        std::memcpy(&h.Time, p + kOffTime, 8);
        std::memcpy(h.Extra, p + kOffExtra, 6);
        return h;
    }
};

// Payload of a key-frame marker record (32 bytes on the wire).
struct TKeyFrameMarker {
    static constexpr int kSize = 32;
    static constexpr int kOffVideoBytes = 0;   // i32
    static constexpr int kOffVideoFrames = 4;  // i32, the key frame included
    static constexpr int kOffAudioBytes = 8;   // i32
    static constexpr int kOffAudioFrames = 12; // i32
    static constexpr int kOffLatestTime = 16;  // f64: latest frame time of the GOP
    static constexpr int kOffNextKey = 24;     // i32: position of the next key frame record; -1 while open
    static constexpr int kOffReserved = 28;    // i32: 0

    int32_t VideoBytes = 0;
    int32_t VideoFrames = 0;
    int32_t AudioBytes = 0;
    int32_t AudioFrames = 0;
    rtl::TDateTime LatestTime = 0;
    int32_t NextKeyPos = -1;
    int32_t Reserved = 0;

    void Store(uint8_t* p) const {
        std::memcpy(p + kOffVideoBytes, &VideoBytes, 4);
        std::memcpy(p + kOffVideoFrames, &VideoFrames, 4);
        std::memcpy(p + kOffAudioBytes, &AudioBytes, 4);
        std::memcpy(p + kOffAudioFrames, &AudioFrames, 4);
        std::memcpy(p + kOffLatestTime, &LatestTime, 8);
        std::memcpy(p + kOffNextKey, &NextKeyPos, 4);
        std::memcpy(p + kOffReserved, &Reserved, 4);
    }
    static TKeyFrameMarker Load(const uint8_t* p) {
        TKeyFrameMarker m;
        std::memcpy(&m.VideoBytes, p + kOffVideoBytes, 4);
        std::memcpy(&m.VideoFrames, p + kOffVideoFrames, 4);
        std::memcpy(&m.AudioBytes, p + kOffAudioBytes, 4);
        std::memcpy(&m.AudioFrames, p + kOffAudioFrames, 4);
        std::memcpy(&m.LatestTime, p + kOffLatestTime, 8);
        std::memcpy(&m.NextKeyPos, p + kOffNextKey, 4);
        std::memcpy(&m.Reserved, p + kOffReserved, 4);
        return m;
    }
};

class TFrameBuffer {
public:
    static constexpr int kMaxClients = 256;
    static constexpr const char* kClientsText = "Can't destroy Frame buffer with assigned clients";

    // Owner: nullptr for a channel's own ring (the channel frees it), or the ring list that
    // created it. The ring has no memory until SetSize succeeds.
    explicit TFrameBuffer(const void* Owner = nullptr);
    // A ring must not be freed while clients are registered: the destructor reports that
    // case (message $10F0 with "Can't destroy Frame buffer with assigned clients") before
    // freeing. Use Free to get the exception instead.
    ~TFrameBuffer();
    TFrameBuffer(const TFrameBuffer&) = delete;
    TFrameBuffer& operator=(const TFrameBuffer&) = delete;

    // Frees Ring and sets it to nullptr; raises rtl::Exception "Can't destroy Frame buffer
    // with assigned clients" (and frees nothing) while clients are registered.
    static void Free(TFrameBuffer*& Ring);

    // (Re)builds the ring: a block of Size bytes, room kept for frames of MaxFrame bytes.
    // Empties the ring and puts every client at 0. Size or MaxFrame 0, or Size below
    // 4 x MaxFrame, shows message $10F0 and builds all the same. A block that cannot be made
    // (no memory, Size 0, negative or below one record head) leaves no block: False.
    // Takes the write lock.
    bool SetSize(int32_t Size, int32_t MaxFrame);

    // Stores one frame. Head gives Kind, Size and Time (Next is ignored). False for a nil
    // payload, Size <= 0 or Kind 0, and without a block (message $10F0). A frame that does
    // not fit between the write slot and the block's end is refused (the ring unchanged) with
    // rtl::Exception "Can't write data to Frame buffer - possibly overflow". Ends a direct
    // write when one is open: then Payload is the pointer BeginDirectWrite gave, or nullptr
    // to drop the packet. Takes the write lock for the frame (and releases it on every path).
    bool WriteFrame(const void* Payload, const TFrameRecordHead& Head);

    // Direct write: takes the write lock and returns where the next payload goes, so a driver
    // can fill the ring in place. Capacity (optional) receives how many bytes may be written
    // there (fMaxFrameSize, 0 without a block; the pointer is nullptr then). Must be followed
    // by exactly one WriteFrame on the same thread, which commits and releases the lock.
    uint8_t* BeginDirectWrite(int32_t* Capacity = nullptr);

    // Registers (Mask <> 0, position = oldest record), updates the mask of, or removes
    // (Mask 0) a client. False for a 257th client or for removing an unknown one.
    // Takes the write lock.
    bool SetClient(const void* Component, int32_t Mask);

    // The client's next record of kind Kind, or (Kind 0) whose kind shares a bit with the
    // client's mask. Records before it are skipped. On a match Head is its head and Payload
    // points into the ring; else Head.Size is 0 and Payload nullptr. A client whose position
    // is no longer on a live record (overrun by the writer) is put at the oldest record and
    // gets False. Takes no lock: call it while holding the read lock (inside a successful
    // SeekToKeyFrame ... EndRead bracket).
    bool ReadNextFrame(const void* Component, TFrameKind Kind, TFrameRecordHead& Head, const uint8_t*& Payload);

    // Takes the read lock and finds, from the client's position, the first closed GOP of the
    // main (or second) stream whose key frame time or latest time lies after Time (Time 0:
    // the first closed GOP). On success the read lock stays held, Head/Payload are the key
    // frame's, Marker is its marker, the client stands after the marker and StartPos is
    // where the scan for this key frame began. On failure the client's position is restored,
    // the read lock released and the result False.
    bool SeekToKeyFrame(const void* Component, bool MainStream, TKeyFrameMarker& Marker, TFrameRecordHead& Head,
                        const uint8_t*& Payload, int32_t& StartPos, rtl::TDateTime Time);
    // Releases the read lock of a successful SeekToKeyFrame.
    void EndRead();
    // Stores the client's position (e.g. StartPos to rewind) and releases the read lock of a
    // successful SeekToKeyFrame. False for an unknown client (the lock is released anyway).
    bool SetClientPosition(const void* Component, int32_t Position);

    // Inside a successful SeekToKeyFrame bracket: pins the GOP of the key frame whose payload
    // SeekToKeyFrame gave (its records from the key frame up to Marker.NextKeyPos), puts the
    // client at the next key frame and releases the read lock. Returns the key frame record's
    // position, where ReadPinned starts. One pin per client at a time.
    int32_t PinGroup(const void* Component, const uint8_t* KeyPayload, const TKeyFrameMarker& Marker);
    // The pinned record at Pos, which must lie in the client's pinned GOP, ending before End
    // (the marker's NextKeyPos): Head and Payload, and Pos moved to the next record. False at
    // End or at a record that is not of the chain. Takes no lock.
    bool ReadPinned(int32_t& Pos, int32_t End, TFrameRecordHead& Head, const uint8_t*& Payload) const;
    // Lets the client's pinned GOP go; a writer waiting for it goes on.
    void UnpinGroup(const void* Component);
    // Takes the read lock, stores the client's position and releases the lock (a GOP that was
    // pinned but could not be taken is read again from StartPos).
    bool RewindClient(const void* Component, int32_t Position);

    // Read-only state (for diagnostics and tests; stable only under the ring's lock).
    const void* Owner() const { return fOwner; }
    const uint8_t* Data() const { return fData; }
    int32_t Size() const { return fSize; }
    int32_t Head() const { return fHead; }
    int32_t Tail() const { return fTail; }
    int32_t MaxFrameSize() const { return fMaxFrameSize; }
    int32_t ClientCount() const { return fClientCount; }
    int32_t ClientPosition(const void* Component) const;  // -1 for an unknown client

private:
    struct TClient {
        const void* Component = nullptr;
        int32_t Position = 0;
        int32_t Mask = 0;
    };
    enum class TStore { Stored, Refused, Overflow };
    // True when a frame of Size bytes at the write slot would be dropped at once by the wrap
    // that frees its reserve.
    bool OverwrittenByItsWrap(int32_t Size) const;

    TStore Store(const void* Payload, const TFrameRecordHead& Head);
    void Commit(const TFrameRecordHead& Head);
    void MakeRoom(int64_t Bytes);
    bool StepTail(int32_t EmptyAt);
    void FixClients(bool AfterCommit);
    void CountFrame(TFrameKind Kind, int32_t Size, rtl::TDateTime Time);
    void InitSlot(int32_t Pos);
    bool IsLivePosition(int32_t Pos) const;
    bool IsLiveRecord(int32_t Pos) const;
    int FindClient(const void* Component) const;
    int32_t DirectCapacity() const;
    // Writer, under the write lock: waits while the record at Pos is pinned (Pos -1: while any
    // record is pinned).
    void WaitForUnpin(int32_t Pos);

    const void* fOwner;
    uint8_t* fData = nullptr;
    int32_t fSize = 0;
    int32_t fHead = 0;
    int32_t fTail = 0;
    int32_t fWrapPos = 0;  // the last record before the block's end (its Next is 0)
    uint8_t* fOpenMain = nullptr;    // payload of the open main-stream marker
    uint8_t* fOpenSecond = nullptr;  // payload of the open second-stream marker
    int32_t fMaxFrameSize = 0;
    int32_t fClientCount = 0;
    std::array<TClient, kMaxClients> fClients{};
    rtl::TMultiReadExclusiveWriteSynchronizer fRWLock;
    int fDirectWrite = 0;  // open BeginDirectWrite calls waiting for their WriteFrame (writer only)
    // Pinned GOPs: (client, key frame record position), under fPinLock; fPinCount their count.
    std::mutex fPinLock;
    std::condition_variable fUnpinned;
    std::vector<std::pair<const void*, int32_t>> fPins;
    std::atomic<int> fPinCount{0};
};
