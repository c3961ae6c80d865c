/*
 * Keeps media frames as a chain of records in one block used as a ring. Writers append at fHead,
 * the empty write slot, and drop the oldest records at fTail. A key frame is followed by a marker
 * record that gathers its group's counts and the place of the next key, and SeekToKeyFrame walks
 * these links. Clients hold positions on the chain, which writers correct when records go. A
 * reader either keeps the read lock that SeekToKeyFrame took or pins the group and reads it
 * without the lock.
 */
#include "channels/TFrameBuffer.h"

#include <algorithm>
#include <new>

#include "core/SysGlobal.h"
#include "core/TTrace.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace {

const char* const kOverflowText = "Can't write data to Frame buffer - possibly overflow";
constexpr uint32_t kMsgRing = 0x10F0;
constexpr int kHead = TFrameRecordHead::kSize;

inline int32_t Get32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void Put32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
inline uint16_t Get16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline double GetF64(const uint8_t* p) {
    double v;
    std::memcpy(&v, p, 8);
    return v;
}
inline void PutF64(uint8_t* p, double v) { std::memcpy(p, &v, 8); }
// Adds to an i32 counter of a marker, wrapping like the 32-bit field it is.
inline void Add32(uint8_t* p, int32_t v) { Put32(p, static_cast<int32_t>(static_cast<uint32_t>(Get32(p)) + static_cast<uint32_t>(v))); }

}  // namespace

TFrameBuffer::TFrameBuffer(const void* Owner) : fOwner(Owner) {}

TFrameBuffer::~TFrameBuffer() {
    if (fClientCount > 0) {
        TraceLine(0, "TFrameBuffer:", kClientsText);
        ShowHardwareError(kMsgRing, kClientsText);
    }
    delete[] fData;
}

void TFrameBuffer::Free(TFrameBuffer*& Ring) {
    if (!Ring) return;
    if (Ring->fClientCount > 0) throw rtl::Exception(kClientsText);
    delete Ring;
    Ring = nullptr;
}

// A Next of -1 ends the chain: StepTail and ReadPinned take a negative link as no record to
// follow.
void TFrameBuffer::InitSlot(int32_t Pos) {
    uint8_t* p = fData + Pos;
    Put32(p, -1);
    std::memset(p + 4, 0, 18);  // bytes 4 to 21
}

bool TFrameBuffer::SetSize(int32_t Size, int32_t MaxFrame) {
    // Only reported at the end, this does not stop the allocation: Size 1000 with MaxFrame 300 is
    // below 4 * 300 = 1200, yet the block is made.
    const bool badSizes = Size == 0 || MaxFrame == 0 ||
                          uint64_t(uint32_t(Size)) < 4 * uint64_t(uint32_t(MaxFrame));
    bool ok = false;
    {
        rtl::TWriteGuard guard(fRWLock);
        WaitForUnpin(-1);
        if (fData && fSize != Size) {
            delete[] fData;
            fData = nullptr;
        }
        fHead = 0;
        fTail = 0;
        fWrapPos = 0;
        fOpenMain = nullptr;
        fOpenSecond = nullptr;
        for (int i = 0; i < fClientCount; ++i) fClients[i].Position = 0;
        // A block must hold at least the write slot's head; negative sizes are refused.
        if (Size >= kHead && MaxFrame >= 0) {
            if (!fData) fData = new (std::nothrow) uint8_t[size_t(Size)];
        } else {
            delete[] fData;
            fData = nullptr;
        }
        if (fData) {
            fSize = Size;
            fMaxFrameSize = MaxFrame;
            std::memset(fData, 0, size_t(Size));
            InitSlot(0);
            ok = true;
        } else {
            fSize = 0;
            fMaxFrameSize = 0;
        }
    }
    if (badSizes) ShowHardwareError(kMsgRing, rtl::Format("TFrameBuffer.SetSize(%d, %d)", Size, MaxFrame));
    return ok;
}

// Tests the range in use, not whether a record starts there. fHead counts too, since a client that
// has read everything stands on it. After a wrap the range has two parts: with fTail 600, fWrapPos
// 900 and fHead 200, positions 700 and 100 are live and 400 is not.
bool TFrameBuffer::IsLivePosition(int32_t Pos) const {
    if (Pos < 0 || (Pos & 3) != 0 || Pos > fSize - kHead) return false;
    if (fHead > fTail) return Pos >= fTail && Pos <= fHead;
    if (fHead < fTail) return (Pos >= fTail && Pos <= fWrapPos) || Pos <= fHead;
    return Pos == fHead;
}

bool TFrameBuffer::IsLiveRecord(int32_t Pos) const { return Pos != fHead && IsLivePosition(Pos); }

int32_t TFrameBuffer::DirectCapacity() const {
    if (!fData) return 0;
    return std::max<int32_t>(0, std::min<int32_t>(fMaxFrameSize, fSize - fHead - kHead));
}

// Waits until no pin stands on Pos or, for a negative Pos, until no pin is left. Callers hold the
// write lock, which keeps PinGroup out, while UnpinGroup needs only fPinLock, so the wait can end.
// A thread must drop its own pin before it writes, resizes or changes clients.
void TFrameBuffer::WaitForUnpin(int32_t Pos) {
    if (fPinCount.load(std::memory_order_acquire) == 0) return;
    std::unique_lock<std::mutex> l(fPinLock);
    fUnpinned.wait(l, [&] {
        for (const auto& pin : fPins)
            if (Pos < 0 || pin.second == Pos) return false;
        return true;
    });
}

// Drops the oldest record by following its link. EmptyAt is where fHead is or is about to be, so a
// broken chain leaves fTail equal to fHead, which means empty.
bool TFrameBuffer::StepTail(int32_t EmptyAt) {
    // A pinned record is dropped only once its reader has let it go.
    WaitForUnpin(fTail);
    const int32_t next = Get32(fData + fTail);
    if (next < 0 || next > fSize - kHead || (next & 3) != 0) {
        WaitForUnpin(-1);
        fTail = EmptyAt;  // a broken chain: drop everything rather than follow it
        return false;
    }
    fTail = next;
    return true;
}

// Moves clients off dropped records to the oldest one left and forgets open markers that went with
// them, so that CountFrame and Commit do not write into reused space.
void TFrameBuffer::FixClients(bool AfterCommit) {
    // After a commit no client can stand at the new write slot: one that is there stood on a
    // record that was dropped to free the slot (a client that had caught up stands on the
    // record just committed).
    for (int i = 0; i < fClientCount; ++i) {
        const int32_t pos = fClients[i].Position;
        if (!IsLivePosition(pos) || (AfterCommit && pos == fHead)) fClients[i].Position = fTail;
    }
    if (fOpenMain && !IsLiveRecord(int32_t(fOpenMain - fData) - kHead)) fOpenMain = nullptr;
    if (fOpenSecond && !IsLiveRecord(int32_t(fOpenSecond - fData) - kHead)) fOpenSecond = nullptr;
}

void TFrameBuffer::MakeRoom(int64_t Bytes) {
    // The write slot's reserve covers frames up to fMaxFrameSize; a larger record needs the
    // oldest records that lie ahead of the slot dropped first.
    const int32_t p = fHead;
    if (fTail <= p) return;
    const int32_t oldTail = fTail;
    while (fTail > p && fTail < p + Bytes)
        if (!StepTail(p)) break;
    if (fTail != oldTail) FixClients(false);
}

void TFrameBuffer::CountFrame(TFrameKind Kind, int32_t Size, rtl::TDateTime Time) {
    const unsigned lo = Kind & 0xFF;
    auto addVideo = [&](uint8_t* m) {
        Add32(m + TKeyFrameMarker::kOffVideoFrames, 1);
        Add32(m + TKeyFrameMarker::kOffVideoBytes, Size);
        if (Time > GetF64(m + TKeyFrameMarker::kOffLatestTime)) PutF64(m + TKeyFrameMarker::kOffLatestTime, Time);
    };
    auto addAudio = [&](uint8_t* m) {
        Add32(m + TKeyFrameMarker::kOffAudioFrames, 1);
        Add32(m + TKeyFrameMarker::kOffAudioBytes, Size);
        if (Time > GetF64(m + TKeyFrameMarker::kOffLatestTime)) PutF64(m + TKeyFrameMarker::kOffLatestTime, Time);
    };
    if ((lo & FKC_MAIN) && fOpenMain) {
        addVideo(fOpenMain);
    } else if ((lo & FKC_SECOND) && fOpenSecond) {
        addVideo(fOpenSecond);
    } else if (lo & FKC_AUDIO) {
        // Audio belongs to no single stream, so it counts in both open groups.
        if (fOpenMain) addAudio(fOpenMain);
        if (fOpenSecond) addAudio(fOpenSecond);
    }
}

// Expects the payload already in the slot. Writes the record head, moves the slot on and drops
// what the new slot's reserve covers, so that the next frame of up to fMaxFrameSize bytes can be
// filled in place.
void TFrameBuffer::Commit(const TFrameRecordHead& Head) {
    const int32_t p = fHead;
    const int32_t size = Head.Size;
    // A new largest frame raises the limit with a tenth to spare: 1000 bytes make it 1100.
    if (size > fMaxFrameSize) fMaxFrameSize = int32_t(std::min<int64_t>(int64_t(size) * 11 / 10, INT32_MAX));
    // Room kept behind the write slot: the largest frame plus its record head.
    const int64_t reserve = int64_t(fMaxFrameSize) + kHead;

    // Rounds up to a multiple of 4: 1001 becomes 1004. When the reserve no longer fits behind it,
    // the slot goes to 0: in a block of 10000 with a reserve of 2000, next 8000 stays and 8004
    // wraps.
    int64_t next = (int64_t(p) + kHead + size + 3) & ~int64_t(3);
    const bool wrap = next + reserve > fSize;
    if (wrap) next = 0;
    TFrameRecordHead rec = Head;
    rec.Next = int32_t(next);
    rec.Store(fData + p);

    const int32_t h = int32_t(next);
    const int32_t oldTail = fTail;
    if (wrap) {
        // Records of the previous lap still ahead of p are the oldest: they go first.
        while (fTail > p)
            if (!StepTail(h)) break;
        // Then free the reserve at the start of the block.
        while (fTail < reserve) {
            if (fTail == p) {  // the reserve reaches the record just written: nothing stays
                fTail = h;
                break;
            }
            if (!StepTail(h)) break;
        }
    } else if (fTail > p) {
        // Overrun: drop the previous lap's records that lie in the new slot's reserve.
        while (fTail > p && fTail < h + reserve)
            if (!StepTail(h)) break;
    }
    // Marks the end of the lap for IsLivePosition; it and fHead must be set before FixClients
    // tests positions against them.
    if (wrap) fWrapPos = p;
    fHead = h;
    InitSlot(h);
    if (wrap || fTail != oldTail) FixClients(true);

    if (Head.Kind == FK_MAIN_KEY || Head.Kind == FK_SECOND_KEY) {
        uint8_t*& open = Head.Kind == FK_MAIN_KEY ? fOpenMain : fOpenSecond;
        if (open) {
            // Closes the previous group by linking its marker to this key frame. FixClients has
            // run by now, so a marker dropped by this commit is no longer open.
            Put32(open + TKeyFrameMarker::kOffNextKey, p);
            open = nullptr;
        }
        uint8_t payload[TKeyFrameMarker::kSize];
        TKeyFrameMarker{}.Store(payload);
        TFrameRecordHead mh;
        mh.Kind = FK_KEY_MARKER;
        mh.Size = TKeyFrameMarker::kSize;
        mh.Time = Head.Time;
        const int32_t markerPos = fHead;
        // The write lock is already held, so this nests. The inner Commit sees the kind
        // FK_KEY_MARKER and writes no further marker.
        fRWLock.BeginWrite();
        const TStore r = Store(payload, mh);
        fRWLock.EndWrite();
        // When the marker did not fit, the group has no open marker and its frames go uncounted.
        if (r == TStore::Stored && IsLiveRecord(markerPos)) open = fData + markerPos + kHead;
    }
    // Must come after the new marker is opened; earlier, a key frame would count toward the group
    // before it.
    CountFrame(Head.Kind, size, Head.Time);
}

// Repeats Commit's arithmetic before anything is changed, so the two must stay in step. Leaving
// kHead out: in a block of 10000 with fHead 1000 and a limit of 5000, a frame of 5000 gives 6000 +
// 5000 > 10000, so the slot would wrap and free 0 to 5000, where the new record itself starts.
bool TFrameBuffer::OverwrittenByItsWrap(int32_t Size) const {
    // The reserve the frame leaves behind it (raised by the frame itself when it is the
    // largest yet); when that reserve does not fit before the block's end the slot wraps to 0
    // and frees the reserve there, which would reach a record that starts inside it.
    const int64_t max = Size > fMaxFrameSize ? std::min<int64_t>(int64_t(Size) * 11 / 10, INT32_MAX) : fMaxFrameSize;
    const int64_t reserve = max + kHead;
    const int64_t next = (int64_t(fHead) + kHead + Size + 3) & ~int64_t(3);
    return next + reserve > fSize && int64_t(fHead) < reserve;
}

// Both overflow tests come before MakeRoom and the copy, so a frame that overflows leaves the
// chain as it was.
TFrameBuffer::TStore TFrameBuffer::Store(const void* Payload, const TFrameRecordHead& Head) {
    if (int64_t(fHead) + kHead + Head.Size > fSize) return TStore::Overflow;
    if (OverwrittenByItsWrap(Head.Size)) return TStore::Overflow;
    uint8_t* slot = fData + fHead + kHead;
    if (Payload == slot) {
        // Filled in place: only the offered room may have been written.
        if (Head.Size > DirectCapacity()) return TStore::Refused;
    } else {
        if (Head.Size > fMaxFrameSize) MakeRoom(int64_t(kHead) + Head.Size);
        std::memcpy(slot, Payload, size_t(Head.Size));
    }
    Commit(Head);
    return TStore::Stored;
}

// Also ends a direct write: it gives back its own lock and those BeginDirectWrite left held, so
// one BeginDirectWrite means two EndWrite calls. The guard does this on every way out, so a null
// payload cancels a direct write.
bool TFrameBuffer::WriteFrame(const void* Payload, const TFrameRecordHead& Head) {
    TStore r = TStore::Refused;
    bool noBlock = false;
    {
        fRWLock.BeginWrite();
        const int direct = fDirectWrite;
        fDirectWrite = 0;
        struct TRelease {
            rtl::TMultiReadExclusiveWriteSynchronizer& lock;
            int times;
            ~TRelease() {
                for (int i = 0; i < times; ++i) lock.EndWrite();
            }
        } release{fRWLock, 1 + direct};
        if (!Payload || Head.Size <= 0 || Head.Kind == FK_NONE) return false;
        if (!fData) noBlock = true;
        else r = Store(Payload, Head);
    }
    if (noBlock) {
        ShowHardwareError(kMsgRing, "TFrameBuffer.WriteFrame");
        return false;
    }
    // Thrown after the block above, when the lock is already released.
    if (r == TStore::Overflow) throw rtl::Exception(kOverflowText);
    return r == TStore::Stored;
}

// Returns with the write lock held, even when the result is null, so WriteFrame must follow to
// release it. The same pointer passed back as Payload tells Store that no copy is needed.
uint8_t* TFrameBuffer::BeginDirectWrite(int32_t* Capacity) {
    fRWLock.BeginWrite();
    ++fDirectWrite;
    if (Capacity) *Capacity = DirectCapacity();
    return fData ? fData + fHead + kHead : nullptr;
}

int TFrameBuffer::FindClient(const void* Component) const {
    for (int i = 0; i < fClientCount; ++i)
        if (fClients[i].Component == Component) return i;
    return -1;
}

int32_t TFrameBuffer::ClientPosition(const void* Component) const {
    const int i = FindClient(Component);
    return i < 0 ? -1 : fClients[i].Position;
}

bool TFrameBuffer::SetClient(const void* Component, int32_t Mask) {
    rtl::TWriteGuard guard(fRWLock);
    if (!Component) return false;
    WaitForUnpin(-1);
    const int i = FindClient(Component);
    if (i < 0) {
        if (Mask == 0 || fClientCount >= kMaxClients) return false;
        // A new client starts at the oldest record and so first gets what is already buffered.
        fClients[fClientCount++] = TClient{Component, fTail, Mask};
        return true;
    }
    if (Mask != 0) {
        fClients[i].Mask = Mask;
        return true;
    }
    for (int j = i; j + 1 < fClientCount; ++j) fClients[j] = fClients[j + 1];
    --fClientCount;
    fClients[fClientCount] = TClient{};
    return true;
}

// Hands out the next matching record and moves the client past it and past those that did not
// match. Takes no lock itself: the caller must hold the read lock while it uses Payload, which
// points into the ring.
bool TFrameBuffer::ReadNextFrame(const void* Component, TFrameKind Kind, TFrameRecordHead& Head,
                                 const uint8_t*& Payload) {
    Head = TFrameRecordHead{};
    Payload = nullptr;
    const int i = FindClient(Component);
    if (i < 0) return false;
    int32_t& pos = fClients[i].Position;
    if (!fData || fHead == fTail || !IsLivePosition(pos)) {
        pos = fTail;
        return false;
    }
    const uint32_t mask = uint32_t(fClients[i].Mask);
    int32_t steps = fSize / kHead + 1;  // no chain is longer; a position off the chain cannot loop
    while (pos != fHead) {
        const uint8_t* r = fData + pos;
        const int32_t next = Get32(r + TFrameRecordHead::kOffNext);
        const TFrameKind kind = Get16(r + TFrameRecordHead::kOffKind);
        const int32_t size = Get32(r + TFrameRecordHead::kOffSize);
        if (next < 0 || next > fSize - kHead || (next & 3) != 0 || size <= 0 ||
            int64_t(pos) + kHead + size > fSize || --steps < 0) {
            pos = fTail;  // not a record of the chain
            return false;
        }
        // A given Kind must match exactly; with FK_NONE one bit shared with the client's mask is
        // enough.
        const bool match = Kind != FK_NONE ? kind == Kind : (kind & mask) != 0;
        pos = next;
        if (match) {
            Head = TFrameRecordHead::Load(r);
            Payload = r + kHead;
            return true;
        }
    }
    return false;
}

// Finds the first complete group that reaches beyond Time. On success the read lock stays held and
// the caller releases it through EndRead, SetClientPosition or PinGroup; on failure it is already
// released.
bool TFrameBuffer::SeekToKeyFrame(const void* Component, bool MainStream, TKeyFrameMarker& Marker,
                                  TFrameRecordHead& Head, const uint8_t*& Payload, int32_t& StartPos,
                                  rtl::TDateTime Time) {
    fRWLock.BeginRead();
    Head = TFrameRecordHead{};
    Marker = TKeyFrameMarker{};
    Payload = nullptr;
    StartPos = -1;
    const int i = FindClient(Component);
    if (i < 0) {
        fRWLock.EndRead();
        return false;
    }
    const TFrameKind key = MainStream ? FK_MAIN_KEY : FK_SECOND_KEY;
    // A position that is no longer on the chain starts the scan at the oldest record; else a
    // failed scan would put the client back on it and it would never recover.
    if (!IsLivePosition(fClients[i].Position)) fClients[i].Position = fTail;
    for (;;) {
        StartPos = fClients[i].Position;
        TFrameRecordHead mh;
        const uint8_t* mp = nullptr;
        TKeyFrameMarker m;
        bool ok = ReadNextFrame(Component, key, Head, Payload) && ReadNextFrame(Component, FK_KEY_MARKER, mh, mp) &&
                  mh.Size >= TKeyFrameMarker::kSize;
        if (ok) {
            m = TKeyFrameMarker::Load(mp);
            // A group counts only once Commit has linked its marker to a following key frame.
            ok = m.NextKeyPos >= 0;
        }
        if (!ok) {
            // Stays before the group that was not complete, so a later call tries it again.
            fClients[i].Position = StartPos;
            Head = TFrameRecordHead{};
            Payload = nullptr;
            fRWLock.EndRead();
            return false;
        }
        Marker = m;
        // With groups of 10 to 20 and 20 to 30, Time 25 passes the first and takes the second,
        // while Time 5 takes the first.
        if (Time < Head.Time || Time < m.LatestTime) return true;
        fClients[i].Position = m.NextKeyPos;
    }
}

void TFrameBuffer::EndRead() { fRWLock.EndRead(); }

// Ends the read that SeekToKeyFrame began, also for an unknown client. Position is stored
// untested; the next read checks it.
bool TFrameBuffer::SetClientPosition(const void* Component, int32_t Position) {
    const int i = FindClient(Component);
    if (i >= 0) fClients[i].Position = Position;
    fRWLock.EndRead();
    return i >= 0;
}

// Swaps the read lock for a pin. The pin is added before EndRead, so no writer can drop the group
// in between; as records go oldest first, holding the key record also holds those after it.
int32_t TFrameBuffer::PinGroup(const void* Component, const uint8_t* KeyPayload, const TKeyFrameMarker& Marker) {
    const int32_t keyPos = int32_t(KeyPayload - fData) - kHead;
    const int i = FindClient(Component);
    if (i >= 0) fClients[i].Position = Marker.NextKeyPos;
    {
        std::lock_guard<std::mutex> l(fPinLock);
        fPins.emplace_back(Component, keyPos);
        fPinCount.fetch_add(1, std::memory_order_release);
    }
    fRWLock.EndRead();
    return keyPos;
}

// Walks a pinned group without the lock: Pos starts at PinGroup's result and End is the marker's
// NextKeyPos. Pos moves on with each record, and the walk stops at End or at a head that fails the
// checks.
bool TFrameBuffer::ReadPinned(int32_t& Pos, int32_t End, TFrameRecordHead& Head, const uint8_t*& Payload) const {
    Head = TFrameRecordHead{};
    Payload = nullptr;
    if (Pos == End || !fData || Pos < 0 || (Pos & 3) != 0 || Pos > fSize - kHead) return false;
    const uint8_t* r = fData + Pos;
    const TFrameRecordHead h = TFrameRecordHead::Load(r);
    if (h.Next < 0 || h.Next > fSize - kHead || (h.Next & 3) != 0 || h.Size <= 0 ||
        int64_t(Pos) + kHead + h.Size > fSize)
        return false;
    Head = h;
    Payload = r + kHead;
    Pos = h.Next;
    return true;
}

// Drops one pin a call, the component's oldest, so each PinGroup needs its own UnpinGroup. It must
// not take fRWLock, which a waiting writer holds.
void TFrameBuffer::UnpinGroup(const void* Component) {
    {
        std::lock_guard<std::mutex> l(fPinLock);
        for (auto it = fPins.begin(); it != fPins.end(); ++it)
            if (it->first == Component) {
                fPins.erase(it);
                fPinCount.fetch_sub(1, std::memory_order_release);
                break;
            }
    }
    fUnpinned.notify_all();
}

bool TFrameBuffer::RewindClient(const void* Component, int32_t Position) {
    // Pairs with the EndRead inside SetClientPosition.
    fRWLock.BeginRead();
    return SetClientPosition(Component, Position);
}
